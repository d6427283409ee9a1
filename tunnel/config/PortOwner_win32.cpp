#include "tunnel/config/PortOwner.h"

#include "tunnel/config/LocalPorts.h"

// winsock2 before windows.h, and iphlpapi after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

namespace xray {
namespace {

// One of the system's tables of listening sockets with their owners; nothing when it cannot be
// read.
std::optional<std::vector<BYTE>> listener_table(ULONG family)
{
    std::vector<BYTE> buffer;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size,
                                                 FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR && !buffer.empty())
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
        buffer.resize(size); // the table may grow between two calls: asked again
    }
    return std::nullopt;
}

bool takes_loopback_v4(DWORD address)
{
    return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
}

bool takes_loopback_v6(const UCHAR (&address)[16])
{
    static const UCHAR any[16] = {};
    static const UCHAR mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return memcmp(address, any, sizeof any) == 0 || memcmp(address, mapped, sizeof mapped) == 0;
}

// The owners of the listeners that connections to 127.0.0.1:port reach; nothing when the
// tables cannot be read.
std::optional<std::vector<DWORD>> owners_of(int port)
{
    const DWORD wanted = htons(static_cast<u_short>(port));
    const std::optional<std::vector<BYTE>> v4 = listener_table(AF_INET);
    const std::optional<std::vector<BYTE>> v6 = listener_table(AF_INET6);
    if (!v4 || !v6)
        return std::nullopt;
    std::vector<DWORD> owners;
    const auto *table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(v4->data());
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = table4->table[i];
        if ((row.dwLocalPort & 0xffff) == wanted && takes_loopback_v4(row.dwLocalAddr))
            owners.push_back(row.dwOwningPid);
    }
    const auto *table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(v6->data());
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID &row = table6->table[i];
        if ((row.dwLocalPort & 0xffff) == wanted && takes_loopback_v6(row.ucLocalAddr))
            owners.push_back(row.dwOwningPid);
    }
    return owners;
}

} // namespace

PortUse port_use(int port, qint64 core_pid)
{
    const std::optional<std::vector<DWORD>> owners = owners_of(port);
    // Without the tables nobody's listener can be told apart from ours.
    if (!owners)
        return port_in_use(port) ? PortUse::Stranger : PortUse::Free;
    if (owners->empty())
        return PortUse::Free;
    // An owner of 0 (the idle process, never one of a socket) is one the system did not name.
    for (const DWORD owner : *owners) {
        if (core_pid <= 0 || qint64(owner) != core_pid)
            return PortUse::Stranger;
    }
    return PortUse::Core;
}

} // namespace xray
