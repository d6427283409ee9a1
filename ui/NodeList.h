#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <vector>

class NodeItem;
class QVBoxLayout;

// One build of the node list: rows and region headings one below the other. It paints each
// row's card and shadow itself, and only for the rows in the area being painted. A new list is
// built for every change and the old one deleted whole, which costs far less than taking
// thousands of rows out of a layout one by one.
class NodeList : public QWidget
{
    Q_OBJECT
public:
    explicit NodeList(const QColor &background, QWidget *parent = nullptr);

    // Rows and headings in display order.
    QList<QWidget *> entries() const;
    void add_row(NodeItem *row);
    void add_heading(QWidget *heading);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _append(QWidget *entry);

    QColor _background;
    QVBoxLayout *_layout;
    std::vector<NodeItem *> _rows;
};
