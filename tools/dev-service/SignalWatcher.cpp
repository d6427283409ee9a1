/*
 * Blocks SIGINT and SIGTERM and collects them with sigwait() on one dedicated thread, which runs
 * the callback as ordinary code; the destructor ends that thread through the same wait.
 */
#include "SignalWatcher.h"

#include <pthread.h>

#include <cstdlib>

namespace devservice {

SignalWatcher::SignalWatcher(std::function<void()> on_signal) : _on_signal(std::move(on_signal))
{
    sigemptyset(&_signals);
    sigaddset(&_signals, SIGINT);
    sigaddset(&_signals, SIGTERM);
    // Must precede the thread's start: the new thread inherits this mask, and sigwait() needs its
    // signals blocked.
    pthread_sigmask(SIG_BLOCK, &_signals, nullptr);
    _thread = std::thread(&SignalWatcher::_run, this);
}

SignalWatcher::~SignalWatcher()
{
    _closing = true;
    pthread_kill(_thread.native_handle(), SIGTERM); // wakes sigwait; _closing makes it return
    _thread.join();
}

void SignalWatcher::_run()
{
    for (int received = 0;; ++received) {
        int signal = 0;
        if (sigwait(&_signals, &signal) != 0 || _closing)
            return;
        // Exits with 128 plus the signal number, so a second SIGINT (2) gives 130.
        if (received > 0)
            std::_Exit(128 + signal);
        _on_signal();
    }
}

} // namespace devservice
