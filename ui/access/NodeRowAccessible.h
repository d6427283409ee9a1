#pragma once

#include "ui/access/PressableAccessible.h"

class NodeItem;

// A row of the node list as a list item: named after its region (or "智能选择"), described by
// its quality line and, when locked, why; selectable, and unavailable while locked.
class NodeRowAccessible : public PressableAccessible
{
public:
    explicit NodeRowAccessible(NodeItem *row);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

protected:
    void press() const override;

private:
    NodeItem *_row() const;
};
