/*
 * Adds up the operating system's cumulative byte counters, with one read_byte_counters() compiled
 * per platform. On Linux the text of /proc/net/dev goes through parse_proc_net_dev(), which is
 * built on every platform and works on any text handed to it; on macOS the entries of getifaddrs()
 * are summed. A failed read gives nullopt, so a caller can tell it from a real total of zero.
 */
#include "tunnel/core/NetCounters.h"

#include <QFile>
#include <QStringList>

#if defined(Q_OS_MACOS)
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_dl.h>
#endif

namespace net {

std::optional<ByteCounters> parse_proc_net_dev(const QString &text)
{
    ByteCounters total;
    bool any = false;
    const QStringList lines = text.split('\n');
    for (const QString &line : lines) {
        const int colon = line.indexOf(':');
        // The header lines of /proc/net/dev have no colon and drop out here.
        if (colon < 0)
            continue;
        const bool loopback = line.left(colon).trimmed() == QLatin1String("lo");
        // "  eth0: rx_bytes rx_packets ... (8 receive fields) tx_bytes ..."
        const QStringList fields = line.mid(colon + 1).split(' ', Qt::SkipEmptyParts);
        if (fields.size() < 9)
            continue;
        bool okReceived = false;
        bool okSent = false;
        const quint64 received = fields.at(0).toULongLong(&okReceived);
        const quint64 sent = fields.at(8).toULongLong(&okSent);
        if (!okReceived || !okSent)
            continue;
        // Set before loopback is skipped: a machine with nothing but "lo" gives a total of zero,
        // not nullopt.
        any = true;
        if (loopback)
            continue;
        total.received += received;
        total.sent += sent;
    }
    if (!any)
        return std::nullopt;
    return total;
}

#if defined(Q_OS_LINUX)
std::optional<ByteCounters> read_byte_counters()
{
    QFile file(QStringLiteral("/proc/net/dev"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    return parse_proc_net_dev(QString::fromLatin1(file.readAll()));
}
#elif defined(Q_OS_MACOS)
std::optional<ByteCounters> read_byte_counters()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    ByteCounters total;
    for (const ifaddrs *it = list; it; it = it->ifa_next) {
        // getifaddrs() lists an interface once per address. The AF_LINK entry is the one that
        // carries if_data, so this filter also keeps an interface with several addresses from
        // being counted repeatedly.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_LINK || !it->ifa_data ||
            (it->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto *data = static_cast<const if_data *>(it->ifa_data);
        total.sent += data->ifi_obytes;
        total.received += data->ifi_ibytes;
    }
    freeifaddrs(list);
    return total;
}
#endif
// Windows: NetCounters_win32.cpp

} // namespace net
