#pragma once

// A TCP socket listening on 127.0.0.1 at a free port, for fixtures that serve plain sockets on
// a thread of their own. Closed when the object goes away.
class LoopbackListener
{
public:
    // Throws std::runtime_error when it cannot listen.
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    int fd() const { return _fd; }
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};
