#include "tunnel/guard/CrashRecovery.h"

#include "tunnel/ProcessControl.h"
#include "tunnel/VpnLog.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/guard/ProbeCoreRecord.h"
#include "tunnel/proxy/ProxyBackupFile.h"
#include "tunnel/proxy/SystemProxy.h"

#include <QFile>

namespace {

// The record at `path`, which is forgotten, when it names a process that still runs the
// recorded program.
std::optional<CoreRecord> take_record(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    std::optional<CoreRecord> record = CoreRecord::load(path);
    QFile::remove(path);
    if (!record || process_control::executable_of(record->pid) != record->executable)
        return std::nullopt;
    return record;
}

} // namespace

CrashRecovery::Outcome CrashRecovery::run_at_startup()
{
    return CrashRecovery(CoreRecord::default_path(), system_proxy::ProxyBackupFile::default_path(),
                         ProbeCoreRecord::default_path())
        .run();
}

CrashRecovery::CrashRecovery(const QString &core_record, const QString &proxy_backup,
                             const QString &probe_record)
    : _core_record(core_record), _proxy_backup(proxy_backup), _probe_record(probe_record)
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
    bool stopped = false;
    if (const std::optional<CoreRecord> record = take_record(_core_record)) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Stopping xray left by an earlier run, pid=%1").arg(record->pid);
        stopped = process_control::stop_program(record->pid, record->executable);
    }
    // It holds nothing worth an orderly end.
    if (const std::optional<CoreRecord> record = take_record(_probe_record)) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Stopping the probe core left by an earlier run, pid=%1")
                   .arg(record->pid);
        stopped = process_control::kill_program(record->pid, record->executable) || stopped;
    }
    return stopped;
}

bool CrashRecovery::reset_system_proxy() const
{
    system_proxy::ProxyBackupFile store(_proxy_backup);
    // Only a core of ours may keep the proxy: another program's listener there would be handed
    // the user's traffic.
    return system_proxy::SystemProxy::repair(store.load(), &store, [this] {
        return !CoreRecord::core_serves_local_ports(_core_record);
    });
}
