#pragma once

#include <QColor>
#include <QString>

// How a row of the node list looks: locked (for users without membership), else selected, else
// normal. Only a normal row lights up under the mouse.
struct NodeRowLook
{
    const char *name; // "locked", "selected" or "normal"
    bool hover;
    const char *name_colour;
    const char *mark_colour;
    const char *mark;

    static const NodeRowLook &of(bool locked, bool selected);

    QColor name_color() const { return QColor(QLatin1String(name_colour)); }
    QColor mark_color() const { return QColor(QLatin1String(mark_colour)); }
    QString mark_text() const { return QString::fromUtf8(mark); }
};
