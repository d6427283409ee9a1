/*
 * Gives tests two ways to look at the node list: through the model's roles, and through what the
 * list's delegate actually paints. The lookups walk the rows that node_rows collects, so they
 * never return a heading. The indexes they return are what the reading, accessibility and click
 * helpers take.
 */
#include "support/NodeListRows.h"

#include "support/PaintRecord.h"

#include "tunnel/probe/ProbeStatus.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodeQuality.h"
#include "ui/pages/nodes/NodeRowLook.h"
#include "ui/pages/nodes/NodesPage.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace testenv {

QList<QModelIndex> node_rows(const NodesPage &page)
{
    const NodeListModel &model = page.list_model();
    QList<QModelIndex> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.kind(row) != NodeListModel::Kind::Heading)
            rows << model.index(row);
    }
    return rows;
}

QModelIndex node_row(const NodesPage &page, const QString &id)
{
    for (const QModelIndex &row : node_rows(page)) {
        if (row.data(NodeListModel::IdRole).toString() == id)
            return row;
    }
    return QModelIndex();
}

QModelIndex node_row_named(const NodesPage &page, const QString &name)
{
    for (const QModelIndex &row : node_rows(page)) {
        if (row.data(Qt::DisplayRole).toString() == name)
            return row;
    }
    return QModelIndex();
}

QString quality_line(const QModelIndex &row)
{
    return widgets::quality_text(row.data(NodeListModel::QualityRole).value<ProbeStatus>());
}

QString row_mark(const QModelIndex &row)
{
    return NodeRowLook::of(row.data(NodeListModel::LockedRole).toBool(),
                           row.data(NodeListModel::SelectedRole).toBool())
        .mark_text();
}

PaintedRow painted_row(const NodesPage &page, const QModelIndex &row)
{
    const QList<DrawnLine> lines = drawn_lines(record_painting(page.list_view(), row));
    PaintedRow painted;
    if (lines.isEmpty())
        return painted;
    const auto by_x = [](const DrawnLine &a, const DrawnLine &b) {
        return a.start.x() < b.start.x();
    };
    painted.mark = std::max_element(lines.begin(), lines.end(), by_x)->text;
    for (const DrawnLine &upper : lines) {
        for (const DrawnLine &lower : lines) {
            // Y grows downwards, so the smaller y is the upper line. With starts at (40, 18), (40,
            // 36) and (300, 27), the first two pair up as name and quality, while the third shares
            // its x with neither and is only the mark.
            if (std::abs(upper.start.x() - lower.start.x()) < 0.5 &&
                upper.start.y() < lower.start.y()) {
                painted.name = upper.text;
                painted.quality = lower.text;
            }
        }
    }
    return painted;
}

QModelIndex focused_row()
{
    const auto *list = qobject_cast<const NodeListView *>(QApplication::focusWidget());
    return list ? list->currentIndex() : QModelIndex();
}

QAccessibleInterface *entry_interface(const NodesPage &page, const QModelIndex &index)
{
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(page.list_view());
    // The child number is the model row, headings counted, not the position in node_rows.
    return list ? list->child(index.row()) : nullptr;
}

void click_row(const NodesPage &page, const QModelIndex &row, Qt::MouseButton button)
{
    NodeListView *list = page.list_view();
    // Scrolling comes first because visualRect depends on the scroll position. Its result is in
    // viewport coordinates, so the click goes to the viewport and not to the list itself.
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), button, Qt::NoModifier, list->visualRect(row).center());
}

} // namespace testenv
