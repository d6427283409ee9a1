#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace api {

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// The limit on a whole call, however steadily its answer arrives.
inline constexpr int CALL_LIMIT_MS = 3 * 60 * 1000;
// The longest answer read; the service's largest (the node list) is far below it.
inline constexpr qint64 MAX_ANSWER_BYTES = 32 * 1024 * 1024;

// An HTTP answer: the status and the body as UTF-8 text. A transport failure (no connection,
// time-out, TLS failure, malformed URL) has the status -1 and its description as the body.
struct HttpReply
{
    int status = -1;
    QByteArray body;
};

// Blocking HTTPS requests for the calling thread: each request drives a network manager of its
// own with a local event loop, so it may run on any thread. The server certificate is always
// verified, redirects are never followed, and the system's proxy configuration is used. The
// time-out limits silence: a request fails when nothing has been sent or received for that
// long; the call limit bounds the whole request, and an answer longer than MAX_ANSWER_BYTES (or
// the limit set) is not read. A RequestCancel of the calling thread (see CancelScope) aborts it.
class HttpTransport
{
public:
    explicit HttpTransport(int timeout_ms, int call_limit_ms = CALL_LIMIT_MS);

    // Answers longer than this are not read (MAX_ANSWER_BYTES unless set).
    void set_max_answer_bytes(qint64 bytes) { _max_answer_bytes = bytes; }
    // Every request goes through `proxy` instead of the one the system names (NoProxy: direct).
    void set_proxy(const QNetworkProxy &proxy) { _proxy = proxy; }

    HttpReply get(const QString &url, const HttpHeaders &headers) const;
    HttpReply post(const QString &url, const HttpHeaders &headers, const QByteArray &body) const;
    HttpReply patch(const QString &url, const HttpHeaders &headers) const;

    // The system's CAs plus the one in TARVELO_CA_FILE; nothing when that file holds no
    // certificate.
    static std::optional<QSslConfiguration> ssl_configuration();

private:
    enum class Verb
    {
        Get,
        Post,
        Patch
    };

    HttpReply send(Verb verb, const QString &url, const HttpHeaders &headers,
                   const QByteArray &body) const;

    int _timeout_ms;
    int _call_limit_ms;
    qint64 _max_answer_bytes = MAX_ANSWER_BYTES;
    std::optional<QNetworkProxy> _proxy;
};

} // namespace api
