#pragma once

class QKeyEvent;
class QPainter;
class QRectF;
class QWidget;

namespace widgets {

// Painted widgets mark the keyboard focus only while the keyboard is in use: Qt sets
// WA_KeyboardFocusChange on a window when Tab or an arrow key moves the focus, and a press of
// the mouse on one of them clears it again, so a mouse user sees the plain look.
bool shows_focus_mark(const QWidget *widget);
// A rounded outline just inside `rect`.
void paint_focus_mark(QPainter &painter, const QRectF &rect, double radius);
// Called on a mouse press: hides the mark wherever the window's focus is now.
void end_keyboard_mode(QWidget *widget);
// Space, Enter and Return (not held down) press a focused painted control, as they do a button.
bool is_press_key(const QKeyEvent *event);

} // namespace widgets
