#pragma once

#include <QString>

// Start-up repairs after a run of the application that died while connected: such a run can
// leave its xray core running, and the system proxy pointing at 127.0.0.1:10809 after the
// core is gone, which cuts the user off the internet.
class CrashRecovery
{
public:
    struct Outcome
    {
        bool core_stopped = false; // a core left by an earlier run was stopped
        bool proxy_reset = false;  // the system proxy was switched off or given back
    };

    // The one entry: runs both repairs for the current user. Call it once at start-up, after
    // the single-instance check and before anything uses the local ports.
    static Outcome run_at_startup();

    // core_record: see CoreRecord; proxy_backup: the file that keeps the user's proxy settings;
    // probe_record: see ProbeCoreRecord (none when empty).
    CrashRecovery(const QString &core_record, const QString &proxy_backup,
                  const QString &probe_record = QString());

    Outcome run() const;

    // Stops the recorded cores (the tunnel's and the node probe's), but only when the recorded
    // process still runs the recorded program (a reused process id is never touched). Forgets
    // the records either way. True when a core was stopped.
    bool stop_left_core() const;
    // Gives the kept proxy settings back (or switches the proxy off without them) when the
    // system proxy still holds exactly the values the application writes and no core of ours
    // (the one the core record names) serves the local ports: nothing listens there, or another
    // program does.
    bool reset_system_proxy() const;

private:
    const QString _core_record;
    const QString _proxy_backup;
    const QString _probe_record;
};
