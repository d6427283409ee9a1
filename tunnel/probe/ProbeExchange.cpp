/*
 * Times a HEAD request to an HTTPS target through a local SOCKS port. start() connects and
 * encrypts, _send() writes the request and restarts the clock, and _on_ready_read() hands the
 * bytes to ProbeAnswer. If the connection stays open after the first answer, the request is sent
 * again and the second time is reported; otherwise the first one is. Results go out through
 * _finish(), which emits at most once, while cancel() ends the exchange silently.
 */
#include "tunnel/probe/ProbeExchange.h"

#include "tunnel/VpnLog.h"

#include <QNetworkProxy>

#include <cmath>

namespace {

constexpr char LOCALHOST[] = "127.0.0.1";

int elapsed_ms(const QElapsedTimer &clock)
{
    // Rounded, not cut: 12.6 ms becomes 13.
    return static_cast<int>(std::lround(double(clock.nsecsElapsed()) / 1e6));
}

} // namespace

ProbeExchange::ProbeExchange(quint16 socks_port, const QUrl &target, const QSslConfiguration &ssl,
                             QObject *parent)
    : QObject(parent), _socks_port(socks_port), _target(target), _request(head_request(target)),
      _socket(this), _limit(this)
{
    // The host name goes to the core as it is: it is resolved behind the node.
    _socket.setProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, QLatin1String(LOCALHOST), _socks_port));
    // Certificates are verified against the system's CAs and the deployment's own; an error
    // ends the handshake, and nothing here can overlook one.
    _socket.setSslConfiguration(ssl);
    _limit.setSingleShot(true);
    connect(&_limit, &QTimer::timeout, this, [this] { _finish(UNREACHABLE); });
    connect(&_socket, &QSslSocket::encrypted, this, &ProbeExchange::_send);
    connect(&_socket, &QSslSocket::readyRead, this, &ProbeExchange::_on_ready_read);
    connect(&_socket, &QAbstractSocket::errorOccurred, this, &ProbeExchange::_on_error);
    // A close reported by both signals is handled once, since _done is set by the first.
    connect(&_socket, &QAbstractSocket::disconnected, this,
            [this] { _on_error(QAbstractSocket::RemoteHostClosedError); });
}

QByteArray ProbeExchange::head_request(const QUrl &target)
{
    QByteArray path = target.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = target.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 address needs brackets to keep its colons apart from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = target.port(443);
    // The default port is left out: 443 gives "example.org", 8443 gives "example.org:8443".
    if (port != 443)
        host += ':' + QByteArray::number(port);
    return "HEAD " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: Tarvelo\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";
}

void ProbeExchange::start(int limit_ms)
{
    // One limit covers everything: connecting, the handshake and both answers.
    _limit.start(limit_ms);
    _socket.connectToHostEncrypted(_target.host(), static_cast<quint16>(_target.port(443)));
}

void ProbeExchange::cancel()
{
    // Set before abort(), so that the resulting disconnected signal does not report a result.
    _done = true;
    _limit.stop();
    _socket.abort();
}

void ProbeExchange::_send()
{
    // Started after the handshake and again for the second request, so neither time includes the
    // handshake.
    _clock.start();
    _socket.write(_request);
}

void ProbeExchange::_on_ready_read()
{
    _received += _socket.readAll();
    while (!_done) {
        switch (_answer.take(_received)) {
        case ProbeAnswer::Result::Incomplete:
            return;
        case ProbeAnswer::Result::Malformed:
            qCDebug(lcVpn).noquote()
                << QStringLiteral("Probe through port %1: not an HTTP answer").arg(_socks_port);
            _finish(UNREACHABLE);
            return;
        case ProbeAnswer::Result::Complete:
            break;
        }
        if (++_answers == 2) {
            _finish(elapsed_ms(_clock));
            return;
        }
        _first_ms = elapsed_ms(_clock);
        if (!_answer.keeps_connection()) {
            _finish(_first_ms);
            return;
        }
        // The loop then calls take() once more; with no bytes left it returns Incomplete, and the
        // next read goes on from there.
        _send();
    }
}

void ProbeExchange::_on_error(QAbstractSocket::SocketError error)
{
    if (_done)
        return;
    // A server may close after its first answer without saying so; that answer still counts.
    if (_answers == 1 && error == QAbstractSocket::RemoteHostClosedError) {
        _finish(_first_ms);
        return;
    }
    // An error other than a close gets here even after a first answer, whose time is then
    // discarded.
    qCDebug(lcVpn).noquote()
        << QStringLiteral("Probe through port %1: %2").arg(_socks_port).arg(_socket.errorString());
    _finish(UNREACHABLE);
}

void ProbeExchange::_finish(int delay_ms)
{
    if (_done)
        return;
    // Set before abort() and the signal, so whatever either of them triggers finds the exchange
    // over.
    _done = true;
    _limit.stop();
    _socket.abort();
    Q_EMIT finished(delay_ms);
}
