#pragma once

#include "ui/workers/WorkerTracker.h"

#include <QDialog>
#include <QPointer>

#include <utility>

// A dialog whose service calls may finish after it has been closed. Whoever ran it calls
// `release()` once `exec()` has returned; the dialog then deletes itself as soon as none of its
// calls runs and none of its own nested pop-ups is open, so late results still reach a live
// object and a pop-up shown by a late result is never torn down under the user.
class WorkerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit WorkerDialog(QWidget *parent = nullptr);

    void release();
    bool has_running_calls() const { return !_workers.is_idle(); }

protected:
    // Runs `task` on a tracked worker; the handlers run on the GUI thread with this dialog as
    // their context.
    template <typename OnSuccess, typename OnError>
    Worker *start_call(Worker::Task task, OnSuccess &&on_success, OnError &&on_error);

    // Runs a blocking pop-up call (`show_message`, `show_confirm`, a dialog's `exec()`) while
    // keeping this dialog alive. Returns false when this dialog was destroyed meanwhile (its
    // owner went away); the caller must then return without touching any member.
    template <typename Blocking> bool run_nested(Blocking &&blocking);

    // Owner of pop-ups raised by results: this dialog while it is open, otherwise the window it
    // was opened over, so that a late notice is still centred on the application.
    QWidget *popup_owner();

private:
    void _delete_if_done();

    WorkerTracker _workers{this};
    int _nested = 0;
    bool _released = false;
};

template <typename OnSuccess, typename OnError>
Worker *WorkerDialog::start_call(Worker::Task task, OnSuccess &&on_success, OnError &&on_error)
{
    Worker *worker = _workers._track_worker(new Worker(std::move(task)));
    connect(worker, &Worker::success, this, std::forward<OnSuccess>(on_success));
    connect(worker, &Worker::error, this, std::forward<OnError>(on_error));
    // Connected after the tracker's own bookkeeping, so the worker has left the list by now.
    connect(worker, &QThread::finished, this, &WorkerDialog::_delete_if_done);
    worker->start();
    return worker;
}

template <typename Blocking> bool WorkerDialog::run_nested(Blocking &&blocking)
{
    const QPointer<WorkerDialog> self(this);
    ++_nested;
    std::forward<Blocking>(blocking)();
    if (!self)
        return false;
    --_nested;
    _delete_if_done();
    return true;
}
