#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The core's geo files: "geoip.dat" holds a GeoIPList and "geosite.dat" a GeoSiteList, both in
// the protocol buffers wire format. Each list is a series of entries named by a code ("CN",
// "PRIVATE"); a configuration names them as "geoip:cn" or "geosite:cn".
namespace geo {

struct Cidr
{
    QByteArray ip; // 4 bytes for IPv4, 16 for IPv6, in network order
    int prefix = 0;

    bool operator==(const Cidr &other) const { return ip == other.ip && prefix == other.prefix; }
};

struct GeoIp
{
    QString code;
    std::vector<Cidr> cidrs;
};

// The numbers are those of the format.
enum class DomainType
{
    Keyword = 0, // the value anywhere in the name
    Regex = 1,
    Suffix = 2, // the name itself and every name below it ("domain:" in a configuration)
    Full = 3,   // exactly the name
};

struct Domain
{
    DomainType type = DomainType::Suffix;
    QString value;

    bool operator==(const Domain &other) const
    {
        return type == other.type && value == other.value;
    }
};

struct GeoSite
{
    QString code;
    std::vector<Domain> domains;
};

QByteArray encode_geoip_list(const std::vector<GeoIp> &entries);
QByteArray encode_geosite_list(const std::vector<GeoSite> &entries);

// The whole lists; nullopt when the bytes are not such a list (cut short, a field of the wrong
// kind, an address that is neither 4 nor 16 bytes long, a prefix too long for it).
std::optional<std::vector<GeoIp>> decode_geoip_list(const QByteArray &bytes);
std::optional<std::vector<GeoSite>> decode_geosite_list(const QByteArray &bytes);

// The codes of a list of either kind, read without decoding the entries' contents; nullopt when
// the framing is broken.
std::optional<QStringList> list_codes(const QByteArray &bytes);

// "198.51.100.0/24" or "2001:db8::/32"; nullopt for anything else.
std::optional<Cidr> parse_cidr(const QString &text);
QString cidr_text(const Cidr &cidr);
// Whether `address` (4 or 16 bytes) lies in `cidr`.
bool contains(const Cidr &cidr, const QByteArray &address);

} // namespace geo
