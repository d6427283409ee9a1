/*
 * Paints a card and its shadow from a pixmap in Qt's global cache. paint() looks the picture up by
 * its appearance and calls _render() on a miss. _render() builds real widgets, so it belongs on
 * the GUI thread.
 */
#include "ui/widgets/ShadowedCard.h"

#include "ui/widgets/Shadow.h"

#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

namespace widgets {

void ShadowedCard::paint(QPainter *painter, const QRect &card, const QColor &fill) const
{
    const qreal scale = painter->device()->devicePixelRatioF();
    // Whatever changes the picture must be part of the key. The card's position is left out
    // because _render() uses just its size, so equal cards in different places share one pixmap.
    const QString key = QStringLiteral("tarvelo-card:%1,%2,%3,%4:%5:%6x%7@%8")
                            .arg(_blur_radius)
                            .arg(_offset_y)
                            .arg(_alpha)
                            .arg(_corner_radius)
                            .arg(fill.rgba(), 0, 16)
                            .arg(card.width())
                            .arg(card.height())
                            .arg(scale);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = _render(card, fill, scale);
        QPixmapCache::insert(key, pixmap);
    }
    const int m = margin();
    // Moves back by the margin so the card itself, not its shadow, lands on `card`: with a margin
    // of 15, a card at (20, 20) has its pixmap drawn at (5, 5).
    painter->drawPixmap(card.topLeft() - QPoint(m, m), pixmap);
}

// Drawn by a throw-away card widget with the style sheet and shadow effect a card widget of
// its own would have, so that the cached picture matches one to the pixel.
QPixmap ShadowedCard::_render(const QRect &card, const QColor &fill, qreal scale) const
{
    const int m = margin();
    QWidget canvas;
    // Room for the shadow on all sides: a 100x40 card with a margin of 15 needs 130x70.
    canvas.resize(card.width() + 2 * m, card.height() + 2 * m);
    auto *frame = new QFrame(&canvas);
    frame->setGeometry(m, m, card.width(), card.height());
    frame->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: %2px; }")
                             .arg(fill.name())
                             .arg(_corner_radius));
    add_drop_shadow(frame, _blur_radius, _offset_y, _alpha);

    QImage image(canvas.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, so it has to be cleared before drawing.
    image.fill(Qt::transparent);
    // Drawing just the children leaves out the canvas's own background, which would otherwise fill
    // the area around the card.
    canvas.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return QPixmap::fromImage(std::move(image));
}

} // namespace widgets
