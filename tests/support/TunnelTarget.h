#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// The web server behind the tunnel in tests: answers every request with "tunnel ok" and its
// path, and records the Host header it was sent. Only VlessServer::TARGET_HOST leads here, and
// only through the VLESS server.
class TunnelTarget : public QObject
{
public:
    static constexpr quint16 PORT = 18080;

    TunnelTarget();
    bool listen(const QHostAddress &address = QHostAddress::LocalHost)
    {
        return _server.listen(address, PORT);
    }
    QStringList hosts() const { return _hosts; }
    void forget() { _hosts.clear(); }

private:
    void _accept();
    void _answer(QTcpSocket *socket);

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _pending;
    QStringList _hosts;
};

namespace tunnel_test {

struct Fetch
{
    int exit_code = -1;
    QString body;
};

inline const QStringList VIA_SOCKS = {"--socks5-hostname", "127.0.0.1:10808"};
inline const QStringList VIA_HTTP = {"--proxy", "http://127.0.0.1:10809"};

// Asks curl for the made-up host through `proxy` (one of the local inbounds), while the event
// loop keeps serving the target.
Fetch fetch(const QStringList &proxy, const QString &path = QStringLiteral("/hello"));
// The same for any URL.
Fetch fetch_url(const QStringList &proxy, const QString &url);

} // namespace tunnel_test
