#pragma once

#include "support/LoopbackListener.h"

#include <QString>

#include <atomic>
#include <thread>

// A TCP listener on 127.0.0.1 (a free port) that resets every connection as soon as it is
// accepted, as a failing load balancer or a dropped NAT entry does.
class ResettingServer
{
public:
    ResettingServer();
    ~ResettingServer();
    ResettingServer(const ResettingServer &) = delete;
    ResettingServer &operator=(const ResettingServer &) = delete;

    // "https://127.0.0.1:PORT"
    QString base_url() const;
    int connections() const { return _connections.load(); }

private:
    void run();

    LoopbackListener _listener;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _connections{0};
    std::thread _thread;
};
