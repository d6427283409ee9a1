#include "tunnel/core/ConnectWorker.h"

#include "tunnel/VpnLog.h"
#include "tunnel/config/PortOwner.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/TunnelCore.h"
#include "tunnel/core/XrayLocator.h"
#include "tunnel/core/XrayProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>

#include <exception>

namespace {

constexpr int PROBE_TIMEOUT_MS = 500;
// The core listens within a few tens of milliseconds: probed often at first, so that the
// tunnel is up almost as soon as it is, then at the old pace.
constexpr int FAST_PROBE_PAUSE_MS = 10;
// With 10 ms pauses at most about 200 probes fit into this phase.
constexpr int FAST_PROBES_FOR_MS = 2000;
constexpr int PROBE_PAUSE_MS = 300;

const QString LOCALHOST = QStringLiteral("127.0.0.1");
const QString START_FAILED = QStringLiteral("xray 启动失败");

// Makes a real connection and closes it at once; a refusal returns early, and the timeout bounds
// the case where no answer comes.
bool port_accepts(const QString &host, int port)
{
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(port));
    if (!socket.waitForConnected(PROBE_TIMEOUT_MS))
        return false;
    socket.close();
    return true;
}

enum class Listener
{
    Child,    // the child's own process listens on both local ports
    Stranger, // another process listens on one of them
    NotYet,
};

// Who listens on the local ports; without a child (tests of the wait alone) whatever accepts.
Listener listener_of_ports(const XrayProcess *child, int *taken)
{
    if (!child)
        return Listener::Child;
    const qint64 pid = child->pid();
    bool both = true;
    for (const int port : {xray::SOCKS5_PORT, xray::HTTP_PORT}) {
        const xray::PortUse use = xray::port_use(port, pid);
        if (use == xray::PortUse::Stranger) {
            if (taken)
                *taken = port;
            return Listener::Stranger;
        }
        both &= use == xray::PortUse::Core;
    }
    return both ? Listener::Child : Listener::NotYet;
}

QString port_busy_message(int port)
{
    return QStringLiteral("本地端口 %1 已被其他程序占用（可能是仍在运行的 xray），"
                          "请先关闭该程序再连接")
        .arg(port);
}

} // namespace

ConnectWorker::ConnectWorker(const TunnelSetup &setup, TunnelCore &core, quint64 generation,
                             QObject *parent, Kind kind)
    : QThread(parent), _setup(setup), _core(core), _generation(generation), _kind(kind)
{}

void ConnectWorker::abort()
{
    // Does not interrupt a blocking call: the attempt goes on until its next is_aborted() check.
    _abort.store(true);
}

void ConnectWorker::run()
{
    try {
        switch (_kind) {
        case Kind::Connect:
            _attempt();
            break;
        case Kind::Restart:
            _restart();
            break;
        case Kind::Replace:
            _replace();
            break;
        }
    } catch (const std::exception &error) {
        _fail(QString::fromUtf8(error.what()));
    } catch (...) {
        _fail(QStringLiteral("未知错误"));
    }
}

void ConnectWorker::_fail(const QString &description)
{
    qCCritical(lcVpn).noquote() << QStringLiteral("ConnectWorker error: ") + description;
    _broadcast(VpnState::ERROR, QStringLiteral("连接出错：") + description);
    // The error may have come after the core was started, so it is stopped here too.
    _core._stop_xray_of(_generation);
}

std::optional<xray::CoreFiles> ConnectWorker::_prepare()
{
    _broadcast(VpnState::CONNECTING, QStringLiteral("解析服务器地址..."));
    const QString server_ip = _resolve_ip(_setup.node.server_address);
    if (is_aborted())
        return std::nullopt;

    _broadcast(VpnState::CONNECTING, QStringLiteral("生成 xray 配置..."));
    const xray::CoreFiles files = xray::write_xray_config(_setup.node, server_ip, _setup.routing);
    if (is_aborted())
        return std::nullopt;
    return files;
}

void ConnectWorker::_attempt()
{
    const std::optional<xray::CoreFiles> files = _prepare();
    if (!files)
        return;

    _broadcast(VpnState::CONNECTING, QStringLiteral("启动 xray 核心..."));
    const QString xray_bin = _find_xray_binary();
    if (xray_bin.isEmpty()) {
        _broadcast(VpnState::ERROR,
                   QStringLiteral("未找到 xray 可执行文件\n"
                                  "请将 xray 或 xray.exe 放入 ~/.vizurozu/bin/ 目录"));
        return;
    }
    const TunnelCore::XrayStart started =
        _core._start_xray(_generation, xray_bin, files->config_path, files->asset_dir);
    if (!_check_started(started))
        return;

    _broadcast(VpnState::CONNECTING,
               QStringLiteral("等待 SOCKS5 127.0.0.1:%1...").arg(xray::SOCKS5_PORT));
    if (!_wait_until_listening(started.child.get(), PORT_WAIT_SECS) || is_aborted())
        return;

    _core.record_core(_generation);
    _broadcast(VpnState::CONNECTING, QStringLiteral("设置系统代理..."));
    _core.switch_proxy_on_for(_generation);
    _broadcast(VpnState::CONNECTED,
               QStringLiteral("已连接 ✓  —  ") + _setup.node.to_display_name());
}

void ConnectWorker::_restart()
{
    const TunnelCore::XrayStart started = _core._start_xray_again(_generation);
    if (!_check_started(started))
        return;
    if (!_wait_until_listening(started.child.get(), PORT_WAIT_SECS) || is_aborted())
        return;
    _core.record_core(_generation);
    _broadcast(VpnState::CONNECTED,
               QStringLiteral("已连接 ✓  —  ") + _setup.node.to_display_name());
}

void ConnectWorker::_replace()
{
    const std::optional<xray::CoreFiles> files = _prepare();
    if (!files)
        return;
    const QString xray_bin = _find_xray_binary();
    if (xray_bin.isEmpty()) {
        _broadcast(VpnState::ERROR, QStringLiteral("未找到 xray 可执行文件"));
        return;
    }
    // Stops the core it replaces first, here rather than on the GUI thread.
    const TunnelCore::XrayStart started = _core._start_xray(
        _generation, xray_bin, files->config_path, files->asset_dir, TunnelCore::EarlierLogs::Kept);
    if (!_check_started(started))
        return;
    if (!_wait_until_listening(started.child.get(), PORT_WAIT_SECS) || is_aborted())
        return;
    _core.record_core(_generation);
    _broadcast(VpnState::CONNECTED,
               QStringLiteral("已连接 ✓  —  ") + _setup.node.to_display_name());
}

bool ConnectWorker::_check_started(const TunnelCore::XrayStart &started)
{
    if (started.busy_port != 0) {
        _refuse_taken_port(started.busy_port);
        return false;
    }
    if (!started.child || is_aborted()) {
        _broadcast(VpnState::ERROR, START_FAILED);
        return false;
    }
    return true;
}

void ConnectWorker::_refuse_taken_port(int port)
{
    if (_kind != Kind::Connect)
        Q_EMIT port_taken(port_busy_message(port));
    else
        _broadcast(VpnState::ERROR, port_busy_message(port));
}

bool ConnectWorker::_wait_until_listening(const XrayProcess *child, int timeout_secs)
{
    int taken = 0;
    switch (_wait_for_port(LOCALHOST, xray::SOCKS5_PORT, timeout_secs, child, &taken)) {
    case PortWait::Ready:
        return true;
    case PortWait::Aborted:
        break;
    case PortWait::Taken:
        _refuse_taken_port(taken);
        break;
    case PortWait::ChildExited:
        _broadcast(VpnState::ERROR, START_FAILED);
        break;
    case PortWait::TimedOut:
        _broadcast(
            VpnState::ERROR,
            QStringLiteral("SOCKS5 端口 %1 %2秒内未就绪").arg(xray::SOCKS5_PORT).arg(timeout_secs));
        break;
    }
    _core._stop_xray_of(_generation);
    return false;
}

void ConnectWorker::_broadcast(VpnState state, const QString &msg)
{
    // Called from run(), so the signal is emitted on the worker thread; with Qt's default
    // connection type, receivers living in another thread get it through their event loop.
    Q_EMIT state_changed(state, msg);
}

QString ConnectWorker::_resolve_ip(const QString &host)
{
    // A host that already looks like an IPv4 address skips the lookup. The pattern is built once
    // and shared by later calls.
    static const QRegularExpression dotted_quad(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));
    if (dotted_quad.match(host).hasMatch())
        return host;
    const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    // Reached when the lookup fails or yields only IPv6 addresses; the host then goes into the
    // configuration as it was given.
    return host;
}

QString ConnectWorker::_find_xray_binary()
{
    const std::optional<xray::XrayHit> hit = xray::find_xray(xray::search_on_this_system());
    if (!hit)
        return {};
    const QString path = QDir::toNativeSeparators(hit->path);
    qCInfo(lcVpn).noquote() << (hit->from_path ? QStringLiteral("Found xray in PATH: ")
                                               : QStringLiteral("Found xray: ")) +
                                   path;
    return path;
}

ConnectWorker::PortWait ConnectWorker::_wait_for_port(const QString &host, int port,
                                                      int timeout_secs, const XrayProcess *child,
                                                      int *taken) const
{
    const QDeadlineTimer deadline(qint64(timeout_secs) * 1000);
    const QDeadlineTimer fast_phase(FAST_PROBES_FOR_MS);
    int attempts = 0;
    while (!deadline.hasExpired()) {
        ++attempts;
        // Looked at before the port answers: a stranger that took one is never waited for.
        const Listener listener = listener_of_ports(child, taken);
        if (listener == Listener::Stranger) {
            qCWarning(lcVpn).noquote()
                << QStringLiteral("Port 127.0.0.1:%1 is served by another program, not by xray")
                       .arg(taken ? *taken : port);
            return PortWait::Taken;
        }
        if (listener == Listener::Child && port_accepts(host, port)) {
            qCInfo(lcVpn).noquote() << QStringLiteral("Port %1:%2 ready after %3 attempts")
                                           .arg(host)
                                           .arg(port)
                                           .arg(attempts);
            return PortWait::Ready;
        }
        const int pause = fast_phase.hasExpired() ? PROBE_PAUSE_MS : FAST_PROBE_PAUSE_MS;
        bool exited = false;
        if (child)
            exited = child->wait_for_exit(pause);
        else
            QThread::msleep(unsigned(pause));
        if (is_aborted())
            return PortWait::Aborted;
        if (exited)
            return PortWait::ChildExited;
    }
    qCWarning(lcVpn).noquote() << QStringLiteral("Port %1:%2 NOT ready after %3 attempts")
                                      .arg(host)
                                      .arg(port)
                                      .arg(attempts);
    return PortWait::TimedOut;
}
