#pragma once

#include "api/Json.h"
#include "tunnel/probe/ProbeStatus.h"

#include <QHash>
#include <QTimer>
#include <QWidget>

#include <functional>

class NodeListModel;
class NodeListView;
class QModelIndex;
class QPushButton;
class SessionManager;

// The node list tab: a smart-selection entry, then the nodes grouped by region in the order
// the regions first occur (NodeListModel, shown by NodeListView), and a refresh button with a
// cooldown. The nodes arrive as the service's records and are read once into typed nodes here;
// a chosen row is announced with its record.
class NodesPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int COOLDOWN_SECONDS = 5;

    explicit NodesPage(SessionManager *session, QWidget *parent = nullptr);

    // Shows the list, the selected node's id (null for none, which is the smart entry) and the
    // membership flag.
    void update_nodes(const Json &nodes, const Json &selected_id, bool is_vip);
    void set_refresh_callback(std::function<void()> callback);
    // What the node probe found, by node id (a missing id: not measured). Each row shows its
    // node's; the smart entry shows the best delay, since that is where it leads.
    void set_quality(const QString &node_id, const ProbeStatus &status);
    void set_qualities(const QHash<QString, ProbeStatus> &statuses);

    const Json &selected_id() const { return _selected_id; }
    bool is_vip() const;
    QPushButton *refresh_button() const { return _refresh_btn; }
    NodeListView *list_view() const { return _view; }
    const NodeListModel &list_model() const { return *_model; }

Q_SIGNALS:
    void node_selected(const Json &node);

private Q_SLOTS:
    void _on_refresh();
    void _on_cooldown_tick();

private:
    QWidget *_build_header();
    NodeListView *_build_list();
    void _on_row_pressed(const QModelIndex &row);
    // The row the keyboard is on in a new list: the one of the node it was on, else the
    // selected one, else the first.
    void _place_current_row(const QString &focused_id, bool had_focus);

    Json _records = Json::array();
    Json _selected_id;
    int _cooldown = 0;
    QTimer _cooldown_timer;
    std::function<void()> _refresh_signal;
    QPushButton *_refresh_btn = nullptr;
    NodeListModel *_model = nullptr;
    NodeListView *_view = nullptr;
};
