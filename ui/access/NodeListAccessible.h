#pragma once

#include <QAccessibleWidget>
#include <QHash>

class NodeListView;

// The node list as a list "线路列表" whose children are its entries, rows and headings
// (NodeRowAccessible), made as a screen reader asks for them and made again for a new list.
class NodeListAccessible : public QAccessibleWidget
{
public:
    explicit NodeListAccessible(NodeListView *view);
    ~NodeListAccessible() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

private:
    NodeListView *_view() const;

    mutable QHash<int, QAccessible::Id> _children; // by row
};
