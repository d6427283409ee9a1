#include "ui/pages/vip/VipStyle.h"

#include "ui/widgets/TextLabel.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QLabel>

namespace vip {

QLabel *make_point_label(const QString &text, int points, bool bold, const char *color,
                         Qt::Alignment alignment, QWidget *parent)
{
    auto *label = widgets::make_plain_label(text, parent);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(alignment);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

QLabel *make_pixel_label(const QString &text, int pixels, const char *color,
                         Qt::Alignment alignment, QWidget *parent)
{
    auto *label = widgets::make_plain_label(text, parent);
    label->setAlignment(alignment);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                             .arg(color)
                             .arg(pixels));
    return label;
}

void add_shadow(QWidget *widget, int blur_radius, int offset_y, int alpha)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur_radius);
    shadow->setOffset(0, offset_y);
    shadow->setColor(QColor(0, 0, 0, alpha));
    // The widget takes ownership of the effect and deletes the one it had, so a second call
    // replaces the shadow instead of adding another.
    widget->setGraphicsEffect(shadow);
}

} // namespace vip
