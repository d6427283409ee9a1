#include "support/TunnelTarget.h"

#include "support/VlessServer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>

TunnelTarget::TunnelTarget()
{
    connect(&_server, &QTcpServer::newConnection, this, &TunnelTarget::_accept);
}

void TunnelTarget::_accept()
{
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _answer(socket); });
    }
}

void TunnelTarget::_answer(QTcpSocket *socket)
{
    QByteArray &request = _pending[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> lines = request.split('\n');
    for (const QByteArray &line : lines) {
        if (line.toLower().startsWith("host:"))
            _hosts.append(QString::fromUtf8(line.mid(5).trimmed()));
    }
    const QByteArray body = "tunnel ok " + lines.first().split(' ').value(1);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
    _pending.remove(socket);
}

namespace tunnel_test {

Fetch fetch(const QStringList &proxy, const QString &path)
{
    const QString url = QStringLiteral("http://%1:%2%3")
                            .arg(QLatin1String(VlessServer::TARGET_HOST))
                            .arg(TunnelTarget::PORT)
                            .arg(path);
    QProcess curl;
    curl.start("curl", QStringList{"-sS", "--max-time", "20"} + proxy + QStringList{url});
    QSignalSpy done(&curl, &QProcess::finished);
    if (!done.wait(40000))
        return {};
    return {curl.exitCode(), QString::fromUtf8(curl.readAllStandardOutput())};
}

} // namespace tunnel_test
