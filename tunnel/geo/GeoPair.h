#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A pair of geo files ("geoip.dat" and "geosite.dat" in one folder) and the codes they hold.
// The core is pointed at one folder, so the two files are only ever used together.
namespace geo {

inline constexpr char GEOIP_FILE[] = "geoip.dat";
inline constexpr char GEOSITE_FILE[] = "geosite.dat";
// The codes the routing names: the mainland's addresses and names, and the private ranges.
inline constexpr char MAINLAND[] = "CN";
inline constexpr char PRIVATE[] = "PRIVATE";

struct Pair
{
    enum class Source
    {
        Own,     // placed in the data folder by the user or an installer
        Updated, // fetched and checked by the update
        Shipped, // built with the application
    };

    QString folder;
    Source source = Source::Shipped;
    QStringList ip_codes;
    QStringList site_codes;

    // Codes are compared without regard to case, as the core does.
    bool has_ip(const QString &code) const;
    bool has_site(const QString &code) const;
};

// Where pairs may be, in the order they are preferred; an empty folder is none.
struct PairPlaces
{
    QString own;
    QString updated;
    QString shipped;
};

// The pair in `folder`, when both files are there and read as their lists.
std::optional<Pair> read_pair(const QString &folder, Pair::Source source);
// The first pair of `places` that can be read; nullopt when none can.
std::optional<Pair> find_pair(const PairPlaces &places);

QString source_name(Pair::Source source);

} // namespace geo
