#pragma once

#include <QPointer>

#include <mutex>

class QNetworkReply;

namespace api {

// Lets another thread stop the service calls of a thread that is blocked in them (a Worker
// when the application quits). A request made after cancel() fails at once.
class RequestCancel
{
public:
    // Any thread: aborts the running request, and every later one on the cancelled thread.
    void cancel();
    bool is_cancelled() const;

    // The calling thread's cancel, set by a CancelScope; null outside one.
    static RequestCancel *current();

    // The transport, on the thread that runs the request: the reply that cancel() aborts.
    // Returns false, attaching nothing, when already cancelled.
    bool attach(QNetworkReply *reply);
    void detach();

private:
    mutable std::mutex _mutex;
    bool _cancelled = false;
    QNetworkReply *_reply = nullptr; // lives on the requesting thread
};

// Makes `cancel` the current one of the calling thread for the life of the scope.
class CancelScope
{
public:
    explicit CancelScope(RequestCancel &cancel);
    ~CancelScope();
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;

private:
    RequestCancel *const _previous;
};

} // namespace api
