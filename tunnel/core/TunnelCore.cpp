/*
 * Runs the xray child process for successive connection attempts and keeps the core record, the
 * guard and the system proxy in step with it. An attempt normally takes a generation, starts its
 * child, has it recorded once it listens and then switches the proxy on; the later steps check
 * that the generation is still the current one. A child to be stopped is first taken out of the
 * shared fields under _mutex and then waited for outside it, so that the short queries don't block
 * meanwhile. _start_mutex, _record_mutex and _proxy_mutex are taken before _mutex, never while
 * holding it, which rules out a deadlock between them.
 */
#include "tunnel/core/TunnelCore.h"

#include "tunnel/ProcessControl.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/PortOwner.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/XrayProcess.h"
#include "tunnel/proxy/ProxyBackupFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace {

// A core that ignores the request to exit costs _stop_child up to 3000 ms here plus 1000 ms after
// the kill, about 4 s in all for the calling thread.
constexpr int STOP_WAIT_MS = 3000;
// A killed process is gone within milliseconds; this only bounds a wait that cannot hang.
constexpr int KILL_WAIT_MS = 1000;
constexpr unsigned long PORT_POLL_MS = 50;

} // namespace

// Members are built in the header's order: _guard must stay declared before _probe_record, which
// receives it. _system_proxy comes last and so is destroyed first, which means its observer cannot
// outlive the _guard it calls.
TunnelCore::TunnelCore(const QString &guard_program, QObject *parent)
    : QObject(parent), _core_record(CoreRecord::default_path()), _guard(guard_program),
      _probe_record(ProbeCoreRecord::default_path(), _guard),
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
    // Two steps, because a child given up by _kill_xray sits in _killed, where _take_xray no
    // longer finds it. Both run in the body, as the exit handlers use _core_record and _guard,
    // which must still exist.
    _stop_xray();
    _wait_for_killed();
}

quint64 TunnelCore::next_generation()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // The counter starts at 0, so the first attempt gets 1. Once the next one has taken 2,
    // is_current(1) is false and attempt 1 is retired.
    return ++_generation;
}

bool TunnelCore::is_current(quint64 generation) const
{
    // The answer may be out of date as soon as the lock is released. Where that matters, the
    // caller holds a further mutex or compares _generation again under _mutex, as _start_xray
    // does.
    const std::lock_guard<std::mutex> lock(_mutex);
    return _generation == generation;
}

quint64 TunnelCore::generation() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _generation;
}

bool TunnelCore::child_alive(quint64 generation) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _xray_proc && _xray_generation == generation && !_xray_proc->has_exited();
}

TunnelCore::XrayStart TunnelCore::_start_xray(quint64 generation, const QString &xray_bin,
                                              const QString &config_path, const QString &asset_dir,
                                              EarlierLogs logs)
{
    // Held until the child is stored, so that two workers cannot both find the ports free and
    // start a core each.
    const std::lock_guard<std::mutex> start_lock(_start_mutex);
    // An attempt retired while it waited for the lock leaves before the next step, which would
    // otherwise stop the newer attempt's child.
    if (!is_current(generation))
        return {};
    const std::shared_ptr<XrayProcess> held = _take_xray(std::nullopt);
    const qint64 held_pid = held ? held->pid() : 0;
    _stop_child(held);
    const qint64 killed_pid = _wait_for_killed();
    // A killed child takes precedence over one stopped just now: with killed_pid 4321 and held_pid
    // 0, a port still held by 4321 is waited for and not reported as a stranger's. With neither, 0
    // is passed.
    const int port = _taken_port(generation, killed_pid ? killed_pid : held_pid);
    if (port < 0)
        return {};
    if (port > 0) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Port 127.0.0.1:%1 is already in use by another program").arg(port);
        // The port number lets the caller tell a busy port from the other failures, which return a
        // null child and busy_port 0.
        return {nullptr, port};
    }

    // The logs of an earlier connection hold the addresses it visited.
    if (logs == EarlierLogs::Removed)
        remove_logs();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), QDir::toNativeSeparators(asset_dir));

    qCInfo(lcVpn).noquote() << QStringLiteral("Starting xray: ") + xray_bin +
                                   QStringLiteral(" -config ") + config_path;
    QString error;
    const std::shared_ptr<XrayProcess> child = XrayProcess::start(
        xray_bin, {QStringLiteral("run"), QStringLiteral("-config"), config_path}, environment,
        [this, generation](qint64 pid, int) {
            // The record goes before the signal, so receivers never act on an exit whose record is
            // still to be removed. The captured generation names the attempt that owned the child,
            // even if a newer one is current by now.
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
        const std::lock_guard<std::mutex> lock(_mutex);
        // Comparing and storing under one lock leaves no gap: a next_generation() call comes
        // either before, and the child is stopped below, or after, and _take_xray finds it.
        if (_generation == generation) {
            _xray_proc = child;
            _xray_generation = generation;
            _last_command = CoreCommand{xray_bin, config_path, asset_dir};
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
        const std::lock_guard<std::mutex> lock(_mutex);
        // Copied so that the lock can be released: _start_xray locks _mutex itself, and a
        // std::mutex must not be locked twice by one thread. It is empty until a first child has
        // been started and stored.
        command = _last_command;
    }
    if (!command)
        return {};
    return _start_xray(generation, command->program, command->config_path, command->asset_dir,
                       EarlierLogs::Kept);
}

void TunnelCore::_kill_xray()
{
    const std::shared_ptr<XrayProcess> child = _take_xray(std::nullopt);
    if (!child || child->has_exited())
        return;
    child->kill();
    qCInfo(lcVpn).noquote() << QStringLiteral("xray pid=%1 killed").arg(child->pid());
    const std::lock_guard<std::mutex> lock(_mutex);
    _killed.push_back(child);
}

qint64 TunnelCore::_wait_for_killed()
{
    std::vector<std::shared_ptr<XrayProcess>> killed;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Swapping empties the list under the lock and leaves the waiting, up to a second per
        // child, outside it.
        killed.swap(_killed);
    }
    qint64 last = 0;
    for (const std::shared_ptr<XrayProcess> &child : killed) {
        child->kill();
        if (!child->wait_for_exit(KILL_WAIT_MS))
            qCWarning(lcVpn).noquote()
                << QStringLiteral("Killed xray pid=%1 has not exited yet").arg(child->pid());
        // Set even for a child that has not exited yet, so that _taken_port can still recognise it
        // as ours.
        last = child->pid();
    }
    return last;
}

// Asks about both ports in each round. If `previous` holds the SOCKS port and the HTTP port is
// free, it sleeps 50 ms and asks again, and returns 0 once both are free. A stranger on either
// port ends the wait at once, even while `previous` holds the other.
int TunnelCore::_taken_port(quint64 generation, qint64 previous)
{
    const QDeadlineTimer deadline(PORTS_RELEASE_WAIT_MS);
    bool told = false;
    for (;;) {
        bool held_by_previous = false;
        for (const int port : {xray::SOCKS5_PORT, xray::HTTP_PORT}) {
            const xray::PortUse use = xray::port_use(port, previous);
            if (use == xray::PortUse::Stranger)
                return port;
            held_by_previous |= use == xray::PortUse::Core;
        }
        if (!held_by_previous)
            return 0;
        // Our own core on its way out: not one more that failed, only a moment to wait.
        if (!told) {
            qCInfo(lcVpn).noquote()
                << QStringLiteral("Waiting for the previous xray pid=%1 to release the local "
                                  "ports")
                       .arg(previous);
            told = true;
        }
        if (deadline.hasExpired()) {
            qCWarning(lcVpn).noquote()
                << QStringLiteral("The previous xray pid=%1 still holds the local ports")
                       .arg(previous);
            return -1;
        }
        // The caller holds _start_mutex throughout, so a retired attempt has to leave quickly: the
        // newer attempt's start is waiting for it.
        if (!is_current(generation))
            return -1;
        QThread::msleep(PORT_POLL_MS);
    }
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
    if (generation && *generation != _xray_generation)
        return nullptr;
    // Moving leaves _xray_proc null, so only one of several concurrent callers gets the child and
    // stops it. _xray_generation keeps its value.
    return std::move(_xray_proc);
}

void TunnelCore::_stop_child(const std::shared_ptr<XrayProcess> &child)
{
    if (!child)
        return;
    // An error while stopping is only logged; the destructor comes through here too, and an
    // exception leaving it would end the program.
    try {
        if (!child->has_exited()) {
            child->terminate();
            if (!child->wait_for_exit(STOP_WAIT_MS)) {
                child->kill();
                // The ports are free only once it is gone.
                child->wait_for_exit(KILL_WAIT_MS);
            }
        }
        qCInfo(lcVpn, "xray stopped");
    } catch (const std::exception &error) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Stop xray error: ") + QString::fromUtf8(error.what());
    }
}

void TunnelCore::record_core(quint64 generation)
{
    // Held to the end, so that a newer attempt's record always follows a retired one's.
    const std::lock_guard<std::mutex> record_lock(_record_mutex);
    std::shared_ptr<XrayProcess> child;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Both numbers must match: while a replacement is being prepared, the current generation
        // may be 5 and the held child still that of 4, which must not be recorded for 5.
        if (_generation == generation && _xray_generation == generation)
            child = _xray_proc;
    }
    if (!child)
        return;
    // Read once the core is up: a launcher script has replaced itself with the core by then.
    CoreRecord record{child->pid(), process_control::executable_of(child->pid())};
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

// Called from the exit handler and from record_core, so it can run twice for the same core. The
// process id says which core is meant, as a newer one may be recorded by then.
void TunnelCore::_forget_core(qint64 pid)
{
    _core_record.remove_if(pid);
    _guard.forget_core(pid);
}

void TunnelCore::switch_proxy_on_for(quint64 generation)
{
    // Check and switch share the lock. A caller that takes a new generation and then turns the
    // proxy off therefore has the last word: switching on either came before, or finds its attempt
    // retired.
    const std::lock_guard<std::mutex> lock(_proxy_mutex);
    if (is_current(generation))
        _apply_system_proxy(true);
}

void TunnelCore::_set_system_proxy(bool enable)
{
    const std::lock_guard<std::mutex> lock(_proxy_mutex);
    _apply_system_proxy(enable);
}

// The caller holds _proxy_mutex; locking it here again would deadlock.
void TunnelCore::_apply_system_proxy(bool enable)
{
    if (enable)
        _system_proxy.switch_on();
    else
        _system_proxy.switch_off();
}
