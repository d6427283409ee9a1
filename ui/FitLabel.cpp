/*
 * Draws a label's text in a reduced font when it is too wide, working the size out afresh at each
 * paint so that it follows the current width.
 */
#include "ui/FitLabel.h"

#include <QPainter>
#include <QStyle>

#include <cmath>

namespace {

constexpr qreal MIN_POINT_SIZE = 6.0;

} // namespace

FitLabel::FitLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

QFont FitLabel::fitted_font() const
{
    QFont font = this->font();
    const int room = contentsRect().width();
    const int needed = fontMetrics().horizontalAdvance(text());
    if (needed <= room || needed <= 0 || room <= 0)
        return font;
    // Glyph widths scale with the point size; step down until the hinted width fits too.
    qreal size = std::floor(font.pointSizeF() * room / needed * 4) / 4;
    // At 12 points with 100 pixels of room and 130 needed, the estimate of 9.23 is rounded down to
    // 9.0, then lowered by quarters.
    for (; size > MIN_POINT_SIZE; size -= 0.25) {
        font.setPointSizeF(size);
        if (QFontMetrics(font).horizontalAdvance(text()) <= room)
            break;
    }
    // Text too wide even at the minimum keeps that size.
    font.setPointSizeF(std::max(size, MIN_POINT_SIZE));
    return font;
}

void FitLabel::paintEvent(QPaintEvent *event)
{
    const QFont font = fitted_font();
    // No reduction was needed, so QLabel paints as usual.
    if (font == this->font()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font);
    style()->drawItemText(&painter, contentsRect(), alignment(), palette(), isEnabled(), text(),
                          foregroundRole());
}
