#pragma once

class QWidget;

namespace widgets {

// Fills the whole widget, antialiased, with the warm theme's vertical gradient
// (C_WARM_BG_START at the top to C_WARM_BG_END at the bottom). Call from paintEvent.
void paint_warm_gradient(QWidget *widget);

} // namespace widgets
