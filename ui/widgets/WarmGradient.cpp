/*
 * Paints a top-to-bottom gradient over a widget; its end point is the widget's current height, so
 * it fits again at the paint after a resize.
 */
#include "ui/widgets/WarmGradient.h"

#include "ui/widgets/Palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace widgets {

void paint_warm_gradient(QWidget *widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, widget->height());
    gradient.setColorAt(0, QColor(C_WARM_BG_START));
    gradient.setColorAt(1, QColor(C_WARM_BG_END));
    painter.fillRect(widget->rect(), gradient);
}

} // namespace widgets
