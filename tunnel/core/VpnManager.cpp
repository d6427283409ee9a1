#include "tunnel/core/VpnManager.h"

#include "tunnel/VpnLog.h"
#include "tunnel/core/ConnectWorker.h"

#include <QDeadlineTimer>

namespace {

constexpr unsigned long RECONNECT_PAUSE_MS = 500;

const QString CHILD_LOST_MESSAGE = QStringLiteral("xray 进程意外退出");

} // namespace

VpnManager::VpnManager(QObject *parent, const QString &guard_program)
    : QObject(parent), _core(guard_program)
{
    register_vpn_state_type();
    connect(&_core, &TunnelCore::child_exited, this, &VpnManager::_on_xray_exited,
            Qt::QueuedConnection);
}

VpnManager::~VpnManager()
{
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
    if (current == VpnState::CONNECTING || current == VpnState::CONNECTED) {
        disconnect();
        // Gives the old child's ports time to be released.
        QThread::msleep(RECONNECT_PAUSE_MS);
    }
    if (_worker)
        _worker->abort();
    const quint64 generation = _core.next_generation();
    _set_state(VpnState::CONNECTING, QStringLiteral("连接中... ") + cfg.to_display_name());
    if (!_core.is_current(generation))
        return; // a receiver of the broadcast has already disconnected

    auto *const worker = new ConnectWorker(cfg, _core, generation, this);
    _worker = worker;
    connect(worker, &ConnectWorker::state_changed, this,
            [this, generation](VpnState state, const QString &msg) {
                _on_worker_state(generation, state, msg);
            });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void VpnManager::disconnect()
{
    if (state() == VpnState::DISCONNECTED)
        return;
    _core.next_generation();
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

void VpnManager::_stop_xray()
{
    _core._stop_xray();
}

void VpnManager::_set_state(VpnState state, const QString &msg)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _state = state;
    }
    _log_limit.follow(state == VpnState::CONNECTED);
    const QString text = vpn_state_text(state);
    qCInfo(lcVpn).noquote() << QLatin1Char('[') + text + QStringLiteral("] ") + msg;
    Q_EMIT state_changed(text, msg);
}

void VpnManager::_on_worker_state(quint64 generation, VpnState state, const QString &msg)
{
    if (!_core.is_current(generation)) {
        qCDebug(lcVpn).noquote()
            << QStringLiteral("Dropped [%1] of a retired attempt").arg(vpn_state_text(state));
        return;
    }
    // The child may have died between the worker's last check and this delivery.
    if (state == VpnState::CONNECTED && !_core.child_alive(generation)) {
        _on_child_lost();
        return;
    }
    _set_state(state, msg);
}

void VpnManager::_on_xray_exited(quint64 generation)
{
    if (!_core.is_current(generation) || state() != VpnState::CONNECTED)
        return;
    _on_child_lost();
}

void VpnManager::_on_child_lost()
{
    _set_state(VpnState::ERROR, CHILD_LOST_MESSAGE);
    _set_system_proxy(false);
    _stop_xray();
}

VpnManager *get_vpn_manager()
{
    // Never destroyed: quitting the application leaves a running tunnel as it is.
    static VpnManager *const manager = [] {
        vpnlog::install_message_handler();
        return new VpnManager;
    }();
    return manager;
}
