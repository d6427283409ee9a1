#include "GeoPair.h"

#include <openssl/sha.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace devservice {
namespace {

// The protocol buffers wire format, as far as these two lists need it.
std::string varint(uint64_t value)
{
    std::string out;
    do {
        const auto low = static_cast<char>(value & 0x7F);
        value >>= 7;
        out.push_back(value ? static_cast<char>(low | 0x80) : low);
    } while (value);
    return out;
}

std::string field(int number, const std::string &bytes)
{
    return varint(uint64_t(number) << 3 | 2) + varint(bytes.size()) + bytes;
}

std::string number_field(int number, uint64_t value)
{
    return varint(uint64_t(number) << 3) + varint(value);
}

// "10.0.0.0/8" or "fc00::/7" as a CIDR message: the address bytes and the prefix length.
std::string cidr(const std::string &text)
{
    const size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    const int prefix = std::stoi(text.substr(slash + 1));
    unsigned char bytes[16] = {};
    const bool v6 = host.find(':') != std::string::npos;
    inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), bytes);
    return field(1, std::string(reinterpret_cast<char *>(bytes), v6 ? 16 : 4)) +
           number_field(2, uint64_t(prefix));
}

std::string geoip_entry(const std::string &code, const std::vector<std::string> &ranges)
{
    std::string entry = field(1, code);
    for (const std::string &range : ranges)
        entry += field(2, cidr(range));
    return field(1, entry);
}

std::string sha256_hex(const std::string &bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char pair[3];
    for (const unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

} // namespace

GeoPair GeoPair::build()
{
    GeoPair pair;
    pair.geoip =
        geoip_entry("PRIVATE", {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
                                "169.254.0.0/16", "::1/128", "fc00::/7", "fe80::/10"}) +
        // A few of the mainland's best-known blocks: its public resolvers' and one
        // IPv6 block of its largest carrier.
        geoip_entry("CN", {"114.114.112.0/21", "223.5.5.0/24", "180.76.76.0/24", "240e::/20"});
    // Type 2: the name and every name below it.
    std::string names = field(1, "CN");
    for (const char *name : {"cn", "taobao.com", "bilibili.com", "qq.com", "baidu.com"})
        names += field(2, number_field(1, 2) + field(2, name));
    pair.geosite = field(1, names);
    pair.sums =
        sha256_hex(pair.geoip) + "  geoip.dat\n" + sha256_hex(pair.geosite) + "  geosite.dat\n";
    return pair;
}

} // namespace devservice
