/*
 * Builds one pressable plan tile from a product and reports presses by plan index. The constructor
 * creates the three labels first, then one of the two builders arranges them, so both layouts fill
 * the same members. A press does not select the card by itself: it emits `pressed`, and the owner
 * is expected to answer through `set_selected`, which swaps the style sheet and tells assistive
 * tools about a change.
 */
#include "ui/pages/vip/PlanCard.h"

#include "ui/pages/vip/PlanProduct.h"
#include "ui/pages/vip/VipStyle.h"
#include "ui/widgets/Assets.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int CARD_HEIGHT = 90;

QString selected_css()
{
    // The object name in the selector keeps the gradient and the radius off the child labels,
    // which would otherwise inherit a plain rule.
    return QStringLiteral("QFrame#planCard { background: qlineargradient(x1: 0, y1: 0, x2: 1, "
                          "y2: 1, stop: 0 %1, stop: 1 %2); border-radius: 12px; border: none; }")
        .arg(QLatin1String(vip::C_GOLD_START), QLatin1String(vip::C_GOLD_END));
}

QString unselected_css()
{
    return QStringLiteral("QFrame#planCard { background: %1; border-radius: 12px; border: none; }"
                          "QFrame#planCard:hover { background: #FFF8E8; }")
        .arg(QLatin1String(vip::C_CREAM));
}

} // namespace

PlanCard::PlanCard(int index, const PlanProduct &product, bool full_width, QWidget *parent)
    : PressableFrame(Qt::AllButtons, parent), _index(index), _full_width(full_width)
{
    setObjectName(QStringLiteral("planCard"));
    setFixedHeight(CARD_HEIGHT);
    setCursor(Qt::PointingHandCursor);
    vip::add_shadow(this, 8, 2, 30);

    // In the full-width row title and price share one line, so both use 15 points; in the narrow
    // column the price stands out at 20 under a 13-point title.
    const int title_points = full_width ? 15 : 13;
    const int price_points = full_width ? 15 : 20;
    const Qt::Alignment price_alignment =
        full_width ? Qt::AlignRight | Qt::AlignVCenter : Qt::Alignment(Qt::AlignCenter);
    // The labels have no default value in the class, so they must be created before a builder puts
    // them into a layout.
    _title = vip::make_point_label(product.value, title_points, true, vip::C_DARK_BROWN,
                                   Qt::AlignCenter, this);
    _price = vip::make_point_label(product.price_text(), price_points, true, vip::C_DARK_BROWN,
                                   price_alignment, this);
    _per_day = vip::make_pixel_label(product.per_day_text(), full_width ? 11 : 10,
                                     vip::C_LIGHT_BROWN, price_alignment, this);
    if (full_width)
        _build_full_width();
    else
        _build_half_width();
    set_label(_title);
    setAccessibleDescription(product.price_text() + QStringLiteral("，") + product.per_day_text());
    set_focus_radius(12);
    connect(this, &PressableFrame::activated, this, [this] { Q_EMIT pressed(_index); });
    // `_selected` is already false here, so this call only applies the cream style and sends no
    // accessibility event.
    set_selected(false);
}

void PlanCard::_build_full_width()
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    auto *image_box = new QWidget(this);
    image_box->setFixedWidth(40);
    image_box->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *image_layout = new QHBoxLayout(image_box);
    image_layout->setContentsMargins(0, 0, 0, 0);
    image_layout->addWidget(widgets::make_icon_label(QStringLiteral("weeks.png"), 36,
                                                     QStringLiteral("🗓"), image_box),
                            0, Qt::AlignCenter);
    row->addWidget(image_box);

    row->addWidget(_title, 1);

    auto *price_column = new QVBoxLayout;
    price_column->setSpacing(2);
    // The equal stretches above and below keep the price and the per-day line together at
    // mid-height.
    price_column->addStretch();
    price_column->addWidget(_price);
    price_column->addWidget(_per_day);
    price_column->addStretch();
    row->addLayout(price_column);
}

void PlanCard::_build_half_width()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    column->setAlignment(Qt::AlignCenter);
    column->addWidget(_title);
    column->addWidget(_price);
    column->addWidget(_per_day);
}

void PlanCard::set_selected(bool selected)
{
    // Compared before `_selected` is overwritten: selecting an already selected card sets the
    // style again but announces nothing.
    const bool changed = selected != _selected;
    _selected = selected;
    setStyleSheet(selected ? selected_css() : unselected_css());
    if (changed) {
        // The event names the flags that changed, not their new values, so `checked` is set here
        // for a deselection too.
        QAccessible::State checked;
        checked.checked = true;
        QAccessibleStateChangeEvent event(this, checked);
        QAccessible::updateAccessibility(&event);
    }
}
