#pragma once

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

    int port() const { return _port; }
    std::vector<std::string> targets() const;

private:
    void serve();
    void handle(int client);
    void relay(int client, int upstream) const;

    int _listener = -1;
    int _stop_pipe[2] = {-1, -1};
    int _port = -1;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::vector<std::string> _targets;
    std::vector<std::thread> _connections;
};
