#pragma once

#include "tunnel/AppLocation.h"
#include "tunnel/config/TunnelSetup.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/CoreLogLimit.h"
#include "tunnel/core/TunnelCore.h"
#include "tunnel/core/VpnState.h"
#include "tunnel/health/CoreHealthCheck.h"
#include "tunnel/health/RestartBudget.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>

class WakeWatch;

// Owns the one tunnel of the application: the xray child, the connection state and the
// system proxy. Lives on the GUI thread; start_connect() and disconnect() are called there.
// Every attempt carries a generation number (see TunnelCore); disconnect() and a new attempt
// retire the old one, whose broadcasts are then dropped and which can no longer touch the child
// or the proxy.
//
// While connected, the tunnel heals itself: a core that exits, or stops answering its SOCKS5
// port twice in a row, is replaced on the same node while the system proxy keeps pointing at
// the local ports and the state stays CONNECTED. The replacement starts once the core before is
// gone, off the GUI thread. The core is checked every 30 s, and at once after the machine wakes
// up or its network changes. A core that keeps dying (RestartBudget), or a replacement that
// finds another program on a local port, is given up: the core killed, the user's proxy given
// back, and then the error state.
//
// A tunnel whose setup changes while it runs (see reconfigure) gets a new core the same way,
// without a word to the window, and without spending anything of the restart budget.
class VpnManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int HEALTH_CHECK_INTERVAL_MS = 30000;

    // guard_program: the guard started while there is something to repair should the
    // application die (see ProxyGuard); empty for none.
    explicit VpnManager(QObject *parent = nullptr,
                        const QString &guard_program = app_location::guard_program());
    // Stops what this instance still runs. The application's instance is never destroyed.
    ~VpnManager() override;

    VpnState state() const;

    // Starts an attempt with the current routing mode, ending a running tunnel or attempt first.
    void start_connect(const VlessConfig &cfg);

    // The routing of every tunnel from now on; a running one is switched over (see reconfigure).
    void set_routing_mode(RoutingMode mode);
    RoutingMode routing_mode() const { return _routing; }
    // A new setup for the tunnel. A connected tunnel gets a core for it at once, started the way
    // healing starts one: the state stays CONNECTED and the system proxy keeps pointing at the
    // local ports. An attempt under way is switched over once it has connected; without a
    // tunnel the setup's routing is kept for the next connection.
    void reconfigure(const TunnelSetup &setup);
    // Ends the tunnel or the attempt under way; both state changes are emitted before it
    // returns. Does nothing when already disconnected.
    void disconnect();

    // Deletes the core's logs, which record the addresses visited: for a logout, after
    // disconnect().
    void remove_core_logs();

    // Waits at most msecs for the threads of retired attempts to end (they end at their next
    // step once retired); false when one still runs, for example inside a name lookup.
    bool wait_for_attempts(int msecs) const;

    // Points the operating system's proxy at the local inbounds, or turns it off. Never
    // throws; failures are only logged.
    void _set_system_proxy(bool enable);

    // The pause between two checks of a connected core; tests shorten it.
    void set_health_check_interval(int msecs);

    // Whether the last check of the tunnel's core found it not answering (both looks), and no
    // check has found a core that answers since; false when not connected.
    bool health_check_failed() const { return _health_failed; }

    // Where the node probe records its cores (see ProbeCoreRecord); safe from any thread.
    ProbeCoreRecord &probe_record() { return _core.probe_record(); }

Q_SIGNALS:
    // The state's value text (such as "CONNECTED") and a message for display.
    void state_changed(const QString &state, const QString &message);
    // The machine woke from sleep or its network changed (connected or not). A connected core
    // is being checked by then.
    void world_changed();
    // A check of the connected core has ended; see health_check_failed().
    void health_checked(bool healthy);

private:
    void _set_state(VpnState state, const QString &msg = QString());
    void _start_worker(quint64 generation, ConnectWorker::Kind kind);
    // Replaces the connected core with one for _setup, unless it already runs that setup.
    void _follow_setup();
    void _on_worker_state(quint64 generation, VpnState state, const QString &msg);
    void _on_restart_state(VpnState state, const QString &msg);
    void _on_xray_exited(quint64 generation);
    void _on_port_taken(quint64 generation, const QString &msg);
    // Ends the tunnel for good: kills the core, gives the proxy back, then tells the error.
    void _give_up(const QString &msg);
    void _heal(const QString &reason);
    void _check_health(int answer_wait_ms = CoreHealthCheck::ANSWER_WAIT_MS);
    void _on_health_checked(quint64 generation, bool healthy, const QString &problem);
    void _watch_the_world();
    void _on_world_changed(const QString &what);
    void _stop_xray();

    mutable std::mutex _mutex; // guards _state
    VpnState _state = VpnState::DISCONNECTED;
    TunnelCore _core;
    QPointer<ConnectWorker> _worker;   // GUI thread only, as every member below
    std::optional<TunnelSetup> _setup; // of the tunnel being made or running
    RoutingMode _routing = RoutingMode::BypassMainland;
    quint64 _setup_version = 0;                 // counts the setups given
    quint64 _core_version = 0;                  // the setup the latest core was started for
    std::optional<quint64> _restart_generation; // the replacement of a core, while under way
    RestartBudget _restarts;
    QTimer _health_timer;
    CoreHealthCheck _health;
    bool _checking = false; // a check is under way
    bool _health_failed = false;
    WakeWatch *_wake = nullptr; // from the first connection on
    CoreLogLimit _log_limit;
};

// The application's manager, created on first use on the GUI thread.
VpnManager *get_vpn_manager();
