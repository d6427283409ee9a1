#include "ui/workers/WorkerTracker.h"

#include <QDeadlineTimer>

WorkerTracker::WorkerTracker(QObject *owner) : _owner(owner) {}

WorkerTracker::~WorkerTracker()
{
    // The owner goes (at the latest when the application quits): its calls are stopped and
    // waited for, so that none is left inside the network stack while Qt shuts down.
    for (Worker *worker : std::as_const(_workers)) {
        QObject::disconnect(worker, nullptr, _owner, nullptr);
        worker->abort();
    }
    const QDeadlineTimer deadline(STOP_WAIT_MS);
    for (Worker *worker : std::as_const(_workers)) {
        if (worker->wait(deadline))
            delete worker;
        // One that cannot be stopped (a system call that ignores the abort) is left running;
        // the application then ends without tearing Qt down under it (see app::finish).
    }
}

Worker *WorkerTracker::_track_worker(Worker *worker)
{
    _workers.append(worker);
    // Queued after the result signals, so the handlers have run before the worker goes away.
    QObject::connect(worker, &QThread::finished, _owner, [this, worker] { _release(worker); });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    return worker;
}

Worker *WorkerTracker::start(Worker::Task task)
{
    return start(std::move(task), nullptr, nullptr);
}

void WorkerTracker::delete_owner_when_idle()
{
    _delete_owner_when_idle = true;
    if (_workers.isEmpty())
        _owner->deleteLater();
}

void WorkerTracker::_release(Worker *worker)
{
    _workers.removeOne(worker);
    if (_delete_owner_when_idle && _workers.isEmpty())
        _owner->deleteLater();
}
