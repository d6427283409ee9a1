#include "tunnel/core/NetCounters.h"

// The Winsock headers come first: windows.h and the IP helper headers depend on them.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

namespace net {

std::optional<ByteCounters> read_byte_counters()
{
    MIB_IF_TABLE2 *table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR || !table)
        return std::nullopt;
    ByteCounters total;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2 &row = table->Table[i];
        if (row.Type == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        total.sent += row.OutOctets;
        total.received += row.InOctets;
    }
    FreeMibTable(table);
    return total;
}

} // namespace net
