#include "ui/pages/nodes/NodesPage.h"

#include "ui/dialogs/Dialogs.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeListView.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/widgets/Palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr char PAGE_BG[] = "#F2F4F7";

// The id text the list marks: the smart entry's when nothing is selected.
QString selected_text(const Json &selected_id)
{
    return selected_id.is_null() ? selection::Node::SMART_ID : selection::id_text(selected_id);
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

NodeListView *NodesPage::_build_list()
{
    _model = new NodeListModel(this);
    _view = new NodeListView(QColor(QLatin1String(PAGE_BG)), this);
    _view->setModel(_model);
    _view->setAccessibleName(QStringLiteral("线路列表"));
    _view->setStyleSheet(
        QStringLiteral("NodeListView { background: %1; border: none; }"
                       "QScrollBar:vertical { background: #E8EAF0; width: 5px; "
                       "border-radius: 3px; }"
                       "QScrollBar::handle:vertical { background: #AAAAAA; border-radius: 3px; }")
            .arg(PAGE_BG));
    connect(_view, &NodeListView::row_pressed, this, &NodesPage::_on_row_pressed);
    return _view;
}

void NodesPage::update_nodes(const Json &nodes, const Json &selected_id, bool is_vip)
{
    const QModelIndex current = _view->currentIndex();
    const bool had_focus = _view->hasFocus() && current.isValid();
    const QString focused_id =
        had_focus ? current.data(NodeListModel::IdRole).toString() : QString();
    _records = nodes.is_array() ? nodes : Json::array();
    _selected_id = selected_id;
    _model->set_nodes(selection::Node::from_records(_records), selected_text(_selected_id), is_vip);
    _place_current_row(focused_id, had_focus);
}

void NodesPage::_place_current_row(const QString &focused_id, bool had_focus)
{
    int row = focused_id.isEmpty() ? -1 : _model->row_of(focused_id);
    if (row < 0)
        row = _model->selected_row();
    const QModelIndex index = _model->index(std::max(row, 0));
    if (had_focus)
        _view->focus_row(index);
    else
        _view->setCurrentIndex(index);
}

bool NodesPage::is_vip() const
{
    return _model->is_vip();
}

void NodesPage::set_refresh_callback(std::function<void()> callback)
{
    _refresh_signal = std::move(callback);
}

void NodesPage::set_quality(const QString &node_id, const ProbeStatus &status)
{
    _model->set_quality(node_id, status);
}

void NodesPage::set_qualities(const QHash<QString, ProbeStatus> &statuses)
{
    _model->set_qualities(statuses);
}

void NodesPage::_on_row_pressed(const QModelIndex &row)
{
    if (row.data(NodeListModel::LockedRole).toBool()) {
        widgets::show_message(_view, QStringLiteral("会员专属节点"), NodeListModel::lock_reason());
        return;
    }
    const int node = row.data(NodeListModel::NodeRole).toInt();
    const Json chosen = node >= 0 ? _records.at(std::size_t(node)) : widgets::smart_node();
    _selected_id = chosen.is_object() && chosen.contains("id") ? chosen.at("id") : Json();
    _model->set_selected_id(selected_text(_selected_id));
    // The keyboard stays where it is; otherwise the list is taken up again at the new choice.
    if (!_view->hasFocus())
        _view->setCurrentIndex(_model->index(std::max(_model->selected_row(), 0)));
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
