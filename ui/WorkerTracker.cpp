/*
 * Keeps the list of an owner's unfinished workers, so that the owner can be deleted once the last
 * one is done. Each tracked worker deletes itself after its thread ends.
 */
#include "ui/WorkerTracker.h"

WorkerTracker::WorkerTracker(QObject *owner) : _owner(owner) {}

WorkerTracker::~WorkerTracker()
{
    // Cuts the worker off from the owner, as the lambda that calls `_release` holds this tracker;
    // the worker's own deleteLater connection stays.
    for (Worker *worker : std::as_const(_workers))
        QObject::disconnect(worker, nullptr, _owner, nullptr);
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
    // With no worker left to trigger `_release`, the deletion is scheduled here.
    if (_workers.isEmpty())
        _owner->deleteLater();
}

void WorkerTracker::_release(Worker *worker)
{
    _workers.removeOne(worker);
    if (_delete_owner_when_idle && _workers.isEmpty())
        _owner->deleteLater();
}
