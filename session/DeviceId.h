#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The id by which the account service knows this computer: "Desktop_" and 12 upper-case hex
// digits taken from a hardware address, else from the host name's digest, else
// "desktop_unknown".
namespace utils {

struct NetworkInterfaceInfo
{
    int index = 0; // the system's interface index, 0 when unknown
    QString name;
    QString hardware_address; // "AA:BB:CC:DD:EE:FF" for Ethernet-like interfaces
    bool loopback = false;
};

// The 48-bit address of the first non-loopback interface (by index, then name) that has a
// non-zero 6-octet address; none when there is none.
std::optional<quint64> first_hardware_address(QList<NetworkInterfaceInfo> interfaces);

QString device_id_from(const QList<NetworkInterfaceInfo> &interfaces, const QString &host_name);

QList<NetworkInterfaceInfo> machine_interfaces();
QString compute_device_id();

// The id kept in the file at `path`, so that a new network adapter or a randomised address
// does not make this computer a stranger to its account. When the file is missing or holds no
// well-formed id, `compute()`'s id is used and written there (readable by its owner only);
// "desktop_unknown" is never kept, so a later start may still find a real one.
QString stored_device_id(const QString &path, const std::function<QString()> &compute);

} // namespace utils
