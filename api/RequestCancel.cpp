#include "api/RequestCancel.h"

#include <QNetworkReply>

namespace api {
namespace {

thread_local RequestCancel *current_cancel = nullptr;

} // namespace

void RequestCancel::cancel()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _cancelled = true;
    // Queued to the reply's own thread, where its event loop is waiting for it. The reply is
    // alive: detach() takes the same lock before it goes.
    if (_reply)
        QMetaObject::invokeMethod(_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

bool RequestCancel::is_cancelled() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _cancelled;
}

RequestCancel *RequestCancel::current()
{
    return current_cancel;
}

bool RequestCancel::attach(QNetworkReply *reply)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    if (_cancelled)
        return false;
    _reply = reply;
    return true;
}

void RequestCancel::detach()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _reply = nullptr;
}

CancelScope::CancelScope(RequestCancel &cancel) : _previous(current_cancel)
{
    current_cancel = &cancel;
}

CancelScope::~CancelScope()
{
    current_cancel = _previous;
}

} // namespace api
