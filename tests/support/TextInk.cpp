/*
 * Draws the backdrop into an image and scans the label's last pixel column from top to bottom
 * until it meets a dark pixel.
 */
#include "support/TextInk.h"

#include <QImage>
#include <QWidget>

namespace testenv {

bool ink_at_right_edge(QWidget *backdrop, QWidget *label)
{
    const QImage image = backdrop->grab().toImage();
    const QPoint top_left = label->mapTo(backdrop, QPoint(0, 0));
    const int x = top_left.x() + label->width() - 1;
    for (int y = top_left.y(); y < top_left.y() + label->height(); ++y) {
        // value() is the brightest of the three colour channels, and the limit is 192: a grey of
        // 128 counts as ink, one of 230 as background.
        if (image.pixelColor(x, y).value() < 0xC0)
            return true;
    }
    return false;
}

} // namespace testenv
