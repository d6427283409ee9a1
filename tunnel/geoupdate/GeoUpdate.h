#pragma once

#include "tunnel/geo/GeoPair.h"

#include <QMetaType>
#include <QNetworkProxy>
#include <QString>

#include <atomic>

namespace geo {
class UpdatedPairs;
}

// One update of the geo data, run to its end on the calling thread (see GeoUpdater): the
// SHA-256 list and both files fetched over verified TLS, each within its size cap, the hashes
// checked, then a trial start of the core with the new pair (GeoTrial); only then is the pair
// put in use, both files at once. After any failure the pair in use stays as it was.
namespace geo_update {

// The largest file and list read; the mainland's ranges and the domestic list stay far below.
inline constexpr qint64 MAX_FILE_BYTES = 16 * 1024 * 1024;
inline constexpr qint64 MAX_SUMS_BYTES = 16 * 1024;

struct Request
{
    QString base_url;    // the folder of the three files, https
    QNetworkProxy proxy; // the tunnel's SOCKS5 inbound while connected, else NoProxy
    QString xray_bin;    // the core for the trial
    QString config_dir;  // where the trial's configuration is written
    geo::PairPlaces places;
    const std::atomic_bool *abort = nullptr;
};

struct Outcome
{
    enum class Kind
    {
        Installed, // a new pair is in use
        Unchanged, // the service offers the pair in use (or the shipped one)
        Skipped,   // nothing asked: the data folder holds a pair of the user's own
        Failed,
    };
    Kind kind = Kind::Failed;
    // Whether the service answered with a list: then the next check waits its week.
    bool answered = false;
    QString detail;
};

Outcome run(const geo::UpdatedPairs &pairs, const Request &request);

} // namespace geo_update

Q_DECLARE_METATYPE(geo_update::Outcome::Kind)
