/*
 * Cleans up at startup what an earlier run left behind: first a core process, then a system proxy
 * setting. The core is found through its record file and stopped only if the recorded pid still
 * runs the recorded program. The proxy step relies on the local ports being free, which a live
 * core would prevent. Windows goes through WindowsProxy and its backup file, Linux and macOS
 * through their own functions.
 */
#include "utils/CrashRecovery.h"

#include "utils/CoreRecord.h"
#include "utils/LocalPorts.h"
#include "utils/Platform.h"
#include "utils/ProcessControl.h"
#include "utils/ProxyBackupFile.h"
#include "utils/SystemProxyLinux.h"
#include "utils/SystemProxyMac.h"
#include "utils/SystemProxyWindows.h"
#include "utils/VpnLog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <stdexcept>

namespace {

constexpr int STOP_WAIT_MS = 3000;
constexpr int KILL_WAIT_MS = 1000;
constexpr unsigned long POLL_MS = 20;

bool wait_until_gone(qint64 pid, const QString &executable, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    // Comparing the path as well as the pid means that a pid reused by another program counts as
    // gone.
    while (process_control::executable_of(pid) == executable) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(POLL_MS);
    }
    return true;
}

bool proxy_is_ours()
{
    switch (current_os()) {
    case OsKind::Linux:
        return system_proxy::linux_proxy_is_ours();
    case OsKind::MacOS:
        return system_proxy::macos_proxy_is_ours();
    case OsKind::Windows:
    // Not reached on Windows: reset_system_proxy() has returned through WindowsProxy by then.
    case OsKind::Other:
        break;
    }
    return false;
}

void switch_proxy_off()
{
    if (current_os() == OsKind::Linux)
        system_proxy::set_proxy_linux(false);
    else if (current_os() == OsKind::MacOS)
        system_proxy::set_proxy_macos(false);
}

} // namespace

CrashRecovery::Outcome CrashRecovery::run_at_startup()
{
    return CrashRecovery(CoreRecord::default_path(), system_proxy::ProxyBackupFile::default_path())
        .run();
}

CrashRecovery::CrashRecovery(const QString &core_record, const QString &windows_backup)
    : _core_record(core_record), _windows_backup(windows_backup)
{}

CrashRecovery::Outcome CrashRecovery::run() const
{
    Outcome outcome;
    // The core first: while it runs, the ports are taken and the proxy looks alive.
    outcome.core_stopped = stop_left_core();
    outcome.proxy_reset = reset_system_proxy();
    return outcome;
}

bool CrashRecovery::stop_left_core() const
{
    const std::optional<CoreRecord> record = CoreRecord::load(_core_record);
    // Removed whatever happens next, so a later start does not act on the same pid again.
    QFile::remove(_core_record);
    // The system may have given the pid to another program. If the record says pid 4321 ran
    // /opt/app/xray and 4321 now runs /usr/bin/bash, the paths differ and nothing is stopped.
    if (!record || process_control::executable_of(record->pid) != record->executable)
        return false;
    qCWarning(lcVpn).noquote()
        << QStringLiteral("Stopping xray left by an earlier run, pid=%1").arg(record->pid);
    process_control::terminate(record->pid);
    // Startup can block here for about 4 s: 3000 ms after terminate(), then 1000 ms after kill().
    if (!wait_until_gone(record->pid, record->executable, STOP_WAIT_MS)) {
        process_control::kill(record->pid);
        wait_until_gone(record->pid, record->executable, KILL_WAIT_MS);
    }
    return true;
}

bool CrashRecovery::reset_system_proxy() const
{
    // 0 means that no local port is busy. A busy one suggests that something still serves the
    // proxy, so on Linux and macOS the setting is left alone.
    const bool ports_free = xray::busy_local_port() == 0;
    if (current_os() == OsKind::Windows) {
        system_proxy::WindowsProxy proxy(
            system_proxy::make_system_internet_settings(),
            std::make_unique<system_proxy::ProxyBackupFile>(_windows_backup));
        return proxy.recover_after_crash(ports_free);
    }
    try {
        if (!ports_free || !proxy_is_ours())
            return false;
    } catch (const std::exception &error) {
        // No GNOME tools, for example: nothing of ours to repair there.
        qCInfo(lcVpn).noquote() << QStringLiteral("Cannot read the system proxy: ") +
                                       QString::fromUtf8(error.what());
        return false;
    }
    qCWarning(lcVpn, "The system proxy still points at a core that is gone: switching it off");
    switch_proxy_off();
    return true;
}
