#pragma once

#include "support/HttpsTestServer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Holds a test server's answers until the test lets them go: a route made by hold() (or one
// that calls wait()) answers only once the gate lets it through, or the server stops. Requests
// go through in the order they arrive: open() lets every one go, now and later; let_one_through()
// the next one only; close() holds those that arrive from now on. The gate opens when it goes
// away, and what its routes hold outlives it, so a route never waits on a test that has ended.
class AnswerGate
{
public:
    // A route's answer that also takes its request's place in the order of arrival, from 0.
    using NumberedHandler =
        std::function<void(std::size_t arrival, const httplib::Request &, httplib::Response &)>;

    explicit AnswerGate(const HttpsTestServer &server);
    ~AnswerGate();
    AnswerGate(const AnswerGate &) = delete;
    AnswerGate &operator=(const AnswerGate &) = delete;

    void open();
    void close();
    void let_one_through();
    // Whether a request arriving now would go through at once (for a route that does something
    // else while it waits).
    bool is_open() const;
    // How many requests have come to the gate so far.
    std::size_t arrived() const;

    // Called by a route (on the server's thread): returns once this request may be answered,
    // with its place in the order of arrival.
    std::size_t wait() const;
    // A route that waits at the gate, then answers as `handler` does.
    HttpsTestServer::Handler hold(HttpsTestServer::Handler handler) const;
    // A route that waits at the gate, then answers `status` with `body` of `content_type`.
    HttpsTestServer::Handler hold(int status, std::string body,
                                  std::string content_type = "application/json") const;
    HttpsTestServer::Handler hold_numbered(NumberedHandler handler) const;

private:
    struct State;
    std::shared_ptr<State> _state;
};
