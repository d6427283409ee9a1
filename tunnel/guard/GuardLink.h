#pragma once

#include "tunnel/guard/GuardChannel.h"
#include "tunnel/guard/GuardEndWatch.h"
#include "tunnel/guard/ProxyGuard.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

// The application's side of the guard (see ProxyGuard). The guard is started the first time
// there is something to guard and then kept for the life of the application; one that has
// gone away (noticed when it happens, by a thread of the link's own) is started again with
// everything it must know. Safe to call from any thread.
class GuardLink
{
public:
    // `program`: see app_location::guard_program(). With an empty one no guard is started
    // (only the start-up repair is left then).
    explicit GuardLink(const QString &program);
    // Closes the pipe: the guard then does what the last messages asked and exits.
    ~GuardLink();
    GuardLink(const GuardLink &) = delete;
    GuardLink &operator=(const GuardLink &) = delete;

    void set_proxy(const std::optional<system_proxy::ProxySnapshot> &kept);
    void set_core(const std::optional<ProxyGuard::Core> &core,
                  ProxyGuard::CoreKind kind = ProxyGuard::CoreKind::Tunnel);
    // Forgets the core only when it is that process: a newer one may be recorded already.
    void forget_core(qint64 pid, ProxyGuard::CoreKind kind = ProxyGuard::CoreKind::Tunnel);

    // The running guard's process id, 0 when none was started.
    qint64 guard_pid() const;

private:
    void send(const std::string &message);
    // Replaces a guard that is gone by a new one told the whole state.
    void restart_guard();
    bool start_guard();
    std::string whole_state() const;
    std::optional<ProxyGuard::Core> &slot(ProxyGuard::CoreKind kind);
    void watch_guards();
    void replace_ended_guard();

    const QString _program;
    mutable std::mutex _mutex; // guards every member below
    GuardChannel _channel;
    std::optional<system_proxy::ProxySnapshot> _proxy;
    std::optional<ProxyGuard::Core> _core;
    std::optional<ProxyGuard::Core> _probe_core;
    bool _start_failed = false;
    bool _ending = false;
    std::chrono::steady_clock::time_point _guard_started;
    int _quick_ends = 0;
    GuardEndWatch _end_watch;
    std::thread _watcher; // started with the first guard
};
