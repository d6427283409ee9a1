#include "tunnel/guard/CrashRecovery.h"

#include "tunnel/ProcessControl.h"
#include "tunnel/VpnLog.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/proxy/ProxyBackupFile.h"
#include "tunnel/proxy/SystemProxy.h"

#include <QFile>

CrashRecovery::Outcome CrashRecovery::run_at_startup()
{
    return CrashRecovery(CoreRecord::default_path(), system_proxy::ProxyBackupFile::default_path())
        .run();
}

CrashRecovery::CrashRecovery(const QString &core_record, const QString &proxy_backup)
    : _core_record(core_record), _proxy_backup(proxy_backup)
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
    QFile::remove(_core_record);
    if (!record || process_control::executable_of(record->pid) != record->executable)
        return false;
    qCWarning(lcVpn).noquote()
        << QStringLiteral("Stopping xray left by an earlier run, pid=%1").arg(record->pid);
    return process_control::stop_program(record->pid, record->executable);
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
