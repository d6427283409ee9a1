#pragma once

#include "tunnel/AppLocation.h"
#include "tunnel/config/VlessConfig.h"
#include "tunnel/core/CoreLogLimit.h"
#include "tunnel/core/TunnelCore.h"
#include "tunnel/core/VpnState.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>
#include <optional>

class ConnectWorker;

// Owns the one tunnel of the application: the xray child, the connection state and the
// system proxy. Lives on the GUI thread; start_connect() and disconnect() are called there.
// Every attempt carries a generation number (see TunnelCore); disconnect() and a new attempt
// retire the old one, whose broadcasts are then dropped and which can no longer touch the child
// or the proxy.
class VpnManager : public QObject
{
    Q_OBJECT

public:
    // guard_program: the guard started while there is something to repair should the
    // application die (see ProxyGuard); empty for none.
    explicit VpnManager(QObject *parent = nullptr,
                        const QString &guard_program = app_location::guard_program());
    // Stops what this instance still runs. The application's instance is never destroyed.
    ~VpnManager() override;

    VpnState state() const;

    // Starts an attempt, ending a running tunnel or attempt first.
    void start_connect(const VlessConfig &cfg);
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

Q_SIGNALS:
    // The state's value text (such as "CONNECTED") and a message for display.
    void state_changed(const QString &state, const QString &message);

private:
    void _set_state(VpnState state, const QString &msg = QString());
    void _on_worker_state(quint64 generation, VpnState state, const QString &msg);
    void _on_xray_exited(quint64 generation);
    void _on_child_lost();
    void _stop_xray();

    mutable std::mutex _mutex; // guards _state
    VpnState _state = VpnState::DISCONNECTED;
    TunnelCore _core;
    CoreLogLimit _log_limit;         // GUI thread only
    QPointer<ConnectWorker> _worker; // GUI thread only
};

// The application's manager, created on first use on the GUI thread.
VpnManager *get_vpn_manager();
