#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace widgets {

// A label with a transparent background, its own style rules (`css`, without the background)
// and, when `point_size` is positive, a font of that size in points.
QLabel *make_text_label(const QString &text, const QString &css, int point_size = 0,
                        bool bold = false, QWidget *parent = nullptr);

} // namespace widgets
