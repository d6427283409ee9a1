#pragma once

#include "ui/widgets/PressableFrame.h"

class QLabel;
struct PlanProduct;

// One membership plan: a full-width row (image, title, price column) or a half-width column
// (title, price, per-day line). A press with any mouse button selects it, as do Space and Enter.
class PlanCard : public PressableFrame
{
    Q_OBJECT
public:
    PlanCard(int index, const PlanProduct &product, bool full_width, QWidget *parent = nullptr);

    int index() const { return _index; }
    bool is_full_width() const { return _full_width; }
    bool is_selected() const { return _selected; }
    QLabel *title_label() const { return _title; }
    QLabel *price_label() const { return _price; }
    QLabel *per_day_label() const { return _per_day; }

    // Gold gradient when selected, cream (lighter while hovered) otherwise.
    void set_selected(bool selected);

Q_SIGNALS:
    void pressed(int index);

private:
    void _build_full_width();
    void _build_half_width();

    const int _index;
    const bool _full_width;
    bool _selected = false;
    QLabel *_title;
    QLabel *_price;
    QLabel *_per_day;
};
