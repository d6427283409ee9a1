#pragma once

#include <QDeadlineTimer>

#include <functional>

// The application's threads that are inside a network call right now: service calls and QR
// image downloads. The end of the application stops them all at once and waits for them (see
// app::finish), since Qt's network and TLS stack must not be torn down under one of them.
class NetworkThreads
{
public:
    // Counts the calling thread as running for the life of the scope; `abort` stops its call
    // from any thread.
    class Scope
    {
    public:
        explicit Scope(std::function<void()> abort);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        friend class NetworkThreads;
        const std::function<void()> _abort;
    };

    static int running();
    // Stops every running call, and every call that starts from now on.
    static void abort_all();
    // Waits until the deadline for none to run; false when one still does.
    static bool wait_until_idle(QDeadlineTimer deadline);
};
