/*
 * Presents a PressableFrame to assistive technology by passing name, description and press on to
 * the frame; other texts come from the base class.
 */
#include "ui/access/FrameAccessible.h"

#include "ui/widgets/PressableFrame.h"

#include <utility>

FrameAccessible::FrameAccessible(PressableFrame *frame, QAccessible::Role role, StateOf add_state)
    : PressableAccessible(frame, role), _add_state(std::move(add_state))
{}

PressableFrame *FrameAccessible::_frame() const
{
    // The constructor takes only a PressableFrame, so the cast holds.
    return static_cast<PressableFrame *>(widget());
}

QString FrameAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return _frame()->label_text();
    case QAccessible::Description:
        return _frame()->description_text();
    default:
        return PressableAccessible::text(t);
    }
}

QAccessible::State FrameAccessible::state() const
{
    QAccessible::State state = PressableAccessible::state();
    // Runs after the base state is filled in, so it can override those flags; without a function
    // they stay as they are.
    if (_add_state)
        _add_state(*_frame(), state);
    return state;
}

void FrameAccessible::press() const
{
    _frame()->press();
}
