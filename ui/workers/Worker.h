#pragma once

#include "api/ApiResult.h"
#include "api/RequestCancel.h"

#include <QThread>
#include <functional>

// Runs one service call on a thread of its own and reports its result once, as `success` or
// `error`. Receivers living on the GUI thread get both signals queued, before `finished`.
class Worker : public QThread
{
    Q_OBJECT
public:
    using Task = std::function<ApiResult()>;

    explicit Worker(Task task, QObject *parent = nullptr);
    // Waits for a running call to return; never destroys a thread that still runs.
    ~Worker() override;

    // Any thread: the running service call ends at once with an error, and any later call of
    // the task fails without being sent.
    void abort();

Q_SIGNALS:
    void success(const Json &data);
    void error(int code, const QString &message);

protected:
    void run() override;

private:
    Task _task;
    api::RequestCancel _cancel;
};
