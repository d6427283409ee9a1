/*
 * Drives the tunnel's state from the manager's own thread: connecting, replacing the core for a
 * new setup, restarting one that died or stopped answering, and giving up. The slow work runs in a
 * ConnectWorker, whose reports come back with its generation and are dropped once that is retired.
 * While _restart_generation is set, a core is being replaced under a tunnel that stays CONNECTED,
 * so the worker's reports are handled here and not broadcast. Core exits, failed replacements and
 * failed health checks meet in _heal, which either starts another core or, with its restart budget
 * spent, ends in _give_up.
 */
#include "tunnel/core/VpnManager.h"

#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/health/WakeWatch.h"

#include <QDeadlineTimer>

namespace {

constexpr unsigned long RECONNECT_PAUSE_MS = 500;

const QString CHILD_LOST_MESSAGE = QStringLiteral("xray 进程意外退出");

} // namespace

VpnManager::VpnManager(QObject *parent, const QString &guard_program)
    : QObject(parent), _core(guard_program), _health(quint16(xray::SOCKS5_PORT))
{
    register_vpn_state_type();
    // The signal is emitted on a monitor thread. Queuing it brings the handler to this object's
    // thread, where _worker and _restart_generation are used without a lock.
    connect(&_core, &TunnelCore::child_exited, this, &VpnManager::_on_xray_exited,
            Qt::QueuedConnection);
    _health_timer.setInterval(HEALTH_CHECK_INTERVAL_MS);
    connect(&_health_timer, &QTimer::timeout, this, [this] { _check_health(); });
    connect(&_health, &CoreHealthCheck::checked, this, &VpnManager::_on_health_checked);
}

VpnManager::~VpnManager()
{
    // Retiring the generation first keeps a worker from storing a new child after the stop below.
    // The workers must have ended before this body returns: they use _core, a member that is
    // destroyed before the QObject base deletes its children.
    _core.next_generation();
    const QList<ConnectWorker *> workers = findChildren<ConnectWorker *>();
    for (ConnectWorker *worker : workers)
        worker->abort();
    _stop_xray();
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
    // After an ERROR there is nothing to disconnect, as a tunnel given up has already had its
    // proxy switched off and its core killed.
    if (current == VpnState::CONNECTING || current == VpnState::CONNECTED) {
        disconnect();
        // Gives the old child's ports time to be released.
        QThread::msleep(RECONNECT_PAUSE_MS);
    }
    if (_worker)
        _worker->abort();
    const quint64 generation = _core.next_generation();
    _setup = TunnelSetup{cfg, _routing};
    // Equal versions mean the core matches the setup. If this connect makes both 5 and a
    // reconfigure during it raises _setup_version to 6, the CONNECTED report finds 5 against 6 and
    // has the core replaced.
    _core_version = ++_setup_version;
    _restart_generation.reset();
    _restarts.reset();
    _health_failed = false;
    _set_state(VpnState::CONNECTING, QStringLiteral("连接中... ") + cfg.to_display_name());
    if (!_core.is_current(generation))
        return; // a receiver of the broadcast has already disconnected
    _start_worker(generation, ConnectWorker::Kind::Connect);
}

void VpnManager::set_routing_mode(RoutingMode mode)
{
    _routing = mode;
    // Before the first connect there is no setup, and the mode is only kept for start_connect.
    // Choosing the same mode again must not cost a running tunnel its core.
    if (_setup && _setup->routing != mode)
        reconfigure(TunnelSetup{_setup->node, mode});
}

void VpnManager::reconfigure(const TunnelSetup &setup)
{
    _routing = setup.routing;
    if (!_setup)
        return;
    _setup = setup;
    ++_setup_version;
    _follow_setup();
}

// Runs after each reconfigure and again whenever a core has come up, so a change made at a bad
// moment is only postponed. Several changes during one replacement lead to a single further one,
// with the latest setup.
void VpnManager::_follow_setup()
{
    // A core being made or replaced is followed once it listens.
    if (_core_version == _setup_version || state() != VpnState::CONNECTED || _restart_generation)
        return;
    qCInfo(lcVpn).noquote() << QStringLiteral("Replacing xray for a new setup (routing %1)")
                                   .arg(routing_mode_key(_setup->routing));
    const quint64 generation = _core.next_generation();
    // Set before the worker starts, so that its very first report is already treated as that of a
    // replacement.
    _restart_generation = generation;
    _core_version = _setup_version;
    if (_worker)
        _worker->abort();
    _start_worker(generation, ConnectWorker::Kind::Replace);
}

void VpnManager::_start_worker(quint64 generation, ConnectWorker::Kind kind)
{
    auto *const worker = new ConnectWorker(*_setup, _core, generation, this, kind);
    _worker = worker;
    // The lambdas capture the generation because the current one may have moved on by the time a
    // report is delivered. With `this` as context they run on the manager's thread, not the
    // worker's.
    connect(worker, &ConnectWorker::state_changed, this,
            [this, generation](VpnState state, const QString &msg) {
                _on_worker_state(generation, state, msg);
            });
    connect(worker, &ConnectWorker::port_taken, this,
            [this, generation](const QString &msg) { _on_port_taken(generation, msg); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void VpnManager::disconnect()
{
    if (state() == VpnState::DISCONNECTED)
        return;
    // Comes before everything else: reports still queued are dropped from here on, and a worker
    // about to switch the proxy on finds itself retired, so the switch-off below is final.
    _core.next_generation();
    _restart_generation.reset();
    _health_failed = false;
    // Announced before the stop, which may block for some seconds if the core is slow to exit.
    _set_state(VpnState::DISCONNECTING, QStringLiteral("断开连接中..."));
    if (_worker && _worker->isRunning()) {
        _worker->abort();
        _worker->quit();
    }
    _stop_xray();
    _set_system_proxy(false);
    _set_state(VpnState::DISCONNECTED, QStringLiteral("已断开"));
}

void VpnManager::remove_core_logs()
{
    _core.remove_core_logs();
}

bool VpnManager::wait_for_attempts(int msecs) const
{
    // One deadline for all workers together: of 2000 ms, a first worker that takes 1500 leaves 500
    // for the second. Nothing is aborted here.
    const QDeadlineTimer deadline(msecs);
    const QList<ConnectWorker *> workers = findChildren<ConnectWorker *>();
    for (ConnectWorker *worker : workers) {
        if (!worker->wait(deadline))
            return false;
    }
    return true;
}

void VpnManager::_set_system_proxy(bool enable)
{
    _core._set_system_proxy(enable);
}

void VpnManager::set_health_check_interval(int msecs)
{
    _health_timer.setInterval(msecs);
}

void VpnManager::_stop_xray()
{
    _core._stop_xray();
}

void VpnManager::_set_state(VpnState state, const QString &msg)
{
    {
        // Released before the broadcast below, since a receiver may call state() or disconnect()
        // directly, and both lock _mutex.
        const std::lock_guard<std::mutex> lock(_mutex);
        _state = state;
    }
    _log_limit.follow(state == VpnState::CONNECTED);
    const QString text = vpn_state_text(state);
    qCInfo(lcVpn).noquote() << QLatin1Char('[') + text + QStringLiteral("] ") + msg;
    if (state == VpnState::CONNECTED)
        _health_timer.start();
    else
        _health_timer.stop();
    Q_EMIT state_changed(text, msg);
    if (state == VpnState::CONNECTED)
        _watch_the_world();
}

void VpnManager::_on_worker_state(quint64 generation, VpnState state, const QString &msg)
{
    // For example, a CONNECTED from attempt 4 may still be queued when disconnect() takes
    // generation 5; showing it would announce a tunnel that is already gone.
    if (!_core.is_current(generation)) {
        qCDebug(lcVpn).noquote()
            << QStringLiteral("Dropped [%1] of a retired attempt").arg(vpn_state_text(state));
        return;
    }
    // An empty _restart_generation equals no number, so the reports of a first connect pass on to
    // _set_state.
    if (_restart_generation == generation) {
        _on_restart_state(state, msg);
        return;
    }
    _set_state(state, msg);
    // The child may have died between the worker's last check and this delivery; the proxy
    // points at it already, so it is replaced like any core that dies while connected (unless
    // a receiver of the broadcast has moved on meanwhile).
    if (state == VpnState::CONNECTED && _core.is_current(generation) &&
        !_core.child_alive(generation)) {
        _heal(QStringLiteral("xray exited as the tunnel came up"));
        return;
    }
    // Asked again because _set_state has just called the receivers, and one of them may have
    // disconnected or connected elsewhere.
    if (state == VpnState::CONNECTED && _core.is_current(generation))
        _follow_setup();
}

void VpnManager::_on_restart_state(VpnState state, const QString &msg)
{
    // Copied because the cases below clear _restart_generation before they use the number.
    const quint64 generation = *_restart_generation;
    switch (state) {
    case VpnState::CONNECTED:
        // Must be cleared first: while it is set, _follow_setup, health checks and exit reports
        // all do nothing, and the new core would go unwatched.
        _restart_generation.reset();
        if (!_core.child_alive(generation)) {
            _heal(QStringLiteral("the new xray exited as it came up"));
            return;
        }
        qCInfo(lcVpn, "xray restarted; the tunnel carries traffic again");
        _follow_setup();
        return;
    case VpnState::ERROR:
        _restart_generation.reset();
        _heal(QStringLiteral("the new xray failed: ") + msg);
        return;
    default:
        qCDebug(lcVpn).noquote() << QStringLiteral("Restart: ") + msg;
        return;
    }
}

void VpnManager::_on_xray_exited(quint64 generation)
{
    // A core stopped on purpose belongs to a generation retired beforehand, so its exit ends here.
    // An exit before CONNECTED is caught by the child_alive check in _on_worker_state.
    if (!_core.is_current(generation) || state() != VpnState::CONNECTED)
        return;
    // A replacement that dies before it listens is reported by its worker.
    if (_restart_generation == generation)
        return;
    _heal(QStringLiteral("xray exited"));
}

void VpnManager::_on_port_taken(quint64 generation, const QString &msg)
{
    // Only a replacement is handled here, as only then does the proxy already point at the port.
    // _give_up retires the generation, so a later ERROR from the same worker is dropped and not
    // healed.
    if (!_core.is_current(generation) || _restart_generation != generation)
        return;
    // Waiting would keep the proxy pointing at whoever listens there now.
    qCCritical(lcVpn).noquote() << QStringLiteral("Giving up the tunnel: ") + msg;
    _give_up(msg);
}

// Replaces the core while the state stays CONNECTED and the proxy setting is left alone. Each call
// spends one restart from the budget that start_connect resets, so a core that dies again and
// again ends the tunnel and does not loop forever.
void VpnManager::_heal(const QString &reason)
{
    if (!_restarts.spend()) {
        qCCritical(lcVpn).noquote()
            << QStringLiteral("xray keeps dying (%1 restarts within %2 s), giving up: %3")
                   .arg(_restarts.limit())
                   .arg(RestartBudget::WINDOW.count())
                   .arg(reason);
        _give_up(CHILD_LOST_MESSAGE);
        return;
    }
    qCWarning(lcVpn).noquote() << QStringLiteral("Restarting xray (%1 of %2 within %3 s): %4")
                                      .arg(_restarts.spent())
                                      .arg(_restarts.limit())
                                      .arg(RestartBudget::WINDOW.count())
                                      .arg(reason);
    // Taken before the kill, so that the killed core's exit arrives with a retired number and
    // doesn't set off a second restart.
    const quint64 generation = _core.next_generation();
    _restart_generation = generation;
    if (_worker)
        _worker->abort();
    // A core that stopped answering would ignore a request to exit. The restart waits for it
    // to be gone, on its own thread.
    _core._kill_xray();
    // Started only after the kill, which has put the old core on the list that the new start waits
    // for.
    _start_worker(generation, ConnectWorker::Kind::Restart);
}

void VpnManager::_give_up(const QString &msg)
{
    _restart_generation.reset();
    if (_worker)
        _worker->abort();
    // Nothing of the tunnel given up may come back.
    _core.next_generation();
    // The proxy first: once the state says the tunnel is gone, the user's settings are back.
    _set_system_proxy(false);
    // Killed and not waited for, so this thread doesn't block; the next start, or the destructor
    // of TunnelCore, does the waiting.
    _core._kill_xray();
    _set_state(VpnState::ERROR, msg);
}

void VpnManager::_check_health(int answer_wait_ms)
{
    // One check at a time, and none during a replacement, when silence from the old core is
    // expected and would only waste a restart.
    if (state() != VpnState::CONNECTED || _restart_generation || _checking)
        return;
    _checking = true;
    _health.check(_core.generation(), answer_wait_ms);
}

void VpnManager::_on_health_checked(quint64 generation, bool healthy, const QString &problem)
{
    // Cleared before any return: a result dropped with _checking still set would block all later
    // checks.
    _checking = false;
    if (!_core.is_current(generation) || state() != VpnState::CONNECTED || _restart_generation)
        return;
    _health_failed = !healthy;
    Q_EMIT health_checked(healthy);
    if (healthy) {
        qCDebug(lcVpn, "xray answers");
        return;
    }
    _heal(QStringLiteral("xray does not answer: ") + problem);
}

// Created on the first CONNECTED and kept from then on, also through a disconnect; later calls
// return at once, so the signal is connected just once.
void VpnManager::_watch_the_world()
{
    if (_wake)
        return;
    _wake = new WakeWatch(this);
    connect(_wake, &WakeWatch::changed, this, &VpnManager::_on_world_changed);
    _wake->start();
}

void VpnManager::_on_world_changed(const QString &what)
{
    if (state() == VpnState::CONNECTED) {
        qCInfo(lcVpn).noquote() << QStringLiteral("Checking xray after a ") + what;
        // A resume gets an answer wait of its own. If a check is already under way, the call does
        // nothing and that check keeps the wait it began with.
        _check_health(what.contains(QLatin1String(WakeWatch::RESUME))
                          ? CoreHealthCheck::AFTER_RESUME_ANSWER_WAIT_MS
                          : CoreHealthCheck::ANSWER_WAIT_MS);
    }
    Q_EMIT world_changed();
}

// The first call creates the manager, and a QObject belongs to the thread that creates it. That
// thread needs a running event loop, or the timer and the queued reports would never be delivered.
VpnManager *get_vpn_manager()
{
    // Never destroyed: quitting the application leaves a running tunnel as it is.
    static VpnManager *const manager = [] {
        // Installed before the manager exists, so that messages logged while it is being built
        // pass through the handler too.
        vpnlog::install_message_handler();
        return new VpnManager;
    }();
    return manager;
}
