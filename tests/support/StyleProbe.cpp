/*
 * Polishes the widget first, because style sheets reach its palette only then, and returns the
 * colour in upper case, such as "#FF8800".
 */
#include "support/StyleProbe.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace testenv {

QString text_colour(QWidget *widget)
{
    widget->ensurePolished();
    return widget->palette().color(QPalette::WindowText).name().toUpper();
}

} // namespace testenv
