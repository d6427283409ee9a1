#pragma once

#include "api/Json.h"
#include "tunnel/probe/ProbeStatus.h"
#include "ui/pages/nodes/QualitySummary.h"

#include <QHash>
#include <QMultiHash>

#include <QTimer>
#include <QWidget>

#include <functional>

class NodeItem;
class NodeList;
class QPushButton;
class QVBoxLayout;
class SessionManager;

// The node list tab: a smart-selection entry, then the nodes grouped by region in the order
// the regions first occur, and a refresh button with a cooldown.
class NodesPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int COOLDOWN_SECONDS = 5;

    explicit NodesPage(SessionManager *session, QWidget *parent = nullptr);

    // Keeps the list, the selected node's id (null for none) and the membership flag, then
    // rebuilds every row.
    void update_nodes(const Json &nodes, const Json &selected_id, bool is_vip);
    void set_refresh_callback(std::function<void()> callback);
    // What the node probe found, by node id (a missing id: not measured). Each row shows its
    // node's; the smart entry shows the best delay, since that is where it leads.
    void set_quality(const QString &node_id, const ProbeStatus &status);
    void set_qualities(const QHash<QString, ProbeStatus> &statuses);

    const Json &selected_id() const { return _selected_id; }
    bool is_vip() const { return _is_vip; }
    QPushButton *refresh_button() const { return _refresh_btn; }
    // Rows and headings in display order.
    QList<QWidget *> list_widgets() const;

Q_SIGNALS:
    void node_selected(const Json &node);

private Q_SLOTS:
    void _on_refresh();
    void _on_cooldown_tick();

private:
    QWidget *_build_header();
    QWidget *_build_list();
    void _rebuild_list();
    void _fill_list(NodeList *list);
    void _add_row(NodeList *list, NodeItem *row, bool smart);
    NodeList *_make_list(QWidget *parent);
    // The row of the node with this id, else the list's current row.
    static NodeItem *_row_for(const NodeList *list, const QString &id);
    void _on_node_clicked(const Json &node);

    Json _nodes = Json::array();
    Json _selected_id;
    bool _is_vip = false;
    int _cooldown = 0;
    QTimer _cooldown_timer;
    std::function<void()> _refresh_signal;
    QPushButton *_refresh_btn = nullptr;
    QVBoxLayout *_list_holder = nullptr;
    NodeList *_list = nullptr;
    QualitySummary _qualities;
    QMultiHash<QString, NodeItem *> _rows_by_id; // the rows of the current list
    NodeItem *_smart_row = nullptr;
};
