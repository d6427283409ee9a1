#pragma once

// The application's threads that are inside a network call right now: service calls and QR
// image downloads. The end of the application waits for them (see app::finish), since Qt's
// network and TLS stack must not be torn down under one of them.
class NetworkThreads
{
public:
    // Counts the calling thread as running for the life of the scope.
    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

    static int running();
    // Waits at most msecs for none to run; false when one still does.
    static bool wait_until_idle(int msecs);
};
