#pragma once

#include "ui/workers/Worker.h"

#include <QList>
#include <QObject>
#include <cstddef>
#include <type_traits>
#include <utility>

// The list of live workers that a window, page or dialog keeps. Each tracked worker deletes
// itself once it has finished and its result has been delivered; the list only tells the owner
// which of its calls are still running. Result handlers run on the owner's (GUI) thread with
// the owner as their context, so they never outlive it.
//
// Typical use inside an owner that holds `WorkerTracker _workers{this};`:
//     _workers.start([] { return api::get_me(); },
//                    [this](const Json &me) { ... }, [this](int code, const QString &msg) { ... });
class WorkerTracker
{
public:
    // How long the tracker's end waits for the calls it stopped.
    static constexpr int STOP_WAIT_MS = 1000;

    explicit WorkerTracker(QObject *owner);
    // Stops the running workers' calls and waits for them (at most STOP_WAIT_MS); their results
    // are dropped.
    ~WorkerTracker();

    WorkerTracker(const WorkerTracker &) = delete;
    WorkerTracker &operator=(const WorkerTracker &) = delete;

    // Registers a worker that has not been started yet and returns it.
    Worker *_track_worker(Worker *worker);

    // Creates, tracks and starts a worker for `task`; either handler may be `nullptr`.
    template <typename OnSuccess, typename OnError>
    Worker *start(Worker::Task task, OnSuccess &&on_success, OnError &&on_error);
    // Fire and forget: the result is ignored.
    Worker *start(Worker::Task task);

    const QList<Worker *> &workers() const { return _workers; }
    bool is_idle() const { return _workers.isEmpty(); }

    // Deletes the owner as soon as no tracked worker runs (right away when none does), so that
    // a dialog closed during a call still handles that call's result.
    void delete_owner_when_idle();

private:
    void _release(Worker *worker);

    QObject *const _owner;
    QList<Worker *> _workers;
    bool _delete_owner_when_idle = false;
};

namespace worker_detail {

template <typename Handler>
constexpr bool is_null_handler = std::is_same_v<std::decay_t<Handler>, std::nullptr_t>;

template <typename Signal, typename Handler>
void connect_handler(Worker *worker, Signal signal, QObject *context, Handler &&handler)
{
    if constexpr (!is_null_handler<Handler>)
        QObject::connect(worker, signal, context, std::forward<Handler>(handler));
}

} // namespace worker_detail

template <typename OnSuccess, typename OnError>
Worker *WorkerTracker::start(Worker::Task task, OnSuccess &&on_success, OnError &&on_error)
{
    Worker *worker = _track_worker(new Worker(std::move(task)));
    worker_detail::connect_handler(worker, &Worker::success, _owner,
                                   std::forward<OnSuccess>(on_success));
    worker_detail::connect_handler(worker, &Worker::error, _owner, std::forward<OnError>(on_error));
    worker->start();
    return worker;
}
