/*
 * Presents the power button to assistive technology: name and description are read from the button
 * on each request instead of being stored here, and a press goes to the button itself.
 */
#include "ui/access/PowerButtonAccessible.h"

#include "ui/pages/PowerButton.h"

PowerButtonAccessible::PowerButtonAccessible(PowerButton *button)
    : PressableAccessible(button, QAccessible::Button)
{}

PowerButton *PowerButtonAccessible::_button() const
{
    return static_cast<PowerButton *>(widget());
}

QString PowerButtonAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return _button()->action_text();
    case QAccessible::Description:
        return _button()->state_text();
    default:
        return PressableAccessible::text(t);
    }
}

void PowerButtonAccessible::press() const
{
    _button()->press();
}
