/*
 * Shows the nodes as a scrollable list and replaces that list whole whenever the nodes or the
 * selection change. update_nodes and a click both store their state in members and call
 * _rebuild_list, which fills a new NodeList from them and swaps it in. Probe results take a
 * lighter path: they go into _qualities and straight to the existing rows, and a rebuild reads
 * them back from there. _rows_by_id and _smart_row therefore have to point into the current list.
 */
#include "ui/pages/nodes/NodesPage.h"

#include "ui/pages/nodes/GroupHeader.h"
#include "ui/pages/nodes/NodeItem.h"
#include "ui/pages/nodes/NodeList.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/ShadowedCard.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr char PAGE_BG[] = "#F2F4F7";

// The rows' cards; the smart entry's shadow is a shade darker.
constexpr widgets::ShadowedCard SMART_CARD(8, 2, 20, 14);
constexpr widgets::ShadowedCard NODE_CARD(8, 2, 18, 14);

struct Group
{
    QString key;
    // Points into the array passed to group_by_region, so a group is valid only while that array
    // is alive and unchanged.
    std::vector<const Json *> nodes;
};

// Groups by upper-cased tag ("OTHER" without one), in the order the keys first occur.
std::vector<Group> group_by_region(const Json &nodes)
{
    // Tags "us", "JP", "US" give two groups: US with the first and third node, then JP with the
    // second.
    std::vector<Group> groups;
    for (const Json &node : nodes) {
        const QString key = widgets::region_key(node);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&key](const Group &group) { return group.key == key; });
        if (it == groups.end())
            it = groups.insert(groups.end(), Group{key, {}});
        it->nodes.push_back(&node);
    }
    return groups;
}

QString row_id(const NodeItem *row)
{
    // Has to produce the same text as the ids in _fill_list, with an empty text for a record
    // without an id, as _row_for compares the two across a rebuild.
    const Json &node = row->node();
    return node.is_object() && node.contains("id") ? widgets::id_text(node.at("id")) : QString();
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
    // The name lets the style sheet below address this frame alone and not the widgets inside it.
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
    // The holder follows the viewport's width and grows to the list's minimum height, which is
    // what makes the area scroll.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list's rows take the keyboard focus and scroll themselves into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; border: none; }"
                       "QScrollBar:vertical { background: #E8EAF0; width: 5px; "
                       "border-radius: 3px; }"
                       "QScrollBar::handle:vertical { background: #AAAAAA; border-radius: 3px; }")
            .arg(PAGE_BG));

    auto *holder = new QWidget(scroll);
    _list_holder = new QVBoxLayout(holder);
    _list_holder->setContentsMargins(0, 0, 0, 0);
    // The list has to be a child of the holder, because it watches its parent's moves to notice
    // scrolling. Creating an empty one here also gives _rebuild_list an old list to replace.
    _list = _make_list(holder);
    _list_holder->addWidget(_list);
    scroll->setWidget(holder);
    return scroll;
}

void NodesPage::update_nodes(const Json &nodes, const Json &selected_id, bool is_vip)
{
    // Anything but an array becomes an empty one, leaving just the smart entry on the page.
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
    return _list->entries();
}

void NodesPage::_add_row(NodeList *list, NodeItem *row, bool smart)
{
    row->set_shadow(smart ? SMART_CARD : NODE_CARD);
    connect(row, &NodeItem::selected, this, &NodesPage::_on_node_clicked);
    list->add_row(row);
}

void NodesPage::set_quality(const QString &node_id, const ProbeStatus &status)
{
    // Stored before any row is updated, since best() below must already count the new status.
    _qualities.set(node_id, status);
    // Records may share an id, so several rows can need the update.
    const QList<NodeItem *> node_rows = _rows_by_id.values(node_id);
    for (NodeItem *row : node_rows)
        row->set_quality(status);
    // Null until the first update_nodes has filled a list.
    if (_smart_row)
        _smart_row->set_quality(_qualities.best());
}

void NodesPage::set_qualities(const QHash<QString, ProbeStatus> &statuses)
{
    // Replaces all earlier results: a row whose id is not in `statuses` goes back to unmeasured.
    _qualities.clear();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        _qualities.set(it.key(), *it);
    for (auto it = _rows_by_id.cbegin(); it != _rows_by_id.cend(); ++it)
        (*it)->set_quality(_qualities.status(it.key()));
    if (_smart_row)
        _smart_row->set_quality(_qualities.best());
}

void NodesPage::_rebuild_list()
{
    // Built out of sight and shown in one step, so nothing flickers and no row is laid out
    // twice. The old list goes once the current event (possibly a click on one of its rows) has
    // been handled.
    NodeList *old = _list;
    // Noted by id before the swap, because the new list has new row objects for the same nodes.
    const auto *focused = qobject_cast<const NodeItem *>(QApplication::focusWidget());
    const bool had_focus = focused && old->isAncestorOf(focused);
    const QString focused_id = had_focus ? row_id(focused) : QString();
    _list = _make_list(old->parentWidget());
    _list->hide();
    _list->setGeometry(old->geometry());
    _fill_list(_list);
    // Needs the filled list, as it picks the current row from the rows present.
    _list->set_tab_anchor(_refresh_btn);
    // replaceWidget hands back the layout item of the old list, which the caller owns. Deleting it
    // leaves the old list itself alive.
    delete _list_holder->replaceWidget(old, _list);
    _list->show();
    // The keyboard stays on the same node, before the old rows go with the focus.
    if (NodeItem *row = had_focus ? _row_for(_list, focused_id) : nullptr)
        _list->focus_row(row);
    old->hide();
    old->deleteLater();
}

NodeList *NodesPage::_make_list(QWidget *parent)
{
    auto *list = new NodeList(QColor(QLatin1String(PAGE_BG)), parent);
    list->setAccessibleName(QStringLiteral("线路列表"));
    return list;
}

NodeItem *NodesPage::_row_for(const NodeList *list, const QString &id)
{
    // Falls back to the current row when the node is no longer listed, so the keyboard focus stays
    // in the list.
    for (QWidget *entry : list->entries()) {
        auto *row = qobject_cast<NodeItem *>(entry);
        if (row && row_id(row) == id)
            return row;
    }
    return list->current_row();
}

void NodesPage::_fill_list(NodeList *list)
{
    // No selection at all counts as the smart entry being selected.
    const bool smart_selected =
        _selected_id.is_null() || widgets::id_text(_selected_id) == QLatin1String("-1");
    // The third argument is true here, while the rows of real nodes get _is_vip.
    _smart_row = new NodeItem(widgets::smart_node(), smart_selected, true, list);
    _smart_row->set_quality(_qualities.best());
    _add_row(list, _smart_row, true);

    // The old rows still exist at this point; dropping them here keeps later probe results from
    // reaching rows about to be deleted.
    _rows_by_id.clear();
    const QString selected = widgets::id_text(_selected_id);
    for (const Group &group : group_by_region(_nodes)) {
        list->add_heading(new GroupHeader(group.key, list));
        for (const Json *node : group.nodes) {
            const QString id = node->contains("id") ? widgets::id_text(node->at("id")) : QString();
            // A null selection and a record without an id both have an empty text; without the
            // first test such records would all appear selected.
            const bool is_selected = !selected.isEmpty() && id == selected;
            auto *row = new NodeItem(*node, is_selected, _is_vip, list);
            // Restores what the probe found earlier, so a rebuild does not lose measured delays.
            row->set_quality(_qualities.status(id));
            _rows_by_id.insert(id, row);
            _add_row(list, row, false);
        }
    }
}

void NodesPage::_on_node_clicked(const Json &node)
{
    // A copy: `node` lives in the clicked row, which the rebuild schedules for deletion.
    const Json chosen = node;
    // A record without an id leaves the selection null, which the rebuild shows as the smart
    // entry.
    _selected_id = chosen.is_object() && chosen.contains("id") ? chosen.at("id") : Json();
    _rebuild_list();
    // The current row can be an unselected one when no row matches the selection, and then nothing
    // is announced.
    if (NodeItem *row = _list->current_row(); row && row->is_selected()) {
        QAccessible::State selected;
        // In a state change event the set flags name what changed, not the whole state of the row.
        selected.selected = true;
        QAccessibleStateChangeEvent event(row, selected);
        QAccessible::updateAccessibility(&event);
    }
    // Emitted after the rebuild, so receivers that read selected_id() or the rows find the new
    // selection.
    Q_EMIT node_selected(chosen);
}

void NodesPage::_on_refresh()
{
    // Disabled before the callback runs, so a second click cannot start another refresh during the
    // cooldown. The cooldown is a fixed time and does not wait for the refresh to finish.
    _refresh_btn->setEnabled(false);
    _cooldown = COOLDOWN_SECONDS;
    _cooldown_timer.start();
    if (_refresh_signal)
        _refresh_signal();
}

void NodesPage::_on_cooldown_tick()
{
    // From 5, four ticks show "4s" to "1s", and the fifth restores the label and enables the
    // button.
    --_cooldown;
    if (_cooldown <= 0) {
        _cooldown_timer.stop();
        _refresh_btn->setText(QStringLiteral("刷新"));
        _refresh_btn->setEnabled(true);
        return;
    }
    _refresh_btn->setText(QStringLiteral("%1s").arg(_cooldown));
}
