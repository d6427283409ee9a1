#pragma once

#include <functional>

class QWidget;

namespace testenv {

// Runs the event loop until `done` holds. No deadline of its own: ctest's time-out is the
// only limit, so a slow or sanitised build never turns into a false failure.
void wait_until(const std::function<bool()> &done);

// Lays out at once what a change of `widget` (a new text, a new size hint) would lay out on
// the next turns of the event loop: each layout from the widget's parent up to its window.
void lay_out_now(QWidget *widget);

} // namespace testenv
