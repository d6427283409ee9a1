#pragma once

#include "api/Json.h"
#include "tunnel/core/NetCounters.h"
#include "tunnel/geoupdate/GeoUpdater.h"
#include "tunnel/probe/Failover.h"
#include "tunnel/probe/NodeProber.h"
#include "ui/window/DeferredPage.h"
#include "ui/workers/SingleFlight.h"
#include "ui/workers/WorkerTracker.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QVector>

#include <functional>
#include <optional>

class QStackedWidget;
class QTimer;
class SessionManager;
class HomePage;
class LoadingPage;
class LoginPage;
class NodesPage;
class SettingsPage;
class TabButton;
class VipPage;
class VpnManager;

// The only top-level window: a root stack (login, main area, membership, loading) and, in the
// main area, a page stack with the bottom navigation. Pages never talk to each other; the
// window wires their signals to its own handlers.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The application's window, on the process-wide session and VPN manager.
    explicit MainWindow(QWidget *parent = nullptr);
    MainWindow(SessionManager *session, VpnManager *vpn, QWidget *parent = nullptr);

    static constexpr int STARTUP_DELAY_MS = 200;
    // How long after the first show the window waits for its first paint at most.
    static constexpr int FIRST_PAINT_WAIT_MS = 150;
    static constexpr int WELCOME_DELAY_MS = 400;
    static constexpr int NODE_REFRESH_MS = 60 * 60 * 1000;
    static constexpr int USER_REFRESH_MS = 20 * 60 * 1000;
    static constexpr int VIP_COUNTDOWN_MS = 1000;
    static constexpr int SPEED_TICK_MS = 1000;
    // After a wake-up or a network change, the network is let settle this long (and longer
    // while changes keep coming) before the nodes are measured.
    static constexpr int WORLD_SETTLE_MS = 10000;

    using ByteCounterSource = std::function<std::optional<net::ByteCounters>()>;

    enum RootIndex
    {
        ROOT_LOGIN = 0,
        ROOT_MAIN = 1,
        ROOT_VIP = 2,
        ROOT_LOADING = 3
    };

    // Both stacks with every page in them (the deferred pages are built now if need be).
    QStackedWidget *root_stack() const
    {
        _page_stack.get();
        return _root_stack;
    }
    QStackedWidget *page_stack() const { return _page_stack; }

    const Json &nodes() const { return _nodes; }
    const Json &selected_node() const { return _selected_node; }
    HomePage *home_page() const { return _home_page; }
    NodesPage *nodes_page() const { return _nodes_page; }
    LoginPage *login_page() const { return _login_page; }
    SettingsPage *settings_page() const { return _settings_page; }
    QTimer *speed_timer() const { return _speed_timer; }
    // Runs, once the network has settled, the round a wake-up or a network change asks for.
    QTimer *world_round_timer() const { return _world_round_timer; }
    NodeProber &node_prober() { return _prober; }
    GeoUpdater &geo_updater() { return _geo_updater; }
    const WorkerTracker &workers() const { return _workers; }
    // Where the speed read-out takes the machine's byte counters from.
    void set_byte_counter_source(ByteCounterSource source) { _read_counters = std::move(source); }

public Q_SLOTS:
    // Ends a running tunnel before the application quits, so the system proxy is not left
    // pointing at a port nobody listens on.
    void _on_quit();
    // Measures the nodes of the list for `reason`, if the pacing of rounds allows one now.
    void _probe_nodes(ProbeReason reason);

Q_SIGNALS:
    // Once, on the next turn of the event loop after the window's first paint: what is not
    // seen at first paint starts then. A window that is not painted (not mapped yet, on another
    // workspace, minimised) sends it all the same, FIRST_PAINT_WAIT_MS after its first show or
    // once another page replaces the loading page, whichever comes first.
    void first_painted();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void _show_login();
    void _show_loading();
    void _show_main();
    void _switch_tab(int idx);
    void _open_vip_page();
    void _close_vip_page();

    // Start-up login, account switching and data refresh.
    void _startup_decide();
    void _startup_with_session();
    void _startup_guest();
    void _startup_finalize(const QString &token, const Json &me_data);
    void _startup_guest_failed(int code, const QString &msg);
    void _refresh_on_start();
    void _on_login_success(bool show_welcome, bool is_bind);
    // A new login the session file could not take (a full disk) serves this run only: the user
    // is told so, once a run.
    void _tell_if_login_not_kept();
    void _on_switch_account();
    void _on_login_back();
    void _auto_refresh_nodes();
    void _on_nodes_loaded(const Json &nodes);
    // No newer list came: the one shown is measured instead.
    void _on_nodes_failed();
    void _auto_refresh_user();
    void _on_user_refreshed(const Json &me_data);
    void _on_user_refresh_error(int code, const QString &message);
    void _on_device_kicked();
    void _manual_refresh();
    void _show_welcome_dialog(bool is_bind);
    // Shows the node list and the selection kept for the account logged in now (nothing for a
    // new account), so that it can connect before the service has answered, or without it.
    void _show_stored_nodes();

    // Connection routing, membership expiry and speed read-out.
    void _on_connect_request(const Json &node);
    void _on_disconnect();
    void _on_vpn_state_changed(const QString &state, const QString &message);
    void _on_node_selected(const Json &node);
    void _on_vip_countdown_tick();
    void _on_speed_tick();
    // Smart selection moves off a connected node that keeps failing its probe (see Failover).
    void _on_probe_result(const QString &id);
    void _on_probe_round_finished();
    // The network has settled after a wake-up or a change: its round.
    void _on_world_settled();

private:
    static QString _home_state_for(const QString &vpn_state);
    void _build_ui();
    // The pages not seen at the first paint; runs once.
    void _build_pages();
    // Shows a page of the root stack, building the deferred pages first if need be.
    void _show_root(RootIndex index);
    QWidget *_build_main_area();
    QWidget *_build_nav_bar();
    void _center_on_screen();
    // The first paint, or what stands in for it, has come: first_painted() follows.
    void _announce_first_paint();
    void _start_timers();
    QTimer *_make_timer(int interval_ms, void (MainWindow::*handler)());
    bool _is_vpn_active() const;
    bool _session_is_vip() const;
    // Hands the node list, the selection, the membership and the measured delays to the node
    // page.
    void _update_nodes_page();
    ProbeReason _list_probe_reason();
    // Takes `nodes` as the window's list and picks a node when none is selected.
    void _apply_nodes(const Json &nodes);
    // Makes `node` the selection and keeps it for the next start.
    void _keep_selected_node(const Json &node);
    // Takes a selection made from the kept list over into the service's newer list.
    void _confirm_stored_selection(const Json &nodes);
    // Whether a result fetched with `token` still belongs to the account logged in now.
    static bool _is_current_token(const QString &token);
    // Ends the session and its tunnel, tells the user why, then shows the login page.
    void _log_out(const QString &title, const QString &text);

    SessionManager *const _session;
    VpnManager *const _vpn;
    SingleFlight _node_refresh;
    SingleFlight _user_refresh;
    WorkerTracker _workers{this};
    QTimer *_node_refresh_timer = nullptr;
    QTimer *_user_refresh_timer = nullptr;
    QTimer *_vip_countdown_timer = nullptr;
    QTimer *_speed_timer = nullptr;
    QTimer *_world_round_timer = nullptr;
    ByteCounterSource _read_counters;
    std::optional<net::ByteCounters> _last_net_sample;
    QStackedWidget *_root_stack = nullptr;
    // Only the loading page is seen at the first paint; the rest waits (see DeferredPage).
    LoadingPage *_loading_page = nullptr;
    bool _pages_built = false;
    bool _painted = false;
    DeferredPage<QStackedWidget> _page_stack{[this] { _build_pages(); }};
    DeferredPage<LoginPage> _login_page{[this] { _build_pages(); }};
    DeferredPage<HomePage> _home_page{[this] { _build_pages(); }};
    DeferredPage<NodesPage> _nodes_page{[this] { _build_pages(); }};
    DeferredPage<SettingsPage> _settings_page{[this] { _build_pages(); }};
    DeferredPage<VipPage> _vip_page{[this] { _build_pages(); }};
    QVector<TabButton *> _tabs;
    bool _centered = false;

    Json _nodes = Json::array();
    Json _selected_node; // null when nothing is selected
    // Whether the selection was made from the kept list and the service has not sent one since.
    bool _selection_from_store = false;
    Json _pending_connect_node; // node to connect after a disconnect, null when none
    // Whether the selection is the application's pick for smart selection, not the user's own.
    bool _selection_is_pick = false;
    // The node of the latest connection request, and whether it was such a pick.
    QString _connection_id;
    bool _connection_is_pick = false;
    // "刷新" was pressed, and the node list it asked for has not come (or failed) yet.
    bool _refresh_pressed = false;
    bool _told_login_not_kept = false;
    NodeProber _prober;
    GeoUpdater _geo_updater{_vpn};
    Failover _failover;
    QElapsedTimer _clock; // for the failover's times
};
