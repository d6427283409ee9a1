#pragma once

#include "tunnel/probe/ProbeAnswer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

// One node's measurement: through the probe core's SOCKS inbound for that node, a verified TLS
// connection to the probe address and two HEAD requests on it, one after the other. The second
// request's time is the node's delay: it leaves out the connection's and TLS's handshakes. A
// server that closes the connection after its first answer gives that answer's time instead.
// Lives on the round's thread.
class ProbeExchange : public QObject
{
    Q_OBJECT
public:
    static constexpr int UNREACHABLE = -1;

    ProbeExchange(quint16 socks_port, const QUrl &target, const QSslConfiguration &ssl,
                  QObject *parent = nullptr);

    // Starts; finished() follows within limit_ms.
    void start(int limit_ms);
    // Ends the exchange at once, without finished().
    void cancel();

    // The request sent for `target`.
    static QByteArray head_request(const QUrl &target);

Q_SIGNALS:
    // Once: the delay in milliseconds, or UNREACHABLE.
    void finished(int delay_ms);

private:
    void _send();
    void _on_ready_read();
    void _on_error(QAbstractSocket::SocketError error);
    void _finish(int delay_ms);

    const quint16 _socks_port;
    const QUrl _target;
    const QByteArray _request;
    QSslSocket _socket;
    QTimer _limit;
    QElapsedTimer _clock;
    QByteArray _received;
    ProbeAnswer _answer;
    int _answers = 0;
    int _first_ms = UNREACHABLE;
    bool _done = false;
};
