/*
 * Starts, stops and records the xray child, and switches the system proxy, on behalf of numbered
 * attempts. An attempt takes a generation, starts its child, records it once it listens and then
 * switches the proxy on; the steps compare that generation with the current one or with the
 * child's. _mutex is held only for short looks at the shared fields: a child is moved out under it
 * and stopped after it is released, since stopping can take seconds. _start_mutex and _proxy_mutex
 * cover longer work and are taken before _mutex, never after it.
 */
#include "tunnel/core/TunnelCore.h"

#include "tunnel/ProcessControl.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/LocalPorts.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/XrayProcess.h"
#include "tunnel/proxy/ProxyBackupFile.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace {

constexpr int STOP_WAIT_MS = 3000;
// A killed process is gone within milliseconds; this only bounds a wait that cannot hang.
constexpr int KILL_WAIT_MS = 1000;

} // namespace

// _system_proxy is declared after _guard and so destroyed before it, which keeps the guard alive
// for as long as the observer can be called.
TunnelCore::TunnelCore(const QString &guard_program, QObject *parent)
    : QObject(parent), _core_record(CoreRecord::default_path()), _guard(guard_program),
      _system_proxy(system_proxy::make_proxy_backend(),
                    std::make_unique<system_proxy::ProxyBackupFile>(
                        system_proxy::ProxyBackupFile::default_path()))
{
    // The guard learns the user's settings before ours are written.
    _system_proxy.set_backup_observer(
        [this](const std::optional<system_proxy::ProxySnapshot> &kept) { _guard.set_proxy(kept); });
}

TunnelCore::~TunnelCore()
{
    _stop_xray();
}

// Counting and reading under one lock gives two callers different numbers. The first attempt gets
// 1, so 0 belongs to none.
quint64 TunnelCore::next_generation()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return ++_generation;
}

bool TunnelCore::is_current(quint64 generation) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _generation == generation;
}

quint64 TunnelCore::generation() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _generation;
}

// A child already taken out by _take_xray() counts as not alive, even while it is still shutting
// down.
bool TunnelCore::child_alive(quint64 generation) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _xray_proc && _xray_generation == generation && !_xray_proc->has_exited();
}

TunnelCore::XrayStart TunnelCore::_start_xray(quint64 generation, const QString &xray_bin,
                                              const QString &config_path, EarlierLogs logs)
{
    // Held for the whole start, so the stop of the old child, the port check and the launch cannot
    // mix with those of another start. _mutex stays free meanwhile: an attempt can be retired
    // during a launch, which is why the generation is compared again at the end.
    const std::lock_guard<std::mutex> start_lock(_start_mutex);
    if (!is_current(generation))
        return {};
    // Has to come before the port check, which would otherwise find the ports taken by our own
    // earlier child.
    _stop_child(_take_xray(std::nullopt));
    if (const int port = xray::busy_local_port()) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Port 127.0.0.1:%1 is already in use").arg(port);
        return {nullptr, port};
    }

    // The logs of an earlier connection hold the addresses it visited.
    if (logs == EarlierLogs::Removed)
        remove_logs();
    const QString data_dir = xray::xray_data_dir();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), QDir::toNativeSeparators(data_dir));

    qCInfo(lcVpn).noquote() << QStringLiteral("Starting xray: ") + xray_bin +
                                   QStringLiteral(" -config ") + config_path;
    QString error;
    const std::shared_ptr<XrayProcess> child = XrayProcess::start(
        xray_bin, {QStringLiteral("run"), QStringLiteral("-config"), config_path}, environment,
        [this, generation](qint64 pid, int) {
            // Runs on the monitor thread. The generation was captured by value, so the signal
            // names the attempt this child belonged to even if a newer one is current by now.
            _forget_core(pid);
            Q_EMIT child_exited(generation);
        },
        &error);
    if (!child) {
        qCCritical(lcVpn).noquote() << QStringLiteral("Failed to start xray: ") + error;
        return {};
    }
    qCInfo(lcVpn).noquote() << QStringLiteral("xray started pid=%1").arg(child->pid());
    {
        // Comparing and storing under one lock leaves no gap. If attempt 4 is launching while a
        // disconnect takes 5, either 5 is seen here and the child is stopped below, or the child
        // was stored first and the disconnect finds it in _xray_proc.
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_generation == generation) {
            _xray_proc = child;
            _xray_generation = generation;
            _last_command = CoreCommand{xray_bin, config_path};
            return {child, 0};
        }
    }
    // Retired while starting: nobody else knows this child, so it is stopped here.
    _stop_child(child);
    return {};
}

TunnelCore::XrayStart TunnelCore::_start_xray_again(quint64 generation)
{
    std::optional<CoreCommand> command;
    {
        // Copied in a scope of its own because _start_xray() locks _mutex again, and std::mutex is
        // not recursive.
        const std::lock_guard<std::mutex> lock(_mutex);
        command = _last_command;
    }
    if (!command)
        return {};
    return _start_xray(generation, command->program, command->config_path, EarlierLogs::Kept);
}

void TunnelCore::_kill_xray()
{
    const std::shared_ptr<XrayProcess> child = _take_xray(std::nullopt);
    if (!child || child->has_exited())
        return;
    child->kill();
    // Waits so that the ports are released before a replacement checks them.
    if (!child->wait_for_exit(KILL_WAIT_MS))
        qCWarning(lcVpn, "Killed xray has not exited yet");
    qCInfo(lcVpn, "xray killed");
}

void TunnelCore::remove_core_logs()
{
    // A start under way has either not removed them yet or has stopped its core by then.
    const std::lock_guard<std::mutex> start_lock(_start_mutex);
    remove_logs();
}

void TunnelCore::remove_logs()
{
    for (const QString &path : xray::log_paths())
        QFile::remove(path);
}

void TunnelCore::_stop_xray()
{
    _stop_child(_take_xray(std::nullopt));
}

void TunnelCore::_stop_xray_of(quint64 generation)
{
    _stop_child(_take_xray(generation));
}

std::shared_ptr<XrayProcess> TunnelCore::_take_xray(std::optional<quint64> generation)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // Without a generation any child is taken. With one, only that attempt's: asked for 7 while
    // the child of 8 is held, this returns null and leaves the child running.
    if (generation && *generation != _xray_generation)
        return nullptr;
    // The move empties the member, so of two threads stopping at once only one gets the child. A
    // member is not moved implicitly on return, hence the explicit std::move.
    return std::move(_xray_proc);
}

void TunnelCore::_stop_child(const std::shared_ptr<XrayProcess> &child)
{
    if (!child)
        return;
    // The destructor ends up here too, and an exception leaving it would terminate the program.
    try {
        if (!child->has_exited()) {
            child->terminate();
            if (!child->wait_for_exit(STOP_WAIT_MS))
                child->kill();
        }
        qCInfo(lcVpn, "xray stopped");
    } catch (const std::exception &error) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Stop xray error: ") + QString::fromUtf8(error.what());
    }
}

void TunnelCore::record_core(quint64 generation)
{
    // A shared copy keeps the process object valid while the slower steps below run without the
    // lock. It stays null when the child has been stopped or belongs to another attempt.
    std::shared_ptr<XrayProcess> child;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_xray_generation == generation)
            child = _xray_proc;
    }
    if (!child)
        return;
    // Read once the core is up: a launcher script has replaced itself with the core by then.
    CoreRecord record{child->pid(), process_control::executable_of(child->pid())};
    // The system may not tell the executable of the pid; the path the child was started with
    // stands in then.
    if (record.executable.isEmpty())
        record.executable = process_control::canonical_program(child->program());
    if (!_core_record.save(record))
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Cannot record the core in ") + _core_record.path();
    _guard.set_core(ProxyGuard::Core{record.pid, record.executable});
    // The child may have exited while the record was written; its exit handler ran already.
    if (child->has_exited())
        _forget_core(record.pid);
}

void TunnelCore::_forget_core(qint64 pid)
{
    _core_record.remove_if(pid);
    _guard.forget_core(pid);
}

void TunnelCore::switch_proxy_on_for(quint64 generation)
{
    // The check and the switch share one lock. A disconnect retires the generation first and
    // switches the proxy off afterwards, so it either makes this check fail or waits here and
    // switches off last.
    const std::lock_guard<std::mutex> lock(_proxy_mutex);
    if (is_current(generation))
        _apply_system_proxy(true);
}

void TunnelCore::_set_system_proxy(bool enable)
{
    const std::lock_guard<std::mutex> lock(_proxy_mutex);
    _apply_system_proxy(enable);
}

// The caller holds _proxy_mutex; locking it here as well would deadlock.
void TunnelCore::_apply_system_proxy(bool enable)
{
    if (enable)
        _system_proxy.switch_on();
    else
        _system_proxy.switch_off();
}
