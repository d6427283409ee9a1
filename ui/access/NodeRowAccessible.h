#pragma once

#include <QAccessibleInterface>
#include <QPersistentModelIndex>
#include <QPointer>

class NodeListView;

// One entry of the node list, which has no widget of its own: a row as a list item, named after
// its region (or "智能选择"), described by its quality line and, when locked, why; selectable,
// unavailable while locked, and pressed as a click presses it. A region's heading is a heading.
class NodeRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    NodeRowAccessible(NodeListView *view, const QModelIndex &index);

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString &action_name) override;
    QStringList keyBindingsForAction(const QString &action_name) const override;

    const NodeListView *view() const { return _view; }
    // Its row in the model; -1 once the list it was made for is gone.
    int row() const;

private:
    bool _is_row() const;

    QPointer<NodeListView> _view;
    QPersistentModelIndex _index;
};
