#include "ui/access/NodeListAccessible.h"

#include "ui/access/NodeRowAccessible.h"
#include "ui/pages/nodes/NodeListView.h"

#include <utility>

NodeListAccessible::NodeListAccessible(NodeListView *view)
    : QAccessibleWidget(view, QAccessible::List)
{}

NodeListAccessible::~NodeListAccessible()
{
    for (const QAccessible::Id id : std::as_const(_children))
        QAccessible::deleteAccessibleInterface(id);
}

NodeListView *NodeListAccessible::_view() const
{
    return static_cast<NodeListView *>(widget());
}

int NodeListAccessible::childCount() const
{
    const QAbstractItemModel *model = _view()->model();
    return model ? model->rowCount(_view()->rootIndex()) : 0;
}

QAccessibleInterface *NodeListAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    const auto known = _children.constFind(index);
    if (known != _children.cend()) {
        auto *row = static_cast<NodeRowAccessible *>(QAccessible::accessibleInterface(*known));
        if (row && row->row() == index)
            return row;
        // Made for a list that has been replaced since.
        QAccessible::deleteAccessibleInterface(*known);
    }
    NodeListView *view = _view();
    auto *row = new NodeRowAccessible(view, view->model()->index(index, 0, view->rootIndex()));
    _children.insert(index, QAccessible::registerAccessibleInterface(row));
    return row;
}

int NodeListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *row = dynamic_cast<const NodeRowAccessible *>(child);
    return row && row->view() == _view() ? row->row() : -1;
}

QAccessibleInterface *NodeListAccessible::childAt(int x, int y) const
{
    const NodeListView *view = _view();
    const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface *NodeListAccessible::focusChild() const
{
    const NodeListView *view = _view();
    return view->hasFocus() && view->is_row(view->currentIndex())
               ? child(view->currentIndex().row())
               : nullptr;
}
