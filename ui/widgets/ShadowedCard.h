#pragma once

#include <QColor>
#include <QPointF>

class QPainter;
class QPixmap;
class QRect;

namespace widgets {

// A card with rounded corners on the soft drop shadow of widgets::add_drop_shadow, drawn by
// the same effect once per size, fill and screen scale and then painted from a cached pixmap:
// a list of many cards costs one blur instead of one per card and paint.
class ShadowedCard
{
public:
    constexpr ShadowedCard(int blur_radius, int offset_y, int alpha, int corner_radius)
        : _blur_radius(blur_radius), _offset_y(offset_y), _alpha(alpha),
          _corner_radius(corner_radius)
    {}

    qreal blurRadius() const { return _blur_radius; }
    QPointF offset() const { return QPointF(0, _offset_y); }
    QColor color() const { return QColor(0, 0, 0, _alpha); }
    // How far the shadow reaches beyond the card on every side.
    int margin() const { return _blur_radius + _offset_y; }

    // The card filling `card` in `fill`, with its shadow around it.
    void paint(QPainter *painter, const QRect &card, const QColor &fill) const;

private:
    QPixmap _render(const QRect &card, const QColor &fill, qreal scale) const;

    int _blur_radius;
    int _offset_y;
    int _alpha;
    int _corner_radius;
};

} // namespace widgets
