#pragma once

#include "tunnel/config/TunnelSetup.h"
#include "tunnel/core/TunnelCore.h"
#include "tunnel/core/VpnState.h"

#include <QThread>

#include "tunnel/config/XrayConfig.h"

#include <atomic>
#include <optional>

class XrayProcess;

// One connection attempt on a thread of its own: resolves the server, writes the xray
// configuration, starts xray through the tunnel core, waits until its own process listens on
// both local ports and switches the system proxy on. A restart replaces the core of a running
// tunnel instead: the same program and configuration, once the core before is gone, the same
// wait, and the proxy, which still points at the local ports, left alone. A replacement does the
// same with a configuration written anew, for a tunnel whose setup changed (its routing, say)
// while it runs. Every step is tied to the attempt's generation, so an attempt that has been
// superseded can change nothing that belongs to a newer one.
class ConnectWorker : public QThread
{
    Q_OBJECT

public:
    enum class PortWait
    {
        Ready,
        TimedOut,
        ChildExited,
        Aborted,
        Taken, // another program listens on a local port
    };

    enum class Kind
    {
        Connect,
        Restart,
        Replace,
    };

    // For a first core and a replacement alike: a loaded machine, or one just woken, may take
    // seconds to start one. A replacement that is not listening by then counts as one more
    // that died.
    static constexpr int PORT_WAIT_SECS = 15;

    ConnectWorker(const TunnelSetup &setup, TunnelCore &core, quint64 generation,
                  QObject *parent = nullptr, Kind kind = Kind::Connect);

    // Ends the attempt at its next step; does not wait for it.
    void abort();
    bool is_aborted() const { return _abort.load(); }
    quint64 generation() const { return _generation; }
    Kind kind() const { return _kind; }

    // An IPv4 address for the host: a dotted quad as it is, else the resolver's first IPv4
    // answer, else the host text itself.
    static QString _resolve_ip(const QString &host);
    // The first existing fixed candidate, else the first hit in PATH; empty when none.
    static QString _find_xray_binary();
    // Probes host:port until it accepts a connection and the child's own process listens on
    // both local ports, the time is up, the child exits, another program is found on a local
    // port (its number in *taken) or the attempt is aborted.
    PortWait _wait_for_port(const QString &host, int port, int timeout_secs,
                            const XrayProcess *child, int *taken = nullptr) const;

Q_SIGNALS:
    void state_changed(VpnState state, const QString &message);
    // A restart or a replacement found another program on a local port: nothing is to be
    // started, the tunnel is to be given up with this message.
    void port_taken(const QString &message);

protected:
    void run() override;

private:
    void _attempt();
    void _restart();
    void _replace();
    // Resolves the server and writes the configuration; nullopt when aborted meanwhile.
    std::optional<xray::CoreFiles> _prepare();
    // Broadcasts why the child was not started; false then.
    bool _check_started(const TunnelCore::XrayStart &started);
    // Tells that another program listens on `port`: an error for a connection, the end of the
    // tunnel for a restart or a replacement.
    void _refuse_taken_port(int port);
    // Waits for the started child's SOCKS5 port; on any other outcome than Ready the child is
    // stopped and, unless the attempt was aborted, the failure broadcast.
    bool _wait_until_listening(const XrayProcess *child, int timeout_secs);
    // Any failure the steps raise: logged, broadcast as ERROR, the attempt's child stopped.
    void _fail(const QString &description);
    void _broadcast(VpnState state, const QString &msg);

    const TunnelSetup _setup;
    TunnelCore &_core;
    const quint64 _generation;
    const Kind _kind;
    std::atomic_bool _abort{false};
};
