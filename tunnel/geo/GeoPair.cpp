/*
 * Looks for a folder that holds both geo files and reads the codes each file names. find_pair
 * tries the places in turn through read_pair, which hands back a plain value with the two code
 * lists and where they came from. has_ip and has_site answer from those lists, so a Pair does not
 * notice later changes on disk.
 */
#include "tunnel/geo/GeoPair.h"

#include "tunnel/VpnLog.h"
#include "tunnel/geo/GeoFormat.h"

#include <QDir>
#include <QFile>

namespace geo {
namespace {

std::optional<QStringList> codes_in(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return list_codes(file.readAll());
}

} // namespace

bool Pair::has_ip(const QString &code) const
{
    return ip_codes.contains(code, Qt::CaseInsensitive);
}

bool Pair::has_site(const QString &code) const
{
    return site_codes.contains(code, Qt::CaseInsensitive);
}

std::optional<Pair> read_pair(const QString &folder, Pair::Source source)
{
    if (folder.isEmpty())
        return std::nullopt;
    const QDir dir(folder);
    // A folder without both files is an ordinary case and is passed over without a warning.
    if (!dir.exists(QLatin1String(GEOIP_FILE)) || !dir.exists(QLatin1String(GEOSITE_FILE)))
        return std::nullopt;
    const std::optional<QStringList> ip = codes_in(dir.filePath(QLatin1String(GEOIP_FILE)));
    const std::optional<QStringList> site = codes_in(dir.filePath(QLatin1String(GEOSITE_FILE)));
    // codes_in gives nullopt both for a file that will not open and for one with broken framing,
    // so either file alone is enough to reject the pair.
    if (!ip || !site) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Geo files in %1 cannot be read; not used")
                                          .arg(QDir::toNativeSeparators(folder));
        return std::nullopt;
    }
    return Pair{QDir::cleanPath(folder), source, *ip, *site};
}

std::optional<Pair> find_pair(const PairPlaces &places)
{
    // An unreadable pair does not end the search: with a broken own pair and a whole updated one,
    // the updated pair is returned.
    for (const auto &[folder, source] : {std::pair(places.own, Pair::Source::Own),
                                         std::pair(places.updated, Pair::Source::Updated),
                                         std::pair(places.shipped, Pair::Source::Shipped)}) {
        if (std::optional<Pair> pair = read_pair(folder, source))
            return pair;
    }
    return std::nullopt;
}

QString source_name(Pair::Source source)
{
    switch (source) {
    case Pair::Source::Own:
        return QStringLiteral("data folder's own");
    case Pair::Source::Updated:
        return QStringLiteral("updated");
    case Pair::Source::Shipped:
        return QStringLiteral("shipped");
    }
    return {};
}

} // namespace geo
