#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

} // namespace utils
