#pragma once

#include "utils/AppLocation.h"
#include "utils/CoreRecord.h"
#include "utils/GuardLink.h"
#include "utils/SystemProxy.h"
#include "utils/VlessConfig.h"
#include "utils/VpnState.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>
#include <optional>

class ConnectWorker;
class XrayProcess;

// Owns the one tunnel of the application: the xray child, the connection state and the
// system proxy. Lives on the GUI thread; start_connect() and disconnect() are called there.
// Every attempt carries a generation number; disconnect() and a new attempt retire the old
// one, whose broadcasts are then dropped and which can no longer touch the child or proxy.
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
    friend class ConnectWorker;

    struct XrayStart
    {
        std::shared_ptr<XrayProcess> child; // null when nothing was started
        int busy_port = 0;                  // a local port someone else already listens on
    };

    quint64 _next_generation();
    bool _is_current(quint64 generation) const;
    bool _child_alive(quint64 generation) const;
    void _set_state(VpnState state, const QString &msg = QString());
    void _on_worker_state(quint64 generation, const QString &state, const QString &msg);
    void _on_xray_exited(quint64 generation);
    void _on_child_lost();

    // Worker thread: starts the attempt's child, unless the attempt is no longer current or
    // one of the local ports is taken.
    XrayStart _start_xray(quint64 generation, const QString &xray_bin, const QString &config_path);
    void _stop_xray();
    // Stops the held child only when it was started by that attempt.
    void _stop_xray_of(quint64 generation);
    std::shared_ptr<XrayProcess> _take_xray(std::optional<quint64> generation);
    static void _stop_child(const std::shared_ptr<XrayProcess> &child);

    // Worker thread, once the core listens: records it for a later run (see CrashRecovery).
    void _record_core(quint64 generation);
    // Worker thread: switches the proxy on unless the attempt was retired meanwhile.
    void _switch_proxy_on_for(quint64 generation);
    void _apply_system_proxy(bool enable);
    // Monitor thread: the child is gone, so is its record.
    void _forget_core(qint64 pid);

    mutable std::mutex _mutex; // guards the four fields below
    VpnState _state = VpnState::DISCONNECTED;
    quint64 _generation = 0;
    std::shared_ptr<XrayProcess> _xray_proc;
    quint64 _xray_generation = 0;

    CoreRecordFile _core_record; // the file that records the running core
    std::mutex _start_mutex;     // one child start at a time, the port check included
    GuardLink _guard;
    std::mutex _proxy_mutex; // one proxy change at a time; guards _system_proxy
    system_proxy::SystemProxy _system_proxy;

    QPointer<ConnectWorker> _worker; // GUI thread only
};

// The application's manager, created on first use on the GUI thread.
VpnManager *get_vpn_manager();
