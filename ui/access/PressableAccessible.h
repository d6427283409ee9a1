#pragma once

#include <QAccessibleWidget>

// What a screen reader finds on a painted control: the press action beside Qt's own. A press
// is carried out once the event loop turns, as a button's animated click is: it may open a
// modal dialog, and the caller (an assistive technology waiting for its reply) must not wait
// for that dialog to close.
class PressableAccessible : public QAccessibleWidget
{
public:
    PressableAccessible(QWidget *widget, QAccessible::Role role);

    QStringList actionNames() const override;
    void doAction(const QString &action_name) override;
    QStringList keyBindingsForAction(const QString &action_name) const override;

protected:
    // Does what a click does; the widget is alive when this is called.
    virtual void press() const = 0;
};
