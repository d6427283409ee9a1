#pragma once

#include "tunnel/guard/CoreRecord.h"
#include "tunnel/guard/GuardLink.h"
#include "tunnel/proxy/SystemProxy.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>

class XrayProcess;

// What every connection attempt works on, shared by the VPN manager (GUI thread), its connect
// workers and the monitors of their children: the current attempt's generation, the running
// xray child, the core record, the guard and the system proxy. Each attempt carries its
// generation; once a newer attempt (or a disconnect) has taken the next one, the old attempt can
// neither keep a child of its own nor stop the newer one's, nor switch the proxy on. Every member
// is safe to call from any thread.
class TunnelCore : public QObject
{
    Q_OBJECT

public:
    struct XrayStart
    {
        std::shared_ptr<XrayProcess> child; // null when nothing was started
        int busy_port = 0;                  // a local port someone else already listens on
    };

    // guard_program: see GuardLink.
    explicit TunnelCore(const QString &guard_program, QObject *parent = nullptr);
    // Stops a child that still runs.
    ~TunnelCore() override;

    // Retires every earlier attempt and returns the new current generation.
    quint64 next_generation();
    bool is_current(quint64 generation) const;
    quint64 generation() const;
    // Whether that attempt's child has been started and still runs.
    bool child_alive(quint64 generation) const;

    // What a start does with the logs of the child before: a new connection starts without
    // them; a replacement keeps them, as they may tell why the child before died.
    enum class EarlierLogs
    {
        Removed,
        Kept
    };
    // Starts the attempt's child, unless the attempt is no longer current or one of the local
    // ports is taken; stops any child held before.
    XrayStart _start_xray(quint64 generation, const QString &xray_bin, const QString &config_path,
                          EarlierLogs logs = EarlierLogs::Removed);
    // The same for a replacement: the program and configuration of the child started last.
    XrayStart _start_xray_again(quint64 generation);
    // Stops the child held, whichever attempt started it.
    void _stop_xray();
    // Stops the held child only when that attempt started it.
    void _stop_xray_of(quint64 generation);
    // Kills the held child at once, without asking it first: one that stopped answering would
    // not exit on a request either.
    void _kill_xray();
    // Deletes the core's logs, which record every address visited; for a user who leaves.
    void remove_core_logs();

    // Once the core listens: records it for a later run (see CrashRecovery) and the guard.
    void record_core(quint64 generation);
    // Switches the proxy on, unless the attempt was retired meanwhile.
    void switch_proxy_on_for(quint64 generation);
    // Points the operating system's proxy at the local inbounds, or turns it off. Never throws.
    void _set_system_proxy(bool enable);

Q_SIGNALS:
    // Emitted on the monitor thread when the child of that attempt has exited.
    void child_exited(quint64 generation);

private:
    std::shared_ptr<XrayProcess> _take_xray(std::optional<quint64> generation);
    static void _stop_child(const std::shared_ptr<XrayProcess> &child);
    static void remove_logs();
    void _apply_system_proxy(bool enable);
    // Monitor thread: the child is gone, so is its record.
    void _forget_core(qint64 pid);

    struct CoreCommand
    {
        QString program;
        QString config_path;
    };

    mutable std::mutex _mutex; // guards the four fields below
    quint64 _generation = 0;
    std::shared_ptr<XrayProcess> _xray_proc;
    quint64 _xray_generation = 0;
    std::optional<CoreCommand> _last_command;

    std::mutex _start_mutex; // one child start at a time, the port check included
    CoreRecordFile _core_record;
    GuardLink _guard;
    std::mutex _proxy_mutex; // one proxy change at a time; guards _system_proxy
    system_proxy::SystemProxy _system_proxy;
};
