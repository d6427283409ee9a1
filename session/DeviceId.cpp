#include "session/DeviceId.h"

#include "api/KeptFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>
#include <limits>

namespace utils {
namespace {

// The first octet ends up in bits 40 to 47, so this is its lowest bit: 01:00:00:00:00:00 parses to
// exactly this value.
constexpr quint64 MULTICAST_BIT = quint64(1) << 40;

std::optional<quint64> parse_mac(const QString &text)
{
    const QStringList octets = text.split(QLatin1Char(':'));
    if (octets.size() != 6)
        return std::nullopt;
    quint64 value = 0;
    for (const QString &octet : octets) {
        bool ok = false;
        const uint byte = octet.toUInt(&ok, 16);
        // The length test refuses octets such as "A" or "00A", which toUInt accepts.
        if (!ok || octet.size() != 2)
            return std::nullopt;
        value = (value << 8) | byte;
    }
    return value;
}

// Interfaces in an order that does not depend on how the system happens to list them.
bool comes_first(const NetworkInterfaceInfo &a, const NetworkInterfaceInfo &b)
{
    const auto rank = [](const NetworkInterfaceInfo &info) {
        // An interface of unknown index sorts after the known ones instead of before index 1.
        return info.index > 0 ? info.index : std::numeric_limits<int>::max();
    };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    return a.name < b.name;
}

QString hex12(quint64 value)
{
    // Padding keeps the leading zeros: 0x1A2B gives "000000001A2B", the 12 digits that
    // is_keepable_id asks for.
    return QStringLiteral("%1").arg(value, 12, 16, QLatin1Char('0')).toUpper();
}

bool is_keepable_id(const QString &id)
{
    static const QRegularExpression format(QStringLiteral("^Desktop_[0-9A-F]{12}$"));
    return format.match(id).hasMatch();
}

QString read_id(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A valid file is one short line; anything longer is damaged anyway.
    return QString::fromUtf8(file.read(64)).trimmed();
}

void write_id(const QString &path, const QString &id)
{
    QString error;
    if (!kept_file::write(path, id.toUtf8() + '\n', &error))
        qWarning().noquote() << error;
}

} // namespace

// The list is taken by value because it is sorted here. device_id_from examines just the one
// address returned: if its multicast bit is set, the host name is used, not the next interface.
std::optional<quint64> first_hardware_address(QList<NetworkInterfaceInfo> interfaces)
{
    std::stable_sort(interfaces.begin(), interfaces.end(), comes_first);
    for (const NetworkInterfaceInfo &info : std::as_const(interfaces)) {
        if (info.loopback)
            continue;
        const std::optional<quint64> mac = parse_mac(info.hardware_address);
        if (mac && *mac != 0)
            return mac;
    }
    return std::nullopt;
}

QString device_id_from(const QList<NetworkInterfaceInfo> &interfaces, const QString &host_name)
{
    const std::optional<quint64> mac = first_hardware_address(interfaces);
    // An address with the multicast bit set is not an interface's own.
    if (mac && (*mac & MULTICAST_BIT) == 0)
        return QStringLiteral("Desktop_") + hex12(*mac);
    if (host_name.isEmpty())
        return QStringLiteral("desktop_unknown");
    const QByteArray digest = QCryptographicHash::hash(
        (QStringLiteral("orvia_") + host_name).toUtf8(), QCryptographicHash::Sha256);
    // The first 12 hex digits are 6 bytes of the digest, so this id has the same form as one from
    // a hardware address and can be kept.
    return QStringLiteral("Desktop_") + QString::fromLatin1(digest.toHex().left(12)).toUpper();
}

QList<NetworkInterfaceInfo> machine_interfaces()
{
    QList<NetworkInterfaceInfo> result;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        NetworkInterfaceInfo info;
        info.index = iface.index();
        info.name = iface.name();
        info.hardware_address = iface.hardwareAddress();
        info.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack) ||
                        iface.type() == QNetworkInterface::Loopback;
        result << info;
    }
    return result;
}

QString compute_device_id()
{
    return device_id_from(machine_interfaces(), QHostInfo::localHostName());
}

QString stored_device_id(const QString &path, const std::function<QString()> &compute)
{
    const QString kept = read_id(path);
    if (is_keepable_id(kept))
        return kept;
    const QString fresh = compute();
    if (is_keepable_id(fresh))
        write_id(path, fresh);
    // The id is returned even when writing failed; write_id only logs that.
    return fresh;
}

} // namespace utils
