#pragma once

#include <QtGlobal>

// Waits for a guard to end, on a thread of the application's side that may be woken from any
// other. A guard only ends on its own when it dies (killed, or by the out-of-memory killer):
// the application then starts a new one at once instead of at its next message.
class GuardEndWatch
{
public:
    enum class Result
    {
        Ended,
        Woken
    };

    GuardEndWatch();
    ~GuardEndWatch();
    GuardEndWatch(const GuardEndWatch &) = delete;
    GuardEndWatch &operator=(const GuardEndWatch &) = delete;

    // Blocks until the guard behind `end_signal` (see GuardChannel::end_signal(); -1 for none)
    // has ended or wake() is called, then closes end_signal. A wake before the wait is kept.
    Result wait(qintptr end_signal);
    void wake();

private:
#if defined(Q_OS_WIN)
    void *_wake = nullptr; // HANDLE of an auto-reset event
#else
    int _wake[2] = {-1, -1};
#endif
};
