#include "tunnel/guard/ProbeCoreRecord.h"

#include "tunnel/ProcessControl.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/guard/GuardLink.h"

QString ProbeCoreRecord::default_path()
{
    return xray::app_data_dir() + QLatin1Char('/') + QLatin1String(FILE_NAME);
}

ProbeCoreRecord::ProbeCoreRecord(const QString &path, GuardLink &guard) : _file(path), _guard(guard)
{}

void ProbeCoreRecord::record(qint64 pid, const QString &program)
{
    // Read once the core is up: a launcher script has replaced itself with the core by then.
    CoreRecord record{pid, process_control::executable_of(pid)};
    if (record.executable.isEmpty())
        record.executable = process_control::canonical_program(program);
    // The guard first: it acts the moment the application dies, the file only at a next start.
    _guard.set_core(ProxyGuard::Core{record.pid, record.executable}, ProxyGuard::CoreKind::Probe);
    if (!_file.save(record))
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Cannot record the probe core in ") + _file.path();
}

void ProbeCoreRecord::forget(qint64 pid)
{
    _file.remove_if(pid);
    _guard.forget_core(pid, ProxyGuard::CoreKind::Probe);
}
