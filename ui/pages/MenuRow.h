#pragma once

#include "ui/widgets/PressableFrame.h"

class QLabel;

// One tappable row of a settings group: an icon disc, a title, an optional subtitle and a
// chevron. Reacts on the press of the left button, like a touch list, and to Space or Enter.
class MenuRow : public PressableFrame
{
    Q_OBJECT
public:
    MenuRow(const QString &icon, const QString &title, const QString &subtitle = QString(),
            QWidget *parent = nullptr);

    // Replaces the subtitle of a row made with one.
    void set_subtitle(const QString &subtitle);
    QString subtitle() const;

Q_SIGNALS:
    void clicked();

private:
    QLabel *_subtitle = nullptr;
};
