/*
 * Runs a task on its own thread and turns its ApiResult, or an exception it throws, into a signal;
 * exceptions get code -1. abort() acts through the cancel object that run() installs around the
 * task.
 */
#include "ui/workers/Worker.h"

#include "ui/workers/NetworkThreads.h"

#include <exception>

namespace {

// Qt 5 needs the run-time registration for queued arguments; Qt 6 accepts it as well.
void register_types_once()
{
    static const int json_type = qRegisterMetaType<Json>("Json");
    Q_UNUSED(json_type);
}

} // namespace

Worker::Worker(Task task, QObject *parent) : QThread(parent), _task(std::move(task))
{
    register_types_once();
}

Worker::~Worker()
{
    quit();
    wait();
}

void Worker::abort()
{
    _cancel.cancel();
}

void Worker::run()
{
    // Declared before the CancelScope and so destroyed after it: the thread counts as running
    // until that scope is gone. Once closing has begun, this constructor calls abort() before the
    // task starts.
    const NetworkThreads::Scope running([this] { abort(); });
    const api::CancelScope scope(_cancel);
    try {
        const ApiResult result = _task();
        if (const auto *ok = std::get_if<ApiSuccess>(&result)) {
            Q_EMIT success(ok->data);
        } else {
            const auto &failure = std::get<ApiError>(result);
            Q_EMIT error(failure.code, failure.message);
        }
    } catch (const std::exception &e) {
        Q_EMIT error(-1, QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT error(-1, QStringLiteral("unknown error"));
    }
}
