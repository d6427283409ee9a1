// tarvelo-geodata: builds the geo pair shipped with the application, at build time and from
// files on this machine only. "geoip.dat" gets the mainland's address ranges ("CN", IPv4 and
// IPv6, read through libGeoIP from Debian's geoip-database) and the private ranges
// ("PRIVATE"); "geosite.dat" gets the repository's list of domestic services ("CN").
//   tarvelo-geodata GEOIP_DAT GEOIPV6_DAT OUT_DIR

#include "tunnel/geo/GeoFormat.h"
#include "tunnel/geo/GeoPair.h"
#include "tunnel/geo/RouteLists.h"

#include <GeoIP.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using u128 = unsigned __int128;

struct GeoIpCloser
{
    void operator()(GeoIP *db) const { GeoIP_delete(db); }
};
using Database = std::unique_ptr<GeoIP, GeoIpCloser>;

struct Block
{
    u128 start = 0;
    int prefix = 0;
};

// Joins neighbouring blocks that together make one twice their size: the database's tree
// splits ranges more finely than the country borders need.
void push_joined(std::vector<Block> &blocks, Block block, int bits)
{
    blocks.push_back(block);
    while (blocks.size() >= 2) {
        const Block &low = blocks[blocks.size() - 2];
        const Block &high = blocks.back();
        if (low.prefix != high.prefix || low.prefix == 0)
            return;
        const u128 size = u128(1) << (bits - low.prefix);
        if ((low.start & ((size << 1) - 1)) != 0 || low.start + size != high.start)
            return;
        const Block joined{low.start, low.prefix - 1};
        blocks.pop_back();
        blocks.back() = joined;
    }
}

// IPv6 ranges that embed IPv4 addresses (the compatible and mapped forms in ::/8, Teredo,
// 6to4), which the database fills with its whole IPv4 tree: the IPv4 ranges cover them, and
// walking them would take millions of steps.
const Block EMBEDDED_IPV4[] = {
    {u128(0), 8},
    {u128(0x20010000) << 96, 32},
    {u128(0x2002) << 112, 16},
};

// The first address past an embedded range that `address` starts, or `address` itself.
u128 past_embedded(u128 address, int bits)
{
    if (bits != 128)
        return address;
    for (const Block &skipped : EMBEDDED_IPV4) {
        if (address == skipped.start)
            return skipped.start + (u128(1) << (128 - skipped.prefix));
    }
    return address;
}

// Every block of the address space that the database gives to `country`: each lookup tells
// the size of the block the address lies in, so the walk steps from block to block.
template <typename Lookup> std::vector<Block> blocks_of(int bits, int country, Lookup lookup)
{
    std::vector<Block> blocks;
    u128 address = past_embedded(0, bits);
    const u128 end = bits == 128 ? ~u128(0) : (u128(1) << bits) - 1;
    while (true) {
        int prefix = 0;
        int id = lookup(address, &prefix);
        // libGeoIP reports no block size for the address 0 itself; its neighbour's block holds it.
        if (address == 0 && prefix < 1)
            id = lookup(1, &prefix);
        if (prefix < 1 || prefix > bits)
            return {};
        const u128 size = u128(1) << (bits - prefix);
        const u128 start = address & ~(size - 1);
        if (id == country)
            push_joined(blocks, {start, prefix}, bits);
        const u128 last = start + (size - 1);
        if (last == end)
            return blocks;
        address = past_embedded(last + 1, bits);
    }
}

QByteArray address_bytes(u128 value, int bits)
{
    QByteArray bytes(bits / 8, '\0');
    for (int i = bits / 8 - 1; i >= 0; --i) {
        bytes[i] = char(quint8(value & 0xFF));
        value >>= 8;
    }
    return bytes;
}

std::vector<geo::Cidr> mainland_ranges(const char *v4_path, const char *v6_path, bool *ok)
{
    const Database v4(GeoIP_open(v4_path, GEOIP_MEMORY_CACHE));
    const Database v6(GeoIP_open(v6_path, GEOIP_MEMORY_CACHE));
    *ok = v4 && v6;
    if (!*ok)
        return {};
    const int country = GeoIP_id_by_code(geo::MAINLAND);
    const std::vector<Block> blocks4 = blocks_of(32, country, [&v4](u128 address, int *prefix) {
        GeoIPLookup lookup{};
        const int id = GeoIP_id_by_ipnum_gl(v4.get(), (unsigned long)address, &lookup);
        *prefix = lookup.netmask;
        return id;
    });
    const std::vector<Block> blocks6 = blocks_of(128, country, [&v6](u128 address, int *prefix) {
        geoipv6_t ip{};
        const QByteArray bytes = address_bytes(address, 128);
        std::copy(bytes.begin(), bytes.end(), ip.s6_addr);
        GeoIPLookup lookup{};
        const int id = GeoIP_id_by_ipnum_v6_gl(v6.get(), ip, &lookup);
        *prefix = lookup.netmask;
        return id;
    });
    *ok = !blocks4.empty() && !blocks6.empty();
    std::vector<geo::Cidr> ranges;
    for (const Block &block : blocks4)
        ranges.push_back({address_bytes(block.start, 32), block.prefix});
    for (const Block &block : blocks6)
        ranges.push_back({address_bytes(block.start, 128), block.prefix});
    std::printf("tarvelo-geodata: %zu IPv4 and %zu IPv6 mainland ranges\n", blocks4.size(),
                blocks6.size());
    return ranges;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tarvelo-geodata GEOIP_DAT GEOIPV6_DAT OUT_DIR\n");
        return 2;
    }
    bool ok = false;
    std::vector<geo::Cidr> mainland = mainland_ranges(argv[1], argv[2], &ok);
    if (!ok) {
        std::fprintf(stderr, "tarvelo-geodata: cannot read the mainland ranges from %s, %s\n",
                     argv[1], argv[2]);
        return 1;
    }
    std::vector<geo::Cidr> private_ranges;
    for (const QString &range : geo::private_ranges())
        private_ranges.push_back(*geo::parse_cidr(range));

    const QDir out(QString::fromLocal8Bit(argv[3]));
    const QByteArray geoip = geo::encode_geoip_list(
        {{geo::MAINLAND, std::move(mainland)}, {geo::PRIVATE, std::move(private_ranges)}});
    const QByteArray geosite = geo::encode_geosite_list({{geo::MAINLAND, geo::domestic_domains()}});
    if (!QDir().mkpath(out.path()) || !write(out.filePath(geo::GEOIP_FILE), geoip) ||
        !write(out.filePath(geo::GEOSITE_FILE), geosite)) {
        std::fprintf(stderr, "tarvelo-geodata: cannot write into %s\n", argv[3]);
        return 1;
    }
    return 0;
}
