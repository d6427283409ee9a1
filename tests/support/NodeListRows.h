#pragma once

#include <QList>
#include <QModelIndex>
#include <QString>
#include <Qt>

class NodesPage;
class QAccessibleInterface;

// The node page's list as a test reads and uses it: its rows (the smart entry and the nodes,
// headings left out), what each shows, its interface for a screen reader, and clicks.
namespace testenv {

// The rows in display order.
QList<QModelIndex> node_rows(const NodesPage &page);
// The first row of the node whose id text is `id` ("-1": the smart entry); invalid for none.
QModelIndex node_row(const NodesPage &page, const QString &id);
// The first row that shows this name; invalid for none.
QModelIndex node_row_named(const NodesPage &page, const QString &name);
// The quality line and the selection mark a row shows.
QString quality_line(const QModelIndex &row);
QString row_mark(const QModelIndex &row);
// What a row shows, read from its painting: the two lines of text beside the flag (they start at
// one x, the name above the quality line) and the mark at its right end; empty where nothing of
// the kind is drawn.
struct PaintedRow
{
    QString name;
    QString quality;
    QString mark;
};
PaintedRow painted_row(const NodesPage &page, const QModelIndex &row);
// The row the keyboard is on while a node list has the keyboard focus; invalid otherwise.
QModelIndex focused_row();
// What a screen reader finds for the entry at `index`, through the list's own interface.
QAccessibleInterface *entry_interface(const NodesPage &page, const QModelIndex &index);
// Scrolls the row into view and clicks it, as the mouse does.
void click_row(const NodesPage &page, const QModelIndex &row,
               Qt::MouseButton button = Qt::LeftButton);

} // namespace testenv
