#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

// Who listens on the client's local ports. A listener is taken for our core only when the core's
// own process holds the socket: anyone on this machine can bind a free 127.0.0.1 port, and a
// proxy left pointing at a stranger's listener hands it the user's traffic.
namespace xray {

enum class PortUse
{
    Free,     // nothing listens
    Core,     // only the process core_pid listens
    Stranger, // another process listens (also when core_pid does too)
};

// Who listens on `port` where connections to 127.0.0.1 arrive (127.0.0.1 itself, or every
// address). Linux: the socket's inode in /proc/net/tcp and tcp6 among the core's /proc/PID/fd;
// Windows: the owning process of GetExtendedTcpTable; macOS: the core's sockets as lsof lists
// them. core_pid 0 stands for no core: every listener is a stranger's.
PortUse port_use(int port, qint64 core_pid);

// The first of SOCKS5_PORT and HTTP_PORT that a process other than core_pid listens on; 0 when
// none does.
int port_taken_from(qint64 core_pid);
// Whether core_pid serves the local ports: it listens on one of them at least, and no other
// process on either.
bool ports_served_by(qint64 core_pid);

// Linux: the inodes of the listening sockets in one of /proc/net's tcp tables (the text of
// /proc/net/tcp or /proc/net/tcp6) that take connections to 127.0.0.1:port.
QList<quint64> loopback_listeners(const QByteArray &table, int port);
// Linux: the socket inode that a link of /proc/PID/fd names ("socket:[INODE]"), or nothing.
std::optional<quint64> socket_inode(const QByteArray &fd_link);

// macOS: runs lsof with the given arguments; its standard output, nothing when it did not run.
using LsofRun = std::function<std::optional<QByteArray>(const QStringList &arguments)>;
// port_use() from what the system can tell an unprivileged process: whether the port is taken
// at all (a bind test) and whether the core's own sockets include a listener on it (lsof sees
// the sockets of our own processes, never another user's).
PortUse port_use_through_lsof(int port, qint64 core_pid, bool port_in_use, const LsofRun &lsof);

} // namespace xray
