#pragma once

#include "support/ChildProcess.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>

// The far end of the tunnel in tests: a VLESS server on loopback, run by Debian's v2ray. Its
// own DNS maps TARGET_HOST to 127.0.0.1, so a request for that name succeeds only when it
// travels through this server.
class VlessServer
{
public:
    enum class Transport
    {
        TcpNone,
        TcpTls, // certificate for TLS_NAME, signed by the CA in ca_file()
        WebSocket,
    };

    static constexpr char TARGET_HOST[] = "tunnel-target.test";
    static constexpr char TLS_NAME[] = "vless.tarvelo.test";
    static constexpr char USER_ID[] = "6c1f2f6a-8f1e-4c43-9b55-3a0e6f1d2b7c";

    VlessServer(Transport transport, quint16 port);
    ~VlessServer();
    VlessServer(const VlessServer &) = delete;
    VlessServer &operator=(const VlessServer &) = delete;

    // Before start(): every connection the server makes goes to `host_port` instead of where
    // it was asked to go, as a node that intercepts its users' traffic would do.
    void redirect_to(const QString &host_port) { _redirect = host_port; }
    // Before start(): the server's own DNS answers `name` with `address`, so it never asks the
    // machine's resolver for it (as a node abroad would not ask the user's).
    void map_host(const QString &name, const QString &address) { _hosts.insert(name, address); }
    // What the server logged of the connections it made for its clients so far.
    QByteArray access_log() const;
    // Starts v2ray and waits until it accepts connections; false with *error on failure.
    bool start(QString *error);
    // The share link a client uses to reach this server.
    QString share_link(const QString &name) const;
    // The CA that signed the TLS certificate (empty for the other transports).
    QString ca_file() const;

private:
    bool make_certificates(QString *error);
    void write_config() const;

    const Transport _transport;
    const quint16 _port;
    QTemporaryDir _dir;
    QString _redirect;
    QMap<QString, QString> _hosts;
    ChildProcess _process;
};
