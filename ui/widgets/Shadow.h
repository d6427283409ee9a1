#pragma once

class QWidget;

namespace widgets {

// The soft black drop shadow under the cards and rows: offset straight down.
void add_drop_shadow(QWidget *widget, int blur_radius, int offset_y, int alpha);

} // namespace widgets
