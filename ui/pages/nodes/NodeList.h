#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <vector>

class NodeItem;

// One build of the node list: rows and region headings one below the other. It paints each
// row's card and shadow itself, and only for the rows in the area being painted.
//
// The list is one stop of Tab, its current row (the selected one, else the first); the arrow
// keys, Page Up, Page Down, Home and End move the keyboard focus from row to row, past the
// headings, and the current row with it.
//
// Built for thousands of rows: a new list is built for every change and the old one deleted
// whole; entries are placed by the list itself, as all have fixed heights; and a row is shown
// only once it comes near the visible part of the list, as every shown widget costs a repaint
// request of its own.
class NodeList : public QWidget
{
    Q_OBJECT
public:
    explicit NodeList(const QColor &background, QWidget *parent = nullptr);

    // Rows and headings in display order.
    QList<QWidget *> entries() const;
    void add_row(NodeItem *row);
    void add_heading(QWidget *heading);
    // Puts the current row right after `anchor` in the order of Tab; called once the rows are in.
    void set_tab_anchor(QWidget *anchor);
    NodeItem *current_row() const { return _current; }
    // Gives the keyboard focus to `row` (one of this list's) and makes it the current row.
    void focus_row(NodeItem *row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _append(QWidget *entry);
    void _place_entries();
    void _show_rows_in_reach();
    QRect _visible_part() const;
    void _make_current(NodeItem *row);
    // The index of the row the keyboard moves to from the focused one, or -1.
    int _row_for_key(int key) const;

    QColor _background;
    std::vector<QWidget *> _entries;
    std::vector<NodeItem *> _rows;
    NodeItem *_current = nullptr;
    QWidget *_anchor = nullptr;
    int _height = 0;
};
