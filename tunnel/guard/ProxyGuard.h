#pragma once

#include "tunnel/proxy/ProxySnapshot.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <string>

// The guard: a small process of our own that outlives the application. It holds what a repair
// needs (the user's proxy settings while ours are on, the running core) and, once the
// application is gone without having given everything back, puts the proxy back and stops the
// cores. The application keeps it told with one line of JSON per change:
//     {"proxy": <snapshot>} before our proxy settings are written, {"proxy": null} once the
//     user's are back; {"core": {"pid": N, "executable": "..."}} and {"core": null} for the
//     tunnel's core, {"probe_core": ...} likewise for the node probe's.
class ProxyGuard
{
public:
    struct Core
    {
        qint64 pid = 0;
        QString executable; // as process_control::executable_of() reports it

        bool operator==(const Core &other) const
        {
            return pid == other.pid && executable == other.executable;
        }
    };

    // Whether a core of ours serves the local ports now: the one the core record names, which a
    // newer instance may have rewritten (see CoreRecord::core_serves_local_ports).
    using OursServe = std::function<bool()>;

    explicit ProxyGuard(OursServe ours_serve) : _ours_serve(std::move(ours_serve)) {}

    // The tunnel's core, or the node probe's (whose SOCKS inbounds lead into the account's
    // nodes without authentication): each has a slot of its own.
    enum class CoreKind
    {
        Tunnel,
        Probe,
    };

    // The messages, each one line ending in "\n".
    static std::string proxy_message(const std::optional<system_proxy::ProxySnapshot> &kept);
    static std::string core_message(const std::optional<Core> &core,
                                    CoreKind kind = CoreKind::Tunnel);

    // Takes one message; a line that is not one is ignored.
    void apply(const std::string &line);

    // The application is gone: stops the tunnel's core while it still runs the recorded
    // program, then gives the user's proxy settings back while the system proxy still points
    // at us, unless a core of ours (a newer instance's) serves the local ports, then kills the
    // probe core likewise. Returns true when it changed anything.
    bool repair();

    const std::optional<system_proxy::ProxySnapshot> &proxy() const { return _proxy; }
    const std::optional<Core> &core(CoreKind kind = CoreKind::Tunnel) const
    {
        return kind == CoreKind::Probe ? _probe_core : _core;
    }

private:
    const OursServe _ours_serve;
    std::optional<system_proxy::ProxySnapshot> _proxy;
    std::optional<Core> _core;
    std::optional<Core> _probe_core;
};
