#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace devservice {

// Turns SIGINT and SIGTERM into a call on a thread of its own, where any function may run
// (unlike in a signal handler). Create it before any other thread: the signals are blocked
// in the creating thread and in every thread started after it. A second signal ends the
// process at once, for a shutdown that hangs.
class SignalWatcher
{
public:
    explicit SignalWatcher(std::function<void()> on_signal);
    ~SignalWatcher();

    SignalWatcher(const SignalWatcher &) = delete;
    SignalWatcher &operator=(const SignalWatcher &) = delete;

private:
    void _run();

    sigset_t _signals;
    std::function<void()> _on_signal;
    std::atomic<bool> _closing{false};
    std::thread _thread;
};

} // namespace devservice
