/*
 * Shows the nodes as a scrolling list: a smart entry first, then a heading and rows for each
 * region, under a header with a refresh button. `update_nodes` stores the list, the selected id
 * and the membership flag, while a click on an unlocked row changes only the id; both then rebuild
 * the rows from this stored state. A click also emits `node_selected` after the rebuild. The
 * refresh button calls the registered callback and stays disabled while a one-second timer counts
 * down; new data comes in through `update_nodes`.
 */
#include "ui/NodesPage.h"

#include "ui/GroupHeader.h"
#include "ui/NodeItem.h"
#include "ui/NodeRecord.h"
#include "ui/Palette.h"
#include "ui/Shadow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <vector>

namespace {

constexpr char PAGE_BG[] = "#F2F4F7";
constexpr int SMART_SHADOW_ALPHA = 20;
constexpr int NODE_SHADOW_ALPHA = 18;

// One region's heading key and its nodes. The pointers refer to elements of the array that was
// grouped, so that array must not change or go away while the groups are in use.
struct Group
{
    QString key;
    std::vector<const Json *> nodes;
};

// Groups by upper-cased tag ("OTHER" without one), in the order the keys first occur.
std::vector<Group> group_by_region(const Json &nodes)
{
    std::vector<Group> groups;
    // Tags "us", "JP", "US" give the group US with the first and third node, then JP with the
    // second.
    for (const Json &node : nodes) {
        const QString key =
            widgets::has_tag(node) ? widgets::node_tag(node).toUpper() : QStringLiteral("OTHER");
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&key](const Group &group) { return group.key == key; });
        // Inserting can move the groups in memory and invalidate old iterators, so `it` takes the
        // one that `insert` returns.
        if (it == groups.end())
            it = groups.insert(groups.end(), Group{key, {}});
        it->nodes.push_back(&node);
    }
    return groups;
}

} // namespace

// The membership flag arrives with every list, so the page never reads the session itself.
NodesPage::NodesPage(SessionManager * /*session*/, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_header());
    layout->addWidget(_build_list(), 1);

    _cooldown_timer.setInterval(1000);
    connect(&_cooldown_timer, &QTimer::timeout, this, &NodesPage::_on_cooldown_tick);
}

QWidget *NodesPage::_build_header()
{
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("nodesHeader"));
    header->setFixedHeight(56);
    header->setStyleSheet(QStringLiteral("QFrame#nodesHeader { background: %1; }").arg(PAGE_BG));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 16, 0);

    auto *title = new QLabel(QStringLiteral("选择线路"), header);
    QFont font = title->font();
    font.setPointSize(17);
    font.setBold(true);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: #1A1A1A; background: transparent;"));
    row->addWidget(title);
    row->addStretch();

    _refresh_btn = new QPushButton(QStringLiteral("刷新"), header);
    _refresh_btn->setFixedHeight(28);
    _refresh_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _refresh_btn->setCursor(Qt::PointingHandCursor);
    _refresh_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                       "border-radius: 8px; font-size: 12px; font-weight: bold; "
                       "text-align: center; padding: 0px 8px; }"
                       "QPushButton:hover { background: #3D3070; }"
                       "QPushButton:disabled { background: #CCCCCC; color: #888888; }")
            .arg(QLatin1String(widgets::C_PURPLE)));
    connect(_refresh_btn, &QPushButton::clicked, this, &NodesPage::_on_refresh);
    row->addWidget(_refresh_btn);
    return header;
}

QWidget *NodesPage::_build_list()
{
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; border: none; }"
                       "QScrollBar:vertical { background: #E8EAF0; width: 5px; "
                       "border-radius: 3px; }"
                       "QScrollBar::handle:vertical { background: #AAAAAA; border-radius: 3px; }")
            .arg(PAGE_BG));

    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("nodeList"));
    list->setStyleSheet(QStringLiteral("QWidget#nodeList { background: %1; }").arg(PAGE_BG));
    _list_layout = new QVBoxLayout(list);
    _list_layout->setContentsMargins(16, 8, 16, 16);
    _list_layout->setSpacing(6);
    // Stays the last item for good: rows are inserted in front of it and `_clear_rows` leaves it,
    // so a short list keeps to the top.
    _list_layout->addStretch();
    scroll->setWidget(list);
    return scroll;
}

void NodesPage::update_nodes(const Json &nodes, const Json &selected_id, bool is_vip)
{
    // Anything but an array counts as an empty list, which leaves only the smart entry on show.
    _nodes = nodes.is_array() ? nodes : Json::array();
    _selected_id = selected_id;
    _is_vip = is_vip;
    _rebuild_list();
}

void NodesPage::set_refresh_callback(std::function<void()> callback)
{
    _refresh_signal = std::move(callback);
}

QList<QWidget *> NodesPage::list_widgets() const
{
    QList<QWidget *> widgets;
    for (int i = 0; i < _list_layout->count(); ++i) {
        if (QWidget *widget = _list_layout->itemAt(i)->widget())
            widgets << widget;
    }
    return widgets;
}

void NodesPage::_clear_rows()
{
    while (_list_layout->count() > 1) {
        QLayoutItem *item = _list_layout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Hidden now so that it never shows beside the new rows; deleted once the current
            // event (possibly this row's own click) has been handled.
            widget->hide();
            widget->deleteLater();
        }
        // `takeAt` hands over the layout item, and deleting it does not delete the widget.
        delete item;
    }
}

void NodesPage::_add_row(NodeItem *row, int shadow_alpha)
{
    widgets::add_drop_shadow(row, 8, 2, shadow_alpha);
    connect(row, &NodeItem::selected, this, &NodesPage::_on_node_clicked);
    // With three widgets before the stretch the count is 4, and the new row goes in at index 3.
    _list_layout->insertWidget(_list_layout->count() - 1, row);
}

void NodesPage::_rebuild_list()
{
    QWidget *list = _list_layout->parentWidget();
    // Rebuilt out of sight: laying out hundreds of rows in a hidden list costs no screen
    // bookkeeping. It is shown again before control returns to the event loop, so nothing
    // flickers.
    const bool on_screen = list->isVisible();
    if (on_screen)
        list->hide();
    _fill_list(list);
    if (on_screen)
        list->show();
}

void NodesPage::_fill_list(QWidget *list)
{
    _clear_rows();

    // No stored id means the smart entry is the current choice, as does -1 given as a number or as
    // text.
    const bool smart_selected =
        _selected_id.is_null() || widgets::id_text(_selected_id) == QLatin1String("-1");
    _add_row(new NodeItem(widgets::smart_node(), smart_selected, true, list), SMART_SHADOW_ALPHA);

    const QString selected = widgets::id_text(_selected_id);
    for (const Group &group : group_by_region(_nodes)) {
        _list_layout->insertWidget(_list_layout->count() - 1, new GroupHeader(group.key, list));
        for (const Json *node : group.nodes) {
            // The empty check matters when nothing is selected: a node whose id is null also has
            // an empty id text and would otherwise match. Ids compare as text, so 7 matches "7".
            const bool is_selected = !selected.isEmpty() && node->contains("id") &&
                                     widgets::id_text(node->at("id")) == selected;
            _add_row(new NodeItem(*node, is_selected, _is_vip, list), NODE_SHADOW_ALPHA);
        }
    }
}

void NodesPage::_on_node_clicked(const Json &node)
{
    // A copy: `node` lives in the clicked row, which the rebuild schedules for deletion.
    const Json chosen = node;
    // Without an id the selection becomes null, so the rebuild marks the smart entry.
    _selected_id = chosen.is_object() && chosen.contains("id") ? chosen.at("id") : Json();
    _rebuild_list();
    Q_EMIT node_selected(chosen);
}

void NodesPage::_on_refresh()
{
    // Disabled before the callback runs, so a second click cannot start another refresh during the
    // countdown. The countdown does not depend on the callback's result and runs even when none is
    // set.
    _refresh_btn->setEnabled(false);
    _cooldown = COOLDOWN_SECONDS;
    _cooldown_timer.start();
    if (_refresh_signal)
        _refresh_signal();
}

void NodesPage::_on_cooldown_tick()
{
    // If COOLDOWN_SECONDS were 3, the ticks would show 2s, then 1s, and the third would restore
    // the caption and enable the button. Until the first tick the disabled button keeps its old
    // caption.
    --_cooldown;
    if (_cooldown <= 0) {
        _cooldown_timer.stop();
        _refresh_btn->setText(QStringLiteral("刷新"));
        _refresh_btn->setEnabled(true);
        return;
    }
    _refresh_btn->setText(QStringLiteral("%1s").arg(_cooldown));
}
