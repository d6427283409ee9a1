/*
 * Downloads one QR image on a worker thread. run() checks the address and the TLS setup, sends the
 * request and stays in a local event loop until the reply finishes or is aborted. cancel() sets an
 * atomic flag and emits a signal that reaches the reply through that loop. The body gathers in
 * run()'s locals, and a run that is not cancelled ends with either loaded or failed.
 */
#include "ui/dialogs/QrImageLoader.h"

#include "api/DeploymentSettings.h"
#include "api/HttpTransport.h"
#include "ui/workers/NetworkThreads.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

constexpr char IMAGE_PATH_AND_QUERY[] = "/v1/create-qr-code/?size=240x240&data=";

// Errors below 200 mean that no whole answer arrived (connection, TLS, time-out, redirect
// refused); higher ones come with an HTTP status and a body.
bool is_transport_error(QNetworkReply::NetworkError error)
{
    // For example, ConnectionRefusedError (1) is a transport error, ContentNotFoundError (203) is
    // not, and NoError (0) is excluded.
    const int value = static_cast<int>(error);
    return value > 0 && value < 200;
}

} // namespace

QrImageLoader::QrImageLoader(const QString &content, int timeout_ms, QObject *parent)
    : QThread(parent), _url(image_url(content)), _timeout_ms(timeout_ms)
{}

QrImageLoader::~QrImageLoader()
{
    // Cancelling first keeps the wait short; the wait keeps the members alive while run() still
    // uses them.
    cancel();
    wait();
}

QUrl QrImageLoader::image_url(const QString &content)
{
    QString base = api::settings::qr_service_url();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The text is encoded here and parsed as already encoded, so "a&b" travels as "a%26b" and
    // cannot start another query parameter.
    return QUrl::fromEncoded(base.toUtf8() + IMAGE_PATH_AND_QUERY +
                             QUrl::toPercentEncoding(content, QByteArrayLiteral("/")));
}

void QrImageLoader::cancel()
{
    // Flag before signal: run() connects first and tests the flag second, so a cancel is caught by
    // one or the other.
    _cancelled = true;
    Q_EMIT abort_requested(QPrivateSignal());
}

void QrImageLoader::run()
{
    const NetworkThreads::Scope running([this] { cancel(); });
    if (!_url.isValid() || _url.host().isEmpty() || _url.scheme() != QLatin1String("https")) {
        Q_EMIT failed(QStringLiteral("Invalid QR image service address: %1").arg(_url.toString()));
        return;
    }
    const std::optional<QSslConfiguration> ssl = api::HttpTransport::ssl_configuration();
    if (!ssl) {
        Q_EMIT failed(QStringLiteral("No certificate could be read from TARVELO_CA_FILE"));
        return;
    }

    QNetworkRequest request(_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(*ssl);
    request.setTransferTimeout(_timeout_ms);

    // Created inside run() so that it belongs to this thread; the QrImageLoader object itself
    // lives in the thread that created it.
    QNetworkAccessManager manager;
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    manager.setProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());

    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QByteArray body;
    bool too_large = false;
    const auto give_up = [&] {
        // Set before abort(), which can emit signals before it returns; read_available then leaves
        // the reply alone.
        too_large = true;
        body.clear();
        reply->abort();
    };
    // The loop is the context object because it lives on this thread; with `this` the lambda would
    // be queued to the loader's own thread.
    connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > MAX_IMAGE_BYTES)
            give_up();
    });
    const auto read_available = [&] {
        if (too_large)
            return;
        // The limit is 1048576 bytes: 1000000 held plus 48576 waiting is still kept, one more byte
        // is not.
        if (body.size() + reply->bytesAvailable() > MAX_IMAGE_BYTES)
            give_up();
        else
            body.append(reply->readAll());
    };
    connect(reply.get(), &QNetworkReply::readyRead, &loop, read_available);
    // Queued onto this thread: the GUI thread never touches the reply itself.
    connect(this, &QrImageLoader::abort_requested, reply.get(), &QNetworkReply::abort);
    // A cancel that came before the connection above would otherwise be lost.
    if (_cancelled)
        return;
    // If finished() had already been emitted, its quit() would be lost and exec() would not
    // return.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (_cancelled)
        return;

    // Takes what is left after the last readyRead. It may still pass the limit, so it comes before
    // the outcome is chosen.
    read_available();
    // Our own abort() leaves OperationCanceledError (5), which is_transport_error would call a
    // failure, so `too_large` is tested first.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Given up by us, not lost on the way: an answer, just not an image.
    if (too_large && status.isValid())
        Q_EMIT loaded(status.toInt(), QByteArray());
    else if (!status.isValid() || is_transport_error(reply->error()))
        Q_EMIT failed(reply->errorString());
    else
        Q_EMIT loaded(status.toInt(), body);
}
