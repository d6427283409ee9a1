#pragma once

#include <QString>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One request as the server received it.
struct RecordedRequest
{
    std::string method;
    std::string target; // path and query exactly as sent
    httplib::Headers headers;
    std::string body;
    int remote_port = 0; // the client's port: requests on one connection share it

    bool has_header(const std::string &name) const { return headers.count(name) > 0; }
    std::string header(const std::string &name) const;
};

// A scriptable HTTPS server on 127.0.0.1 (a free port), run on a thread of its own. Tests give
// it an answer per method and path, and read back every request it received. Paths without a
// route get 404.
class HttpsTestServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    HttpsTestServer(const QString &cert_file, const QString &key_file);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer &) = delete;
    HttpsTestServer &operator=(const HttpsTestServer &) = delete;

    QString base_url() const;

    // `path` is matched without the query.
    void route(const std::string &method, const std::string &path, Handler handler);
    void reply(const std::string &method, const std::string &path, int status, std::string body,
               std::string content_type = "application/json");
    void clear_routes();

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // Set while the server shuts down; long-running handlers poll it to end early.
    bool stopping() const { return _stopping.load(); }

private:
    void dispatch(const httplib::Request &request, httplib::Response &response);

    httplib::SSLServer _server;
    int _port = -1;
    std::thread _thread;
    std::atomic<bool> _stopping{false};
    mutable std::mutex _mutex;
    std::map<std::pair<std::string, std::string>, Handler> _routes;
    std::vector<RecordedRequest> _requests;
};
