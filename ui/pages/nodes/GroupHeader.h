#pragma once

#include "ui/widgets/Flags.h"

#include <QLabel>

// The heading above one region's rows in the node list, such as "  日本加速专线".
class GroupHeader : public QLabel
{
    Q_OBJECT
public:
    explicit GroupHeader(const QString &code, QWidget *parent = nullptr);

    // Two spaces; on macOS the flag and two more spaces; the region's name (the code itself
    // when it has none) and "加速专线".
    static QString heading_text(const QString &code,
                                const QString &system = widgets::system_name());
};
