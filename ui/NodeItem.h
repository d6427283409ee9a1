#pragma once

#include "api/Json.h"

#include <QFrame>

class QLabel;

// One row of the node list: flag, region name, quality stars and a selection mark. A row of a
// real node is locked for users without membership: a click then only explains why.
class NodeItem : public QFrame
{
    Q_OBJECT
public:
    NodeItem(const Json &node, bool is_selected, bool is_vip, QWidget *parent = nullptr);

    const Json &node() const { return _node; }
    bool is_locked() const;
    // "locked", "selected" or "normal", fixed at construction.
    QString look() const;
    QLabel *flag_label() const { return _flag_label; }
    QLabel *name_label() const { return _name_label; }
    QLabel *check_label() const { return _check; }

Q_SIGNALS:
    void selected(const Json &node);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void _apply_state();

    Json _node;
    bool _is_selected;
    bool _is_vip;
    QString _look;
    QLabel *_flag_label = nullptr;
    QLabel *_name_label = nullptr;
    QLabel *_check = nullptr;
};
