#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <vector>

class NodeItem;

// One build of the node list: rows and region headings one below the other. It paints each
// row's card and shadow itself, and only for the rows in the area being painted.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _append(QWidget *entry);
    void _place_entries();
    void _show_rows_in_reach();
    QRect _visible_part() const;

    QColor _background;
    std::vector<QWidget *> _entries;
    std::vector<NodeItem *> _rows;
    int _height = 0;
};
