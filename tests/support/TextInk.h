#pragma once

class QWidget;

namespace testenv {

// Whether the right-most pixel column of `label`, as drawn on `backdrop` (an ancestor that
// paints a light background behind dark text), shows any ink: a glyph cut off at the label's
// edge does, a text that ends in time or in "…" does not.
bool ink_at_right_edge(QWidget *backdrop, QWidget *label);

} // namespace testenv
