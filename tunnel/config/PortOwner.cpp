#include "tunnel/config/PortOwner.h"

#include "tunnel/config/XrayConfig.h"

namespace xray {
namespace {

// /proc/net/tcp's columns: "sl local_address rem_address st ... uid timeout inode".
constexpr int LOCAL_ADDRESS = 1;
constexpr int STATE = 3;
constexpr int INODE = 9;
const QByteArray LISTEN_STATE = "0A";

// The addresses, as the tables print them (32-bit words in host order), that a connection to
// 127.0.0.1 reaches: 127.0.0.1, 0.0.0.0, :: and ::ffff:127.0.0.1.
bool takes_loopback(const QByteArray &address)
{
    static const QList<QByteArray> reached = {"0100007F", "00000000",
                                              "00000000000000000000000000000000",
                                              "0000000000000000FFFF00000100007F"};
    return reached.contains(address.toUpper());
}

// An address in lsof's "-F n" form ("127.0.0.1:10808", "*:10808", "[::]:10808") that takes
// connections to 127.0.0.1:port.
bool lsof_name_takes_loopback(const QByteArray &name, int port)
{
    const QByteArray suffix = ':' + QByteArray::number(port);
    if (!name.endsWith(suffix))
        return false;
    const QByteArray host = name.left(name.size() - suffix.size());
    return host == "127.0.0.1" || host == "*" || host == "[::]" || host == "[::ffff:127.0.0.1]";
}

} // namespace

QList<quint64> loopback_listeners(const QByteArray &table, int port)
{
    const QByteArray port_hex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QList<quint64> found;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() <= INODE || fields.at(STATE) != LISTEN_STATE)
            continue;
        const QList<QByteArray> local = fields.at(LOCAL_ADDRESS).split(':');
        if (local.size() != 2 || local.at(1).toUpper() != port_hex || !takes_loopback(local.at(0)))
            continue;
        bool ok = false;
        const quint64 inode = fields.at(INODE).toULongLong(&ok);
        if (ok && inode != 0)
            found.append(inode);
    }
    return found;
}

std::optional<quint64> socket_inode(const QByteArray &fd_link)
{
    if (!fd_link.startsWith("socket:[") || !fd_link.endsWith(']'))
        return std::nullopt;
    bool ok = false;
    const quint64 inode = fd_link.mid(8, fd_link.size() - 9).toULongLong(&ok);
    return ok ? std::optional<quint64>(inode) : std::nullopt;
}

PortUse port_use_through_lsof(int port, qint64 core_pid, bool port_in_use, const LsofRun &lsof)
{
    if (!port_in_use)
        return PortUse::Free;
    if (core_pid <= 0)
        return PortUse::Stranger;
    const std::optional<QByteArray> listed =
        lsof({QStringLiteral("-nP"), QStringLiteral("-a"), QStringLiteral("-p"),
              QString::number(core_pid), QStringLiteral("-iTCP:%1").arg(port),
              QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-Fn")});
    if (!listed)
        return PortUse::Stranger;
    for (const QByteArray &line : listed->split('\n')) {
        if (line.startsWith('n') && lsof_name_takes_loopback(line.mid(1).trimmed(), port))
            return PortUse::Core;
    }
    return PortUse::Stranger;
}

int port_taken_from(qint64 core_pid)
{
    for (const int port : {SOCKS5_PORT, HTTP_PORT}) {
        if (port_use(port, core_pid) == PortUse::Stranger)
            return port;
    }
    return 0;
}

bool ports_served_by(qint64 core_pid)
{
    bool served = false;
    for (const int port : {SOCKS5_PORT, HTTP_PORT}) {
        const PortUse use = port_use(port, core_pid);
        if (use == PortUse::Stranger)
            return false;
        served |= use == PortUse::Core;
    }
    return served;
}

} // namespace xray
