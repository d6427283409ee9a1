#include "ui/access/NodeRowAccessible.h"

#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"

#include <QKeySequence>
#include <QTimer>
#include <QWidget>

NodeRowAccessible::NodeRowAccessible(NodeListView *view, const QModelIndex &index)
    : _view(view), _index(index)
{}

bool NodeRowAccessible::isValid() const
{
    return _view && _index.isValid();
}

int NodeRowAccessible::row() const
{
    return isValid() ? _index.row() : -1;
}

bool NodeRowAccessible::_is_row() const
{
    return isValid() && _view->is_row(_index);
}

QObject *NodeRowAccessible::object() const
{
    return nullptr;
}

QWindow *NodeRowAccessible::window() const
{
    return _view ? _view->window()->windowHandle() : nullptr;
}

QAccessibleInterface *NodeRowAccessible::parent() const
{
    return _view ? QAccessible::queryAccessibleInterface(_view.data()) : nullptr;
}

QAccessibleInterface *NodeRowAccessible::child(int) const
{
    return nullptr;
}

int NodeRowAccessible::childCount() const
{
    return 0;
}

int NodeRowAccessible::indexOfChild(const QAccessibleInterface *) const
{
    return -1;
}

QAccessibleInterface *NodeRowAccessible::childAt(int, int) const
{
    return nullptr;
}

QString NodeRowAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return QString();
    switch (t) {
    case QAccessible::Name:
        return _index.data(Qt::AccessibleTextRole).toString();
    case QAccessible::Description:
        return _index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return QString();
    }
}

void NodeRowAccessible::setText(QAccessible::Text, const QString &) {}

QRect NodeRowAccessible::rect() const
{
    if (!isValid())
        return QRect();
    const QRect shown = _view->visualRect(_index);
    return QRect(_view->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QAccessible::Role NodeRowAccessible::role() const
{
    return _is_row() || !isValid() ? QAccessible::ListItem : QAccessible::Heading;
}

QAccessible::State NodeRowAccessible::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    // Entries scrolled out of view are there all the same.
    if (!_view->isVisible())
        state.invisible = true;
    else if (!_view->viewport()->rect().intersects(_view->visualRect(_index)))
        state.offscreen = true;
    if (!_is_row())
        return state;
    // The arrow keys reach every row.
    state.focusable = true;
    state.focused = _view->hasFocus() && _view->currentIndex() == _index;
    state.selectable = true;
    state.selected = _index.data(NodeListModel::SelectedRole).toBool();
    state.disabled = _index.data(NodeListModel::LockedRole).toBool();
    return state;
}

void *NodeRowAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ActionInterface && _is_row())
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

QStringList NodeRowAccessible::actionNames() const
{
    if (!_is_row() || !_view->isEnabled())
        return {};
    return {pressAction(), setFocusAction()};
}

void NodeRowAccessible::doAction(const QString &action_name)
{
    if (!_is_row() || !_view->isEnabled())
        return;
    if (action_name == setFocusAction()) {
        _view->focus_row(_index);
        return;
    }
    if (action_name != pressAction())
        return;
    // Pressed once the event loop turns, as a button's animated click is: it may open a modal
    // dialog, and the caller (an assistive technology waiting for its reply) must not wait for
    // that. A row of a list that was replaced meanwhile is pressed no more.
    const QPersistentModelIndex index = _index;
    NodeListView *view = _view;
    QTimer::singleShot(0, view, [view, index] {
        if (index.isValid())
            view->press_row(index);
    });
}

QStringList NodeRowAccessible::keyBindingsForAction(const QString &action_name) const
{
    if (action_name == pressAction())
        return {QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText)};
    return {};
}
