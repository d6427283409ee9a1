#pragma once

#include "tunnel/guard/CoreRecord.h"
#include "tunnel/guard/GuardLink.h"
#include "tunnel/guard/ProbeCoreRecord.h"
#include "tunnel/proxy/SystemProxy.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
        int busy_port = 0;                  // a local port another program already listens on
    };

    // How long a start waits for an earlier core of ours to let go of the local ports.
    static constexpr int PORTS_RELEASE_WAIT_MS = 15000;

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
    // ports is taken. Stops any child held before, waits for the children given up before to
    // have exited, and gives an earlier core of ours that still holds a port time to let go of
    // it; another program's listener is refused at once. The core finds its geo files in
    // asset_dir.
    XrayStart _start_xray(quint64 generation, const QString &xray_bin, const QString &config_path,
                          const QString &asset_dir, EarlierLogs logs = EarlierLogs::Removed);
    // The same for a replacement: the program and configuration of the child started last.
    XrayStart _start_xray_again(quint64 generation);
    // Stops the child held, whichever attempt started it.
    void _stop_xray();
    // Stops the held child only when that attempt started it.
    void _stop_xray_of(quint64 generation);
    // Kills the held child, without asking it first (one that stopped answering would not exit
    // on a request either) and without waiting for it: the next start waits for it to be gone.
    void _kill_xray();
    // Deletes the core's logs, which record every address visited; for a user who leaves.
    void remove_core_logs();

    // Once the core listens: records it for a later run (see CrashRecovery) and the guard, but
    // only while that attempt is the current one and still holds its child.
    void record_core(quint64 generation);
    // Switches the proxy on, unless the attempt was retired meanwhile.
    void switch_proxy_on_for(quint64 generation);
    // Points the operating system's proxy at the local inbounds, or turns it off. Never throws.
    void _set_system_proxy(bool enable);

    // Where the node probe records its cores, for the same guard and repair.
    ProbeCoreRecord &probe_record() { return _probe_record; }

Q_SIGNALS:
    // Emitted on the monitor thread when the child of that attempt has exited.
    void child_exited(quint64 generation);

private:
    std::shared_ptr<XrayProcess> _take_xray(std::optional<quint64> generation);
    static void _stop_child(const std::shared_ptr<XrayProcess> &child);
    // Waits for the children killed before to have exited; the process id of the last, 0 for
    // none.
    qint64 _wait_for_killed();
    // The first local port another program listens on, once an earlier core of ours (`previous`)
    // has let go of them; 0 when both are free, -1 when they are not free in time or the
    // attempt was retired meanwhile.
    int _taken_port(quint64 generation, qint64 previous);
    static void remove_logs();
    void _apply_system_proxy(bool enable);
    // Monitor thread: the child is gone, so is its record.
    void _forget_core(qint64 pid);

    struct CoreCommand
    {
        QString program;
        QString config_path;
        QString asset_dir;
    };

    mutable std::mutex _mutex; // guards the five fields below
    quint64 _generation = 0;
    std::shared_ptr<XrayProcess> _xray_proc;
    quint64 _xray_generation = 0;
    std::optional<CoreCommand> _last_command;
    std::vector<std::shared_ptr<XrayProcess>> _killed; // killed, not yet seen to exit

    std::mutex _start_mutex;  // one child start at a time, the port check included
    std::mutex _record_mutex; // one record at a time, the check of its attempt included
    CoreRecordFile _core_record;
    GuardLink _guard;
    ProbeCoreRecord _probe_record;
    std::mutex _proxy_mutex; // one proxy change at a time; guards _system_proxy
    system_proxy::SystemProxy _system_proxy;
};
