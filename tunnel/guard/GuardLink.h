#pragma once

#include "tunnel/guard/GuardChannel.h"
#include "tunnel/guard/ProxyGuard.h"

#include <mutex>
#include <optional>

// The application's side of the guard (see ProxyGuard). The guard is started the first time
// there is something to guard and then kept for the life of the application; one that has
// gone away is started again with everything it must know. Safe to call from any thread.
class GuardLink
{
public:
    // `program`: see app_location::guard_program(). With an empty one no guard is started
    // (only the start-up repair is left then).
    explicit GuardLink(const QString &program);

    void set_proxy(const std::optional<system_proxy::ProxySnapshot> &kept);
    void set_core(const std::optional<ProxyGuard::Core> &core);
    // Forgets the core only when it is that process: a newer one may be recorded already.
    void forget_core(qint64 pid);

    // The running guard's process id, 0 when none was started.
    qint64 guard_pid() const;

private:
    void send(const std::string &message);
    bool start_guard();
    std::string whole_state() const;

    const QString _program;
    mutable std::mutex _mutex; // guards every member below
    GuardChannel _channel;
    std::optional<system_proxy::ProxySnapshot> _proxy;
    std::optional<ProxyGuard::Core> _core;
    bool _start_failed = false;
};
