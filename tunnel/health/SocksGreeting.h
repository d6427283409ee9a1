#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// One SOCKS5 greeting to a local port: offers "no authentication" and waits for the server to
// pick it. A core that is stopped or wedged still has its connections accepted by the kernel,
// so only an answer tells that it works. Lives on the thread that calls start(), reports once
// and then deletes itself.
class SocksGreeting : public QObject
{
    Q_OBJECT

public:
    SocksGreeting(quint16 port, int answer_wait_ms, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    // `problem` says what went wrong when the core did not answer as it should.
    void finished(bool answered, const QString &problem);

private:
    void _on_connected();
    void _on_ready_read();
    void _on_error();
    void _on_deadline();
    void _finish(bool answered, const QString &problem);

    const quint16 _port;
    const int _answer_wait_ms;
    QTcpSocket _socket;
    QTimer _deadline;
    QByteArray _answer;
    bool _done = false;
};
