#include "ui/workers/NetworkThreads.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

namespace {

std::atomic_int running_threads{0};

} // namespace

NetworkThreads::Scope::Scope()
{
    ++running_threads;
}

NetworkThreads::Scope::~Scope()
{
    --running_threads;
}

int NetworkThreads::running()
{
    return running_threads.load();
}

bool NetworkThreads::wait_until_idle(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (running() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}
