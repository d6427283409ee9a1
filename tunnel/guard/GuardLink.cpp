#include "tunnel/guard/GuardLink.h"

#include "tunnel/VpnLog.h"

GuardLink::GuardLink(const QString &program) : _program(program) {}

void GuardLink::set_proxy(const std::optional<system_proxy::ProxySnapshot> &kept)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _proxy = kept;
    send(ProxyGuard::proxy_message(kept));
}

void GuardLink::set_core(const std::optional<ProxyGuard::Core> &core)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _core = core;
    send(ProxyGuard::core_message(core));
}

void GuardLink::forget_core(qint64 pid)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    if (!_core || _core->pid != pid)
        return;
    _core.reset();
    send(ProxyGuard::core_message(std::nullopt));
}

qint64 GuardLink::guard_pid() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _channel.pid();
}

void GuardLink::send(const std::string &message)
{
    if (_channel.is_open() && _channel.write(message))
        return;
    // Not started yet, or gone: a new guard learns the whole state.
    _channel.close();
    if ((_proxy || _core) && start_guard() && !_channel.write(whole_state()))
        _channel.close();
}

bool GuardLink::start_guard()
{
    if (_start_failed)
        return false;
    if (_program.isEmpty()) {
        _start_failed = true;
        qCWarning(lcVpn, "The proxy guard is not installed: only the next start can repair a "
                         "proxy left by a crash");
        return false;
    }
    QString error;
    if (_channel.start(_program, &error))
        return true;
    // Said once: every later connection would fail the same way.
    _start_failed = true;
    qCWarning(lcVpn).noquote() << QStringLiteral("Cannot start the proxy guard ") + _program +
                                      QStringLiteral(": ") + error;
    return false;
}

std::string GuardLink::whole_state() const
{
    return ProxyGuard::proxy_message(_proxy) + ProxyGuard::core_message(_core);
}
