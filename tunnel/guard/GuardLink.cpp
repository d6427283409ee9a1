#include "tunnel/guard/GuardLink.h"

#include "tunnel/VpnLog.h"

namespace {

// A guard that ends this soon after its start, more than MAX_QUICK_ENDS times in a row, is
// not started again.
constexpr std::chrono::seconds QUICK_END{5};
// The first three quick ends in a row still lead to a restart; the fourth gives up, as 4 > 3.
constexpr int MAX_QUICK_ENDS = 3;

} // namespace

GuardLink::GuardLink(const QString &program) : _program(program) {}

GuardLink::~GuardLink()
{
    {
        // The lock is released again before join(), because the watcher needs it to get out of its
        // loop.
        const std::lock_guard<std::mutex> lock(_mutex);
        _ending = true;
    }
    _end_watch.wake();
    if (_watcher.joinable())
        _watcher.join();
}

void GuardLink::set_proxy(const std::optional<system_proxy::ProxySnapshot> &kept)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _proxy = kept;
    send(ProxyGuard::proxy_message(kept));
}

void GuardLink::set_core(const std::optional<ProxyGuard::Core> &core, ProxyGuard::CoreKind kind)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    slot(kind) = core;
    send(ProxyGuard::core_message(core, kind));
}

void GuardLink::forget_core(qint64 pid, ProxyGuard::CoreKind kind)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    std::optional<ProxyGuard::Core> &core = slot(kind);
    if (!core || core->pid != pid)
        return;
    core.reset();
    send(ProxyGuard::core_message(std::nullopt, kind));
}

std::optional<ProxyGuard::Core> &GuardLink::slot(ProxyGuard::CoreKind kind)
{
    return kind == ProxyGuard::CoreKind::Probe ? _probe_core : _core;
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
    restart_guard();
}

void GuardLink::restart_guard()
{
    _channel.close();
    if ((_proxy || _core || _probe_core) && start_guard() && !_channel.write(whole_state()))
        _channel.close();
    // The watcher follows the new guard.
    if (_watcher.joinable())
        _end_watch.wake();
    else if (_channel.is_open())
        _watcher = std::thread(&GuardLink::watch_guards, this);
}

void GuardLink::replace_ended_guard()
{
    // A guard that dies as soon as it starts would otherwise be started again without end.
    _quick_ends =
        std::chrono::steady_clock::now() - _guard_started < QUICK_END ? _quick_ends + 1 : 0;
    if (_quick_ends > MAX_QUICK_ENDS) {
        // Nothing resets this flag, so later messages do not start a guard either.
        _start_failed = true;
        _channel.close();
        qCWarning(lcVpn, "The proxy guard keeps ending at once: it is not started again");
        return;
    }
    qCWarning(lcVpn).noquote() << QStringLiteral("The proxy guard pid=%1 has ended: starting a "
                                                 "new one")
                                      .arg(_channel.pid());
    restart_guard();
}

void GuardLink::watch_guards()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_ending) {
        const qint64 pid = _channel.pid();
        // Fetched under the lock, as the channel may be closed or replaced during the wait. The
        // handle is a separate copy, which wait() closes.
        const qintptr end_signal = _channel.end_signal();
        lock.unlock();
        const bool ended = _end_watch.wait(end_signal) == GuardEndWatch::Result::Ended;
        lock.lock();
        // Another thread may have replaced the guard while the lock was free. Comparing the pid
        // keeps a newer guard from being replaced for the end of an older one.
        if (ended && !_ending && pid != 0 && _channel.pid() == pid)
            replace_ended_guard();
    }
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
    if (_channel.start(_program, &error)) {
        _guard_started = std::chrono::steady_clock::now();
        return true;
    }
    // Said once: every later connection would fail the same way.
    _start_failed = true;
    qCWarning(lcVpn).noquote() << QStringLiteral("Cannot start the proxy guard ") + _program +
                                      QStringLiteral(": ") + error;
    return false;
}

std::string GuardLink::whole_state() const
{
    return ProxyGuard::proxy_message(_proxy) + ProxyGuard::core_message(_core) +
           ProxyGuard::core_message(_probe_core, ProxyGuard::CoreKind::Probe);
}
