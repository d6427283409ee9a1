#include "support/AccessTree.h"

#include "ui/access/AccessibleFactory.h"

#include <QAccessible>
#include <QWidget>

namespace testenv {

namespace {

bool acts(QAccessibleInterface *iface)
{
    const QAccessibleActionInterface *actions = iface->actionInterface();
    const bool toggles =
        actions && actions->actionNames().contains(QAccessibleActionInterface::toggleAction());
    return can_press(iface) || toggles || iface->role() == QAccessible::EditableText;
}

// The widget an element belongs to: its own, or for an entry without one, its nearest
// ancestor's.
QWidget *widget_of(QAccessibleInterface *iface)
{
    for (; iface; iface = iface->parent()) {
        if (iface->object() && iface->object()->isWidgetType())
            return static_cast<QWidget *>(iface->object());
    }
    return nullptr;
}

} // namespace

void install_access()
{
    access::install();
}

void walk(QAccessibleInterface *iface, const std::function<void(QAccessibleInterface *)> &visit)
{
    visit(iface);
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface *child = iface->child(i))
            walk(child, visit);
    }
}

bool can_press(QAccessibleInterface *iface)
{
    const QAccessibleActionInterface *actions = iface->actionInterface();
    return actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
}

QList<QWidget *> control_widgets(QWidget *root)
{
    QList<QWidget *> widgets;
    walk(QAccessible::queryAccessibleInterface(root), [&widgets](QAccessibleInterface *iface) {
        if (!acts(iface))
            return;
        QWidget *widget = widget_of(iface);
        if (widget && widget->isVisible() && widget->isEnabled() && !widgets.contains(widget))
            widgets << widget;
    });
    return widgets;
}

} // namespace testenv
