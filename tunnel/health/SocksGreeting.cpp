/*
 * Connects to the port, sends the fixed greeting and compares the first two bytes of the reply
 * with the accepted ones. Success, a wrong reply, a socket error and the deadline all end in
 * _finish(), which lets the first of them through and ignores the rest. The object must be created
 * with new, because _finish() schedules its deletion.
 */
#include "tunnel/health/SocksGreeting.h"

#include <QHostAddress>

namespace {

// Version 5, one method offered: 0 ("no authentication required").
const QByteArray GREETING("\x05\x01\x00", 3);
// The explicit length keeps the zero byte, at which a plain C string would end.
const QByteArray ACCEPTED("\x05\x00", 2);

} // namespace

SocksGreeting::SocksGreeting(quint16 port, int answer_wait_ms, QObject *parent)
    : QObject(parent), _port(port), _answer_wait_ms(answer_wait_ms)
{
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &SocksGreeting::_on_deadline);
    connect(&_socket, &QTcpSocket::connected, this, &SocksGreeting::_on_connected);
    connect(&_socket, &QTcpSocket::readyRead, this, &SocksGreeting::_on_ready_read);
    connect(&_socket, &QTcpSocket::errorOccurred, this, &SocksGreeting::_on_error);
}

void SocksGreeting::start()
{
    // Started first, so the limit covers the connecting as well as the wait for the reply.
    _deadline.start(_answer_wait_ms);
    _socket.connectToHost(QHostAddress(QHostAddress::LocalHost), _port);
}

void SocksGreeting::_on_connected()
{
    _socket.write(GREETING);
}

void SocksGreeting::_on_ready_read()
{
    _answer += _socket.readAll();
    if (_answer.size() < ACCEPTED.size())
        return;
    if (_answer.startsWith(ACCEPTED))
        _finish(true, QString());
    else
        _finish(false, QStringLiteral("127.0.0.1:%1 answered the greeting with %2")
                           .arg(_port)
                           .arg(QString::fromLatin1(_answer.left(ACCEPTED.size()).toHex())));
}

void SocksGreeting::_on_error()
{
    _finish(false, QStringLiteral("127.0.0.1:%1: %2").arg(_port).arg(_socket.errorString()));
}

void SocksGreeting::_on_deadline()
{
    _finish(
        false,
        QStringLiteral("no answer on 127.0.0.1:%1 within %2 ms").arg(_port).arg(_answer_wait_ms));
}

void SocksGreeting::_finish(bool answered, const QString &problem)
{
    if (_done)
        return;
    // Set before abort(), whose signals could otherwise lead back in here.
    _done = true;
    _deadline.stop();
    _socket.abort();
    Q_EMIT finished(answered, problem);
    // Deferred, because this runs inside a signal of the socket or the timer that the object owns.
    deleteLater();
}
