/*
 * Runs a small loopback HTTP server on its own thread. The starting thread blocks on a semaphore
 * until the listen result is stored, then reads it; after that the thread's event loop accepts
 * connections and answers each request once its header is complete.
 */
#include "HelloServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

void answer_when_whole(QTcpSocket *socket)
{
    // A request may arrive in pieces, so the part read so far is kept on the socket between calls.
    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    socket->disconnectFromHost();
}

} // namespace

HelloServer::~HelloServer()
{
    quit();
    wait();
}

bool HelloServer::start_listening()
{
    start();
    _ready.acquire();
    return _listening;
}

void HelloServer::run()
{
    // Created inside run() so that the server belongs to this thread and exec() delivers its
    // signals.
    QTcpServer server;
    _listening = server.listen(QHostAddress::LocalHost, PORT);
    _ready.release();
    if (!_listening)
        return;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket] { answer_when_whole(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    exec();
}
