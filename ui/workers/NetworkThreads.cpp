/*
 * Keeps a registry of live Scope objects under one mutex. A call holds its Scope while it runs,
 * abort_all() goes through the registry and wait_until_idle() polls its size. Abort first, then
 * wait, since waiting stops nothing by itself.
 */
#include "ui/workers/NetworkThreads.h"

#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex scopes_mutex;
std::vector<const NetworkThreads::Scope *> scopes; // guarded by scopes_mutex
bool closing = false;                              // guarded by scopes_mutex

} // namespace

NetworkThreads::Scope::Scope(std::function<void()> abort) : _abort(std::move(abort))
{
    const std::lock_guard<std::mutex> lock(scopes_mutex);
    scopes.push_back(this);
    // closing never goes back to false, so a call that begins after abort_all() is aborted here.
    if (closing)
        _abort();
}

NetworkThreads::Scope::~Scope()
{
    const std::lock_guard<std::mutex> lock(scopes_mutex);
    scopes.erase(std::find(scopes.begin(), scopes.end(), this));
}

int NetworkThreads::running()
{
    const std::lock_guard<std::mutex> lock(scopes_mutex);
    return int(scopes.size());
}

void NetworkThreads::abort_all()
{
    const std::lock_guard<std::mutex> lock(scopes_mutex);
    closing = true;
    // The callbacks run with the mutex held, so one that creates or destroys a Scope would
    // deadlock.
    for (const Scope *scope : scopes)
        scope->_abort();
}

bool NetworkThreads::wait_until_idle(QDeadlineTimer deadline)
{
    while (running() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}
