/*
 * Decides when a painted control shows its keyboard focus, draws the mark, and tells which keys
 * count as a press. The state is kept in one attribute of the window, so the controls in a window
 * switch together.
 */
#include "ui/widgets/FocusMark.h"

#include "ui/widgets/Palette.h"

#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

namespace widgets {

namespace {

constexpr double MARK_WIDTH = 2.0;

} // namespace

bool shows_focus_mark(const QWidget *widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint_focus_mark(QPainter &painter, const QRectF &rect, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(QLatin1String(C_PRIMARY)), MARK_WIDTH));
    // The pen is centred on the outline, so moving it in by half its width keeps the whole stroke
    // inside `rect`: 100x40 is outlined from (1, 1) to (99, 39).
    const double inset = MARK_WIDTH / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

void end_keyboard_mode(QWidget *widget)
{
    QWidget *window = widget->window();
    if (!window->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    // The focus may be on another widget than the one pressed, and that one has to lose its mark.
    if (QWidget *focused = window->focusWidget())
        focused->update();
}

bool is_press_key(const QKeyEvent *event)
{
    // Ctrl+Enter and the like belong to shortcuts.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (event->isAutoRepeat() || modifiers != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Select:
        return true;
    default:
        return false;
    }
}

} // namespace widgets
