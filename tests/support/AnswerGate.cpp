#include "support/AnswerGate.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

constexpr std::size_t ALL = std::numeric_limits<std::size_t>::max();
// How often a waiting route looks whether its server stops, which is not signalled.
constexpr std::chrono::milliseconds STOP_POLL{10};

} // namespace

struct AnswerGate::State
{
    explicit State(const HttpsTestServer &server) : server(server) {}

    std::size_t wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t ticket = arrived++;
        while (released <= ticket && !server.stopping())
            changed.wait_for(lock, STOP_POLL);
        return ticket;
    }

    const HttpsTestServer &server;
    std::mutex mutex;
    std::condition_variable changed;
    // The n-th request (from 0) goes through once `released` > n.
    std::size_t released = 0;
    std::size_t arrived = 0;
};

AnswerGate::AnswerGate(const HttpsTestServer &server) : _state(std::make_shared<State>(server)) {}

AnswerGate::~AnswerGate()
{
    open();
}

void AnswerGate::open()
{
    const std::lock_guard<std::mutex> lock(_state->mutex);
    _state->released = ALL;
    _state->changed.notify_all();
}

void AnswerGate::close()
{
    const std::lock_guard<std::mutex> lock(_state->mutex);
    // Those that came while it was open have gone through; those still held stay held.
    if (_state->released == ALL)
        _state->released = _state->arrived;
}

void AnswerGate::let_one_through()
{
    const std::lock_guard<std::mutex> lock(_state->mutex);
    if (_state->released != ALL)
        ++_state->released;
    _state->changed.notify_all();
}

bool AnswerGate::is_open() const
{
    const std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->released > _state->arrived;
}

std::size_t AnswerGate::arrived() const
{
    const std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->arrived;
}

std::size_t AnswerGate::wait() const
{
    return _state->wait();
}

HttpsTestServer::Handler AnswerGate::hold(HttpsTestServer::Handler handler) const
{
    return hold_numbered([handler = std::move(handler)](
                             std::size_t, const httplib::Request &request,
                             httplib::Response &response) { handler(request, response); });
}

HttpsTestServer::Handler AnswerGate::hold_numbered(NumberedHandler handler) const
{
    // The gate's state, not the gate: the route may still run when the test's gate is gone.
    return [state = _state, handler = std::move(handler)](const httplib::Request &request,
                                                          httplib::Response &response) {
        handler(state->wait(), request, response);
    };
}

HttpsTestServer::Handler AnswerGate::hold(int status, std::string body,
                                          std::string content_type) const
{
    return hold([status, body = std::move(body), content_type = std::move(content_type)](
                    const httplib::Request &, httplib::Response &response) {
        response.status = status;
        response.set_content(body, content_type.c_str());
    });
}
