#include "ui/access/PressableAccessible.h"

#include <QKeySequence>
#include <QTimer>
#include <QWidget>

PressableAccessible::PressableAccessible(QWidget *widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role)
{}

QStringList PressableAccessible::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    if (widget()->isEnabled())
        names.prepend(pressAction());
    return names;
}

void PressableAccessible::doAction(const QString &action_name)
{
    if (action_name != pressAction() || !widget()->isEnabled()) {
        QAccessibleWidget::doAction(action_name);
        return;
    }
    // Found again by its id, in case the interface was dropped meanwhile; the timer's context
    // is the widget, so the widget is there.
    const QAccessible::Id id = QAccessible::uniqueId(this);
    QTimer::singleShot(0, widget(), [id] {
        if (auto *self = dynamic_cast<PressableAccessible *>(QAccessible::accessibleInterface(id)))
            self->press();
    });
}

QStringList PressableAccessible::keyBindingsForAction(const QString &action_name) const
{
    if (action_name == pressAction())
        return {QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText)};
    return QAccessibleWidget::keyBindingsForAction(action_name);
}
