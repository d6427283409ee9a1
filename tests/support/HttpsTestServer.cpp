/*
 * Runs an HTTPS server on a background thread and sends every request of the registered methods
 * through dispatch(), which records it and then runs the handler for its method and path. Tests
 * change routes and read records while requests come in, so one mutex guards both. The port is
 * bound before the thread starts, so base_url() is usable as soon as the constructor returns.
 */
#include "support/HttpsTestServer.h"

#include <stdexcept>

std::string RecordedRequest::header(const std::string &name) const
{
    // A missing header and an empty one both give an empty string; has_header() tells them apart.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

HttpsTestServer::HttpsTestServer(const QString &cert_file, const QString &key_file)
    : _server(cert_file.toLocal8Bit().constData(), key_file.toLocal8Bit().constData())
{
    if (!_server.is_valid())
        throw std::runtime_error("the test server cannot load its certificate");
    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        dispatch(request, response);
    };
    _server.Get(".*", handler);
    _server.Post(".*", handler);
    _server.Patch(".*", handler);
    _server.Put(".*", handler);
    _server.Delete(".*", handler);
    _port = _server.bind_to_any_port("127.0.0.1");
    if (_port <= 0)
        throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
}

HttpsTestServer::~HttpsTestServer()
{
    // Set before stop(): a handler that polls stopping() has to end before the thread can be
    // joined.
    _stopping = true;
    _server.stop();
    _thread.join();
}

QString HttpsTestServer::base_url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(_port);
}

void HttpsTestServer::route(const std::string &method, const std::string &path, Handler handler)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // A second route for the same method and path replaces the first.
    _routes[{method, path}] = std::move(handler);
}

void HttpsTestServer::reply(const std::string &method, const std::string &path, int status,
                            std::string body, std::string content_type)
{
    route(method, path,
          [status, body = std::move(body), content_type = std::move(content_type)](
              const httplib::Request &, httplib::Response &response) {
              response.status = status;
              response.set_content(body, content_type.c_str());
          });
}

void HttpsTestServer::clear_routes()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _routes.clear();
}

std::vector<RecordedRequest> HttpsTestServer::requests() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy made under the lock, so the caller can go through it while new requests are
    // being recorded.
    return _requests;
}

void HttpsTestServer::clear_requests()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _requests.clear();
}

void HttpsTestServer::dispatch(const httplib::Request &request, httplib::Response &response)
{
    // Copied out under the lock but called after its release: a handler may sleep for seconds, and
    // would otherwise block requests(), route() and every other call.
    Handler handler;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Recorded before the lookup, so requests that end in 404 are kept too. The record holds
        // the target with its query; the lookup uses the path alone.
        _requests.push_back(
            {request.method, request.target, request.headers, request.body, request.remote_port});
        const auto it = _routes.find({request.method, request.path});
        if (it != _routes.end())
            handler = it->second;
    }
    if (handler) {
        handler(request, response);
        return;
    }
    response.status = 404;
    response.set_content("no route for " + request.method + " " + request.path, "text/plain");
}
