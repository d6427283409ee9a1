#pragma once

#include "support/LoopbackListener.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A minimal HTTP proxy for tests: it answers CONNECT requests by tunnelling to 127.0.0.1 only,
// and remembers every target it was asked for. It listens on a free port of 127.0.0.1.
class ConnectProxy
{
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy &) = delete;
    ConnectProxy &operator=(const ConnectProxy &) = delete;

    int port() const { return _listener.port(); }
    std::vector<std::string> targets() const;

private:
    void serve();
    void handle(int client);
    void relay(int client, int upstream) const;

    LoopbackListener _listener;
    int _stop_pipe[2] = {-1, -1};
    std::thread _thread;
    mutable std::mutex _mutex;
    std::vector<std::string> _targets;
    std::vector<std::thread> _connections;
};
