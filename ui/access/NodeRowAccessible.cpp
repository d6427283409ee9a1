#include "ui/access/NodeRowAccessible.h"

#include "ui/pages/nodes/NodeItem.h"

NodeRowAccessible::NodeRowAccessible(NodeItem *row)
    : PressableAccessible(row, QAccessible::ListItem)
{}

NodeItem *NodeRowAccessible::_row() const
{
    return static_cast<NodeItem *>(widget());
}

QString NodeRowAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return _row()->name();
    case QAccessible::Description:
        return _row()->description();
    default:
        return PressableAccessible::text(t);
    }
}

QAccessible::State NodeRowAccessible::state() const
{
    QAccessible::State state = PressableAccessible::state();
    const NodeItem *row = _row();
    // Only the list's current row is a stop of Tab, but the arrow keys reach every row.
    state.focusable = true;
    state.selectable = true;
    state.selected = row->is_selected();
    state.disabled = row->is_locked();
    // A row of a shown list is only made once it nears the visible part: until then it is out
    // of view, not gone.
    if (row->isHidden() && row->parentWidget() && row->parentWidget()->isVisible()) {
        state.invisible = false;
        state.offscreen = true;
    }
    return state;
}

void NodeRowAccessible::press() const
{
    _row()->press();
}
