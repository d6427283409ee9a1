#pragma once

#include "api/Json.h"
#include "tunnel/probe/ProbeStatus.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace widgets {
class ShadowedCard;
}

// One row of the node list: flag, region name, the measured quality and a selection mark. A row
// of a real node is locked for users without membership: a click then only explains why. Space
// and Enter press a row that has the keyboard focus as a click does; the list moves that focus.
//
// The row paints its contents itself, and the list behind it paints its card and shadow: a list
// of thousands of rows then costs one widget per row and nothing per row that is not in view.
class NodeItem : public QWidget
{
    Q_OBJECT
public:
    NodeItem(const Json &node, bool is_selected, bool is_vip, QWidget *parent = nullptr);

    const Json &node() const { return _node; }
    bool is_locked() const;
    bool is_selected() const { return _is_selected; }
    // "locked", "selected" or "normal", fixed at construction.
    QString look() const;

    // The flag's place, and the image there; without an image, the text in its place.
    static QRect flag_rect();
    QPixmap flag_pixmap() const;
    const QString &flag_text() const { return _flag_text; }
    const QString &name() const { return _name; }
    // What the node probe found; the quality line shows it.
    const ProbeStatus &quality() const { return _quality; }
    void set_quality(const ProbeStatus &quality);
    // The quality line as painted: "线路质量：" and the stars, "超时", "测速中…" or "—".
    QString quality_text() const;
    QColor quality_colour() const;
    // What a screen reader says after the name: the quality line, and for a locked row why.
    QString description() const;
    static QString lock_reason();
    QColor name_colour() const;
    QString mark() const;
    QColor mark_colour() const;
    // Whether the row lights up under the mouse.
    bool has_hover() const;

    // The card and shadow painted behind the row, and the card's colour as things stand.
    const widgets::ShadowedCard *shadow() const { return _card; }
    void set_shadow(const widgets::ShadowedCard &card) { _card = &card; }
    QColor card_colour() const;

    // Does what a left click does.
    void press();

Q_SIGNALS:
    void selected(const Json &node);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    void enterEvent(QEnterEvent *event) override;
#else
    void enterEvent(QEvent *event) override;
#endif
    void leaveEvent(QEvent *event) override;

private:
    QPixmap _flag_image(qreal scale) const;

    Json _node;
    bool _is_selected;
    bool _is_vip;
    bool _smart;
    // The flag image file ("" for the letters or emoji in _flag_text).
    QString _flag_file;
    QString _flag_text;
    QString _name;
    ProbeStatus _quality;
    const widgets::ShadowedCard *_card = nullptr;
};
