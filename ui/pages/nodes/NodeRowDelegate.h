#pragma once

#include <QAbstractItemDelegate>

namespace widgets {
class ShadowedCard;
}

// Paints the entries of the node list (NodeListModel): a row's card with its drop shadow, which
// the shadow of the row below may cover, then on it the flag, the region's name, the quality
// line, the selection mark and, while the keyboard is in use, the focus mark; a heading's text.
// All of it is plain text, cut off where its place ends.
class NodeRowDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    static constexpr int ROW_HEIGHT = 66;
    static constexpr int HEADING_HEIGHT = 36;

    explicit NodeRowDelegate(QObject *parent = nullptr);

    // What the entry shows, in option.rect; the card of a row is painted apart, first.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // A row's card and shadow in option.rect, lit while the mouse is over a normal row.
    void paint_card(QPainter *painter, const QStyleOptionViewItem &option,
                    const QModelIndex &index) const;
    // How far a card's shadow reaches beyond the card.
    static int shadow_reach();
    // The card of the smart entry (its shadow a shade darker) or of a node's row.
    static const widgets::ShadowedCard &card_of(bool smart_entry);
    // The flag's place in a row.
    static QRect flag_rect();

private:
    void _paint_heading(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const;
    void _paint_row(QPainter *painter, const QStyleOptionViewItem &option,
                    const QModelIndex &index) const;
    void _paint_flag(QPainter *painter, const QStyleOptionViewItem &option,
                     const QModelIndex &index) const;
};
