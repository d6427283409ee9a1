#pragma once

#include <QAbstractItemView>
#include <QColor>
#include <QPersistentModelIndex>

#include <vector>

class NodeRowDelegate;

// The view of the node list (NodeListModel): its entries one below the other, each as tall as
// the delegate says, with the margins and spacing of the page; a row's card and shadow are
// painted first, then what it shows. Only the entries in view are painted, and a changed entry
// repaints only itself.
//
// The list is one stop of Tab, and the current row is where the keyboard is in it: the arrow
// keys, Page Up, Page Down, Home and End move it past the headings, Space and Enter press it. A
// click presses a row (and leaves the focus where it was); `row_pressed` says so.
class NodeListView : public QAbstractItemView
{
    Q_OBJECT
public:
    static constexpr int MARGIN_SIDE = 16;
    static constexpr int MARGIN_TOP = 8;
    static constexpr int MARGIN_BOTTOM = 16;
    static constexpr int SPACING = 6;

    explicit NodeListView(const QColor &background, QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void reset() override;
    void doItemsLayout() override;

    // Whether `index` is a row (the smart entry or a node), not a heading.
    bool is_row(const QModelIndex &index) const;
    // Makes `row` the current row, scrolls it into view and gives the list the keyboard focus.
    void focus_row(const QModelIndex &row);
    // Does what a click on `row` does.
    void press_row(const QModelIndex &row);
    // The row under the mouse, or none.
    QModelIndex hovered_row() const { return _hovered; }

Q_SIGNALS:
    void row_pressed(const QModelIndex &row);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;

    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    // The move of the keyboard's row that `key` asks for, if it is one of the list's keys.
    static bool _cursor_action_for(int key, CursorAction *action);
    void _lay_out() const;
    QStyleOptionViewItem _item_option() const;
    // The entries from the first that reaches down to `top` to the last that starts above
    // `bottom`, in content coordinates; empty when none does.
    std::pair<int, int> _rows_between(int top, int bottom) const;
    // The content's rectangle of entry `row`.
    QRect _entry_rect(int row) const;
    // The place among the rows (headings left out) of model row `row`, or of the next row.
    int _rank_of(int row) const;
    void _set_hovered(const QModelIndex &index);
    void _hover_at_cursor();
    void _tell_focus(const QModelIndex &current);

    QColor _background;
    NodeRowDelegate *_delegate;
    // The layout, made again when the model resets: each entry's top and height in the
    // content, the rows' model rows in order, and the content's height.
    mutable bool _laid_out = false;
    mutable std::vector<int> _tops;
    mutable std::vector<int> _heights;
    mutable std::vector<int> _rows;
    mutable int _content_height = MARGIN_TOP + MARGIN_BOTTOM;
    QPersistentModelIndex _hovered;
};
