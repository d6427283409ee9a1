/*
 * Holds both ends of a tunnel test: a small HTTP server driven by the event loop, and helpers that
 * run curl against it. The server gathers each connection's bytes in _pending until the header is
 * complete, notes the Host value, answers and closes. The helpers must keep events running while
 * curl works, or a server in the same thread could never answer it.
 */
#include "support/TunnelTarget.h"

#include "support/ChildProcess.h"
#include "support/VlessServer.h"

#include <QTcpSocket>

TunnelTarget::TunnelTarget()
{
    connect(&_server, &QTcpServer::newConnection, this, &TunnelTarget::_accept);
}

void TunnelTarget::_accept()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // each time.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _answer(socket); });
    }
}

void TunnelTarget::_answer(QTcpSocket *socket)
{
    // The first read creates an empty entry; later reads add to it until the blank line has come.
    QByteArray &request = _pending[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> lines = request.split('\n');
    for (const QByteArray &line : lines) {
        // Header names ignore case. Five characters are skipped for "host:", and trimming drops
        // the space and the trailing "\r", so "Host: name:18080\r" is noted as "name:18080".
        if (line.toLower().startsWith("host:"))
            _hosts.append(QString::fromUtf8(line.mid(5).trimmed()));
    }
    // The second word of the request line is the path: "GET /hello HTTP/1.1" gives "tunnel ok
    // /hello". value() gives an empty text if there is none.
    const QByteArray body = "tunnel ok " + lines.first().split(' ').value(1);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
    // This must come last, since request refers to the entry removed here.
    _pending.remove(socket);
}

namespace tunnel_test {

Fetch fetch(const QStringList &proxy, const QString &path)
{
    return fetch_url(proxy, QStringLiteral("http://%1:%2%3")
                                .arg(QLatin1String(VlessServer::TARGET_HOST))
                                .arg(TunnelTarget::PORT)
                                .arg(path));
}

Fetch fetch_url(const QStringList &proxy, const QString &url)
{
    // curl gives up after 20 s, well inside the 40 s wait below, so a dead tunnel yields curl's
    // own exit code and not the default -1.
    ChildProcess curl(QStringLiteral("curl"),
                      QStringList{"-sS", "--max-time", "20"} + proxy + QStringList{url});
    if (!curl.start() || !curl.wait_for_end_serving_events(40000))
        return {};
    return {curl.exit_code(), QString::fromUtf8(curl.output())};
}

} // namespace tunnel_test
