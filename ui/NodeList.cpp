#include "ui/NodeList.h"

#include "ui/NodeItem.h"
#include "ui/ShadowedCard.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

NodeList::NodeList(const QColor &background, QWidget *parent)
    : QWidget(parent), _background(background), _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(16, 8, 16, 16);
    _layout->setSpacing(6);
    _layout->addStretch();
}

QList<QWidget *> NodeList::entries() const
{
    QList<QWidget *> widgets;
    for (int i = 0; i < _layout->count(); ++i) {
        if (QWidget *widget = _layout->itemAt(i)->widget())
            widgets << widget;
    }
    return widgets;
}

void NodeList::add_row(NodeItem *row)
{
    _rows.push_back(row);
    _append(row);
}

void NodeList::add_heading(QWidget *heading)
{
    _append(heading);
}

// Before the closing stretch, which keeps the entries at the top.
void NodeList::_append(QWidget *entry)
{
    _layout->insertWidget(_layout->count() - 1, entry);
}

void NodeList::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, _background);

    // Rows are in top-to-bottom order: start at the first one whose shadow reaches the area,
    // and paint them in order, each over the shadow of the one above, until they pass it.
    const auto reaches_area = [&area](const NodeItem *row) {
        const int margin = row->shadow() ? row->shadow()->margin() : 0;
        return row->geometry().bottom() + margin >= area.top();
    };
    auto it = std::partition_point(_rows.begin(), _rows.end(),
                                   [&](const NodeItem *row) { return !reaches_area(row); });
    for (; it != _rows.end(); ++it) {
        const NodeItem *row = *it;
        const widgets::ShadowedCard *card = row->shadow();
        if (!card)
            continue;
        if (row->geometry().top() - card->margin() > area.bottom())
            break;
        card->paint(&painter, row->geometry(), row->card_colour());
    }
}
