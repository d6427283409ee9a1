/*
 * Adds up the bytes sent and received over all rows of the system's interface table; the result is
 * empty when the table cannot be read.
 */
#include "utils/NetCounters.h"

#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>
#include <winsock2.h>

namespace net {

std::optional<ByteCounters> read_byte_counters()
{
    MIB_IF_TABLE2 *table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR || !table)
        return std::nullopt;
    ByteCounters total;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        total.sent += table->Table[i].OutOctets;
        total.received += table->Table[i].InOctets;
    }
    // GetIfTable2() allocated the table, so it must be released here.
    FreeMibTable(table);
    return total;
}

} // namespace net
