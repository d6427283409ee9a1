#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace widgets {

// A label that shows its text as it is, never as markup (also a text set later): names, tags,
// plan titles and messages from the service or a kept file would otherwise load images or
// redraw the window.
QLabel *make_plain_label(const QString &text, QWidget *parent = nullptr);

// A label with a transparent background, its own style rules (`css`, without the background)
// and, when `point_size` is positive, a font of that size in points; a plain label.
QLabel *make_text_label(const QString &text, const QString &css, int point_size = 0,
                        bool bold = false, QWidget *parent = nullptr);

} // namespace widgets
