#pragma once

#include "tunnel/config/RoutingMode.h"

#include <QDialog>

#include <optional>

class QPushButton;

// Asks which routing mode to use, the current one marked. A click on a mode stores it in
// `chosen` and accepts; closing the window (or Escape) rejects and leaves `chosen` empty.
class RoutingModeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RoutingModeDialog(RoutingMode current, QWidget *parent = nullptr);

    std::optional<RoutingMode> chosen;

private:
    QPushButton *_add_mode(RoutingMode mode, const QString &name, const QString &what,
                           bool current);
};
