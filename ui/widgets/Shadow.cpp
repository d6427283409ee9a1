/*
 * Gives a widget a black shadow shifted straight down; the widget owns the effect, and a new one
 * replaces the old.
 */
#include "ui/widgets/Shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QWidget>

namespace widgets {

void add_drop_shadow(QWidget *widget, int blur_radius, int offset_y, int alpha)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur_radius);
    shadow->setOffset(0, offset_y);
    shadow->setColor(QColor(0, 0, 0, alpha));
    widget->setGraphicsEffect(shadow);
}

} // namespace widgets
