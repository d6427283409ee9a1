#include "tunnel/config/PortOwner.h"

#include <QDir>
#include <QFile>

#include <limits.h>
#include <unistd.h>

namespace xray {
namespace {

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<quint64> listeners_on(int port)
{
    QList<quint64> found = loopback_listeners(read_all(QStringLiteral("/proc/net/tcp")), port);
    found += loopback_listeners(read_all(QStringLiteral("/proc/net/tcp6")), port);
    return found;
}

// The sockets the process holds; empty for a process that is gone or not ours to read.
QList<quint64> sockets_of(qint64 pid)
{
    QList<quint64> found;
    if (pid <= 0)
        return found;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &fd : fds) {
        char target[PATH_MAX];
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + fd);
        const ssize_t length = ::readlink(path.constData(), target, sizeof(target) - 1);
        if (length <= 0)
            continue;
        if (const std::optional<quint64> inode = socket_inode(QByteArray(target, int(length))))
            found.append(*inode);
    }
    return found;
}

} // namespace

PortUse port_use(int port, qint64 core_pid)
{
    const QList<quint64> listeners = listeners_on(port);
    if (listeners.isEmpty())
        return PortUse::Free;
    const QList<quint64> own = sockets_of(core_pid);
    for (const quint64 inode : listeners) {
        if (!own.contains(inode))
            return PortUse::Stranger;
    }
    return PortUse::Core;
}

} // namespace xray
