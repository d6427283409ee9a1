#include "api/HttpTransport.h"

#include "api/DeploymentSettings.h"
#include "api/RequestCancel.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <QTextCodec>
#endif

#include <memory>

namespace api {
namespace {

const QString CANCELLED = QStringLiteral("The call was cancelled: the application is closing");

HttpReply failure(const QString &description)
{
    return {-1, description.toUtf8()};
}

// A file that cannot be opened and one without a PEM certificate both give an empty list, which
// ssl_configuration reports as no configuration.
QList<QSslCertificate> extra_ca_certificates(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

// Errors that Qt derives from an HTTP status (4xx, 5xx) still come with a full answer; the
// rest mean the answer was not received whole.
bool is_transport_error(QNetworkReply::NetworkError error)
{
    // Values 1 to 199 are Qt's network and proxy errors, such as TimeoutError (4).
    // ContentNotFoundError is 203, so a 404 keeps its status and body.
    const int value = static_cast<int>(error);
    return (value > 0 && value < 200) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

QByteArray charset_of(const QByteArray &content_type)
{
    for (const QByteArray &parameter : content_type.split(';')) {
        // For example, the parameter Charset="GBK" yields gbk: the name matches in any case, and
        // quotes are dropped.
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            return trimmed.mid(8).replace('"', "").trimmed().toLower();
    }
    return {};
}

// The body as UTF-8: converted when the answer declares another, known charset.
QByteArray body_as_utf8(const QByteArray &body, const QByteArray &content_type)
{
    const QByteArray charset = charset_of(content_type);
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8")
        return body;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // A charset Qt does not know leaves the bytes as received instead of failing the call.
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return body;
    const QString text = decoder.decode(body);
    return text.toUtf8();
#else
    const QTextCodec *codec = QTextCodec::codecForName(charset);
    return codec ? codec->toUnicode(body).toUtf8() : body;
#endif
}

HttpReply read_reply(QNetworkReply &reply, QByteArray body)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived; with a transport error the body may be cut short,
    // so neither is passed on as an answer.
    if (!status.isValid() || is_transport_error(reply.error()))
        return failure(reply.errorString());
    return {status.toInt(), body_as_utf8(body, reply.rawHeader(QByteArrayLiteral("Content-Type")))};
}

// Takes the answer out of the reply as it arrives, so that it is held once, not also in the
// reply's buffer. False once it is longer than the limit.
class AnswerReader
{
public:
    AnswerReader(QNetworkReply &reply, qint64 limit) : _reply(reply), _limit(limit) {}

    bool announced_size_fits()
    {
        const QVariant length = _reply.header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return true;
        const qint64 size = length.toLongLong();
        if (size > _limit)
            return false;
        if (size > 0 && _body.isEmpty())
            _body.reserve(int(size));
        return true;
    }

    bool take_available()
    {
        const qint64 available = _reply.bytesAvailable();
        if (available <= 0)
            return true;
        if (_body.size() + available > _limit)
            return false;
        _body.append(_reply.read(available));
        return true;
    }

    QByteArray take_body() { return std::move(_body); }

private:
    QNetworkReply &_reply;
    const qint64 _limit;
    QByteArray _body;
};

} // namespace

HttpTransport::HttpTransport(int timeout_ms, int call_limit_ms)
    : _timeout_ms(timeout_ms), _call_limit_ms(call_limit_ms)
{}

HttpReply HttpTransport::get(const QString &url, const HttpHeaders &headers) const
{
    return send(Verb::Get, url, headers, {});
}

HttpReply HttpTransport::post(const QString &url, const HttpHeaders &headers,
                              const QByteArray &body) const
{
    return send(Verb::Post, url, headers, body);
}

HttpReply HttpTransport::patch(const QString &url, const HttpHeaders &headers) const
{
    return send(Verb::Patch, url, headers, {});
}

std::optional<QSslConfiguration> HttpTransport::ssl_configuration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString ca_file = settings::ca_file();
    if (ca_file.isEmpty())
        return configuration;
    const QList<QSslCertificate> extra = extra_ca_certificates(ca_file);
    // A configured file that yields nothing fails the request rather than quietly falling back to
    // the system's CAs.
    if (extra.isEmpty())
        return std::nullopt;
    // Giving any CA list turns off the lazy loading of the system's CAs, so pass them too.
    // Reading them takes a noticeable time, so once per process is enough.
    static const QList<QSslCertificate> system_cas = QSslConfiguration::systemCaCertificates();
    configuration.setCaCertificates(system_cas + extra);
    return configuration;
}

HttpReply HttpTransport::send(Verb verb, const QString &url, const HttpHeaders &headers,
                              const QByteArray &body) const
{
    RequestCancel *const cancel = RequestCancel::current();
    if (cancel && cancel->is_cancelled())
        return failure(CANCELLED);
    const QUrl target(url);
    if (!target.isValid() || target.host().isEmpty())
        return failure(QStringLiteral("Invalid service address: %1").arg(url));
    if (target.scheme() != QLatin1String("https"))
        return failure(QStringLiteral("The service address must use HTTPS: %1").arg(url));
    const std::optional<QSslConfiguration> ssl = ssl_configuration();
    if (!ssl)
        return failure(QStringLiteral("No certificate could be read from TARVELO_CA_FILE (%1)")
                           .arg(settings::ca_file()));

    QNetworkRequest request(target);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(*ssl);

    QNetworkAccessManager manager;
    if (_proxy) {
        manager.setProxy(*_proxy);
    } else {
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
        manager.setProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy)
                                           : proxies.first());
    }

    QNetworkReply *reply = nullptr;
    switch (verb) {
    case Verb::Get:
        reply = manager.get(request);
        break;
    case Verb::Post:
        reply = manager.post(request, body);
        break;
    case Verb::Patch:
        reply = manager.sendCustomRequest(request, QByteArrayLiteral("PATCH"), body);
        break;
    }
    const std::unique_ptr<QNetworkReply> owned(reply);
    if (cancel && !cancel->attach(reply))
        return failure(CANCELLED);

    // A limit on silence: an answer that keeps arriving, however slowly, is waited for; one
    // that stops is given up after the limit. The call limit then bounds a trickle.
    QEventLoop loop;
    QTimer silence;
    QTimer whole_call;
    silence.setSingleShot(true);
    whole_call.setSingleShot(true);
    enum class Stop
    {
        None,
        Silence,
        CallLimit,
        TooLarge
    } stop = Stop::None;
    const auto stop_for = [reply, &stop](Stop reason) {
        if (stop == Stop::None)
            stop = reason;
        reply->abort();
    };
    AnswerReader answer(*reply, _max_answer_bytes);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&silence, &QTimer::timeout, reply, [&] { stop_for(Stop::Silence); });
    QObject::connect(&whole_call, &QTimer::timeout, reply, [&] { stop_for(Stop::CallLimit); });
    const auto restart = [&silence, this] { silence.start(_timeout_ms); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &silence, [&] {
        restart();
        if (!answer.announced_size_fits())
            stop_for(Stop::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &silence, [&] {
        restart();
        if (!answer.take_available())
            stop_for(Stop::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &silence, restart);
    silence.start(_timeout_ms);
    whole_call.start(_call_limit_ms);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (cancel)
        cancel->detach();
    if (stop == Stop::None && !answer.take_available())
        stop = Stop::TooLarge;

    switch (stop) {
    case Stop::Silence:
        return failure(
            QStringLiteral("The service did not answer within %1 s").arg(_timeout_ms / 1000.0));
    case Stop::CallLimit:
        return failure(QStringLiteral("The service did not finish its answer within %1 s")
                           .arg(_call_limit_ms / 1000.0));
    case Stop::TooLarge:
        return failure(QStringLiteral("The service's answer is larger than %1")
                           .arg(_max_answer_bytes % (1024 * 1024) == 0
                                    ? QStringLiteral("%1 MiB").arg(_max_answer_bytes >> 20)
                                    : QStringLiteral("%1 bytes").arg(_max_answer_bytes)));
    case Stop::None:
        break;
    }
    if (cancel && cancel->is_cancelled())
        return failure(CANCELLED);
    return read_reply(*reply, answer.take_body());
}

} // namespace api
