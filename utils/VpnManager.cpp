/*
 * Runs the xray child and the connection attempts, and keeps the published state and the system
 * proxy in step with them. Each attempt gets a generation number; raising the number retires the
 * attempts before it, whose late messages, child exits and requests to switch the proxy on are
 * then ignored. _mutex guards the state, the generation and the child pointer, _start_mutex lets
 * one start run at a time, and _proxy_mutex orders proxy changes. A child is first taken out of
 * the shared pointer under _mutex and then stopped without that lock, as stopping may take
 * seconds.
 */
#include "utils/VpnManager.h"

#include "utils/ConnectWorker.h"
#include "utils/LocalPorts.h"
#include "utils/ProcessControl.h"
#include "utils/ProxyBackupFile.h"
#include "utils/VpnLog.h"
#include "utils/XrayConfig.h"
#include "utils/XrayProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace {

constexpr unsigned long RECONNECT_PAUSE_MS = 500;
constexpr int STOP_WAIT_MS = 3000;

const QString CHILD_LOST_MESSAGE = QStringLiteral("xray 进程意外退出");

} // namespace

VpnManager::VpnManager(QObject *parent, const QString &guard_program)
    : QObject(parent), _core_record(CoreRecord::default_path()), _guard(guard_program),
      _system_proxy(system_proxy::make_proxy_backend(),
                    std::make_unique<system_proxy::ProxyBackupFile>(
                        system_proxy::ProxyBackupFile::default_path()))
{
    // The guard learns the user's settings before ours are written.
    _system_proxy.set_backup_observer(
        [this](const std::optional<system_proxy::ProxySnapshot> &kept) { _guard.set_proxy(kept); });
}

VpnManager::~VpnManager()
{
    // Raised first, so that a worker still inside _start_xray() cannot store its child any more
    // and stops it itself.
    _next_generation();
    const QList<ConnectWorker *> workers = findChildren<ConnectWorker *>();
    for (ConnectWorker *worker : workers)
        worker->abort();
    _stop_xray();
    // The workers hold a pointer to this object and are its children, so their threads must have
    // ended before it is destroyed.
    for (ConnectWorker *worker : workers)
        worker->wait();
    _stop_xray();
}

VpnState VpnManager::state() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _state;
}

void VpnManager::start_connect(const VlessConfig &cfg)
{
    const VpnState current = state();
    if (current == VpnState::CONNECTING || current == VpnState::CONNECTED) {
        disconnect();
        // Gives the old child's ports time to be released.
        QThread::msleep(RECONNECT_PAUSE_MS);
    }
    // After an error the state is neither CONNECTING nor CONNECTED, so disconnect() was skipped,
    // yet an old worker may still be running.
    if (_worker)
        _worker->abort();
    // Taken before the broadcast: if a receiver calls disconnect() during it, the number goes
    // from, say, 5 to 6 and the check for 5 fails.
    const quint64 generation = _next_generation();
    _set_state(VpnState::CONNECTING, QStringLiteral("连接中... ") + cfg.to_display_name());
    if (!_is_current(generation))
        return; // a receiver of the broadcast has already disconnected

    auto *const worker = new ConnectWorker(cfg, this, generation, this);
    _worker = worker;
    // With this object as context, a signal emitted on the worker's thread is queued to the
    // manager's thread. It can arrive after the attempt was retired, so the lambda carries the
    // generation along.
    connect(worker, &ConnectWorker::state_changed, this,
            [this, generation](const QString &state, const QString &msg) {
                _on_worker_state(generation, state, msg);
            });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void VpnManager::disconnect()
{
    if (state() == VpnState::DISCONNECTED)
        return;
    // Must come before the child is stopped. Otherwise its exit could be taken for a lost
    // connection and reported as an error.
    _next_generation();
    _set_state(VpnState::DISCONNECTING, QStringLiteral("断开连接中..."));
    if (_worker && _worker->isRunning()) {
        _worker->abort();
        _worker->quit();
    }
    // Can block the caller for the stop wait of STOP_WAIT_MS if the child is slow to exit.
    _stop_xray();
    _set_system_proxy(false);
    _set_state(VpnState::DISCONNECTED, QStringLiteral("已断开"));
}

bool VpnManager::wait_for_attempts(int msecs) const
{
    // One deadline is shared by all workers: with 1000 ms and three workers the whole wait is
    // about 1000 ms, not 3000. Retired workers that have not been deleted yet are waited for as
    // well.
    const QDeadlineTimer deadline(msecs);
    const QList<ConnectWorker *> workers = findChildren<ConnectWorker *>();
    for (ConnectWorker *worker : workers) {
        if (!worker->wait(deadline))
            return false;
    }
    return true;
}

quint64 VpnManager::_next_generation()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return ++_generation;
}

// The answer may be out of date as soon as the lock is released. Code that acts on it must check
// again under the lock, as _start_xray() does, or hold another lock that orders the steps, as
// _switch_proxy_on_for() does.
bool VpnManager::_is_current(quint64 generation) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _generation == generation;
}

bool VpnManager::_child_alive(quint64 generation) const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _xray_proc && _xray_generation == generation && !_xray_proc->has_exited();
}

void VpnManager::_set_state(VpnState state, const QString &msg)
{
    {
        // Released before the signal goes out, because receivers may call state() or disconnect(),
        // which lock the same non-recursive mutex.
        const std::lock_guard<std::mutex> lock(_mutex);
        _state = state;
    }
    const QString text = vpn_state_text(state);
    qCInfo(lcVpn).noquote() << QLatin1Char('[') + text + QStringLiteral("] ") + msg;
    Q_EMIT state_changed(text, msg);
}

void VpnManager::_on_worker_state(quint64 generation, const QString &state, const QString &msg)
{
    if (!_is_current(generation)) {
        qCDebug(lcVpn).noquote() << QStringLiteral("Dropped [%1] of a retired attempt").arg(state);
        return;
    }
    const std::optional<VpnState> value = vpn_state_from_text(state);
    if (!value)
        return;
    // The child may have died between the worker's last check and this delivery.
    if (*value == VpnState::CONNECTED && !_child_alive(generation)) {
        _on_child_lost();
        return;
    }
    _set_state(*value, msg);
}

void VpnManager::_on_xray_exited(quint64 generation)
{
    // An exit during CONNECTING is not reported here; if the worker still announces CONNECTED,
    // _on_worker_state() finds the child dead. After a loss the state is ERROR, so a second report
    // does nothing.
    if (!_is_current(generation) || state() != VpnState::CONNECTED)
        return;
    _on_child_lost();
}

void VpnManager::_on_child_lost()
{
    // Setting ERROR first makes a queued _on_xray_exited() return early. The final _stop_xray()
    // also releases a child that has already exited.
    _set_state(VpnState::ERROR, CHILD_LOST_MESSAGE);
    _set_system_proxy(false);
    _stop_xray();
}

// Returns the child with port 0 on success, a null child with the port number when a local port is
// taken, and an empty result when the attempt is retired or the start fails.
VpnManager::XrayStart VpnManager::_start_xray(quint64 generation, const QString &xray_bin,
                                              const QString &config_path)
{
    // Held for the whole start, so that no other start can come between stopping the old child,
    // checking the ports and storing the new child.
    const std::lock_guard<std::mutex> start_lock(_start_mutex);
    if (!_is_current(generation))
        return {};
    // Takes a child of any generation. It has to be gone before the port check, or our own old
    // core would be reported as a foreign user of the port.
    _stop_child(_take_xray(std::nullopt));
    if (const int port = xray::busy_local_port()) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Port 127.0.0.1:%1 is already in use").arg(port);
        return {nullptr, port};
    }

    const QString data_dir = xray::xray_data_dir();
    // Removed before the start, so that an error log found later does not come from an earlier
    // run.
    QFile::remove(data_dir + QLatin1Char('/') + QLatin1String(xray::ERROR_LOG_FILE));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), QDir::toNativeSeparators(data_dir));

    qCInfo(lcVpn).noquote() << QStringLiteral("Starting xray: ") + xray_bin +
                                   QStringLiteral(" -config ") + config_path;
    QString error;
    // The exit handler only forgets the pid directly; the state change is queued, so that it runs
    // on the manager's thread.
    const std::shared_ptr<XrayProcess> child = XrayProcess::start(
        xray_bin, {QStringLiteral("run"), QStringLiteral("-config"), config_path}, environment,
        [this, generation](qint64 pid, int) {
            _forget_core(pid);
            QMetaObject::invokeMethod(
                this, [this, generation] { _on_xray_exited(generation); }, Qt::QueuedConnection);
        },
        &error);
    if (!child) {
        qCCritical(lcVpn).noquote() << QStringLiteral("Failed to start xray: ") + error;
        return {};
    }
    qCInfo(lcVpn).noquote() << QStringLiteral("xray started pid=%1").arg(child->pid());
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Check and store share one lock. If disconnect() raised the generation from 7 to 8 while
        // the child was starting, the child of 7 is not stored.
        if (_generation == generation) {
            _xray_proc = child;
            _xray_generation = generation;
            return {child, 0};
        }
    }
    // Retired while starting: nobody else knows this child, so it is stopped here.
    _stop_child(child);
    return {};
}

void VpnManager::_stop_xray()
{
    _stop_child(_take_xray(std::nullopt));
}

void VpnManager::_stop_xray_of(quint64 generation)
{
    // A retired attempt 4 cannot stop the child of attempt 5 this way, since the numbers differ
    // and nothing is taken.
    _stop_child(_take_xray(generation));
}

std::shared_ptr<XrayProcess> VpnManager::_take_xray(std::optional<quint64> generation)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    if (generation && *generation != _xray_generation)
        return nullptr;
    // The move leaves the shared pointer empty, so of two callers stopping at once only one gets
    // the child. The other gets null, which _stop_child() accepts.
    return std::move(_xray_proc);
}

void VpnManager::_stop_child(const std::shared_ptr<XrayProcess> &child)
{
    if (!child)
        return;
    try {
        if (!child->has_exited()) {
            child->terminate();
            // The child gets STOP_WAIT_MS to end by itself before it is killed.
            if (!child->wait_for_exit(STOP_WAIT_MS))
                child->kill();
        }
        qCInfo(lcVpn, "xray stopped");
    } catch (const std::exception &error) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Stop xray error: ") + QString::fromUtf8(error.what());
    }
}

void VpnManager::_record_core(quint64 generation)
{
    std::shared_ptr<XrayProcess> child;
    {
        // The copied pointer keeps the object alive even if another thread takes and stops the
        // child meanwhile.
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_xray_generation == generation)
            child = _xray_proc;
    }
    if (!child)
        return;
    // Read once the core is up: a launcher script has replaced itself with the core by then.
    CoreRecord record{child->pid(), process_control::executable_of(child->pid())};
    // When the running process gives no path, the program it was started with stands in for it.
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

// Can run twice for one pid, from the exit handler and from the last check in _record_core().
void VpnManager::_forget_core(qint64 pid)
{
    _core_record.remove_if(pid);
    _guard.forget_core(pid);
}

void VpnManager::_switch_proxy_on_for(quint64 generation)
{
    // disconnect() raises the generation before it asks for this lock to switch off. So either the
    // check fails here, or switching on finishes first and switching off follows; the proxy cannot
    // stay on for a retired attempt.
    const std::lock_guard<std::mutex> lock(_proxy_mutex);
    if (_is_current(generation))
        _apply_system_proxy(true);
}

// There is no generation check, as switching off is also needed after the attempt was retired.
void VpnManager::_set_system_proxy(bool enable)
{
    const std::lock_guard<std::mutex> lock(_proxy_mutex);
    _apply_system_proxy(enable);
}

// The caller must hold _proxy_mutex.
void VpnManager::_apply_system_proxy(bool enable)
{
    if (enable)
        _system_proxy.switch_on();
    else
        _system_proxy.switch_off();
}

VpnManager *get_vpn_manager()
{
    // Never destroyed: quitting the application leaves a running tunnel as it is.
    static VpnManager *const manager = [] {
        // Installed before the manager is built, so that messages from its constructor pass
        // through the handler. The first call also decides which thread the manager belongs to.
        vpnlog::install_message_handler();
        return new VpnManager;
    }();
    return manager;
}
