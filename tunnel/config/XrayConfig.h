#pragma once

#include "api/JsonFwd.h"
#include "tunnel/config/RoutingMode.h"
#include "tunnel/config/VlessConfig.h"
#include "tunnel/geo/GeoPair.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// The configuration document that the xray core reads, and the folder it lives in.
namespace xray {

inline constexpr int SOCKS5_PORT = 10808;
inline constexpr int HTTP_PORT = 10809;

inline constexpr char CONFIG_FILE[] = "xray_config.json";
inline constexpr char ACCESS_LOG_FILE[] = "xray_access.log";
inline constexpr char ERROR_LOG_FILE[] = "xray_error.log";

// The application's per-user folder: "VizurOZU" in APPDATA (or the home folder when APPDATA is
// unset) on Windows, ".vizurozu" in the home folder elsewhere. Worked out anew on every call.
QString app_data_dir();
// "xray" inside the per-user folder; it need not exist yet.
QString xray_data_dir();
// The core's two logs ("xray_access.log", "xray_error.log") in the data folder.
QStringList log_paths();
// The rules behind app_data_dir() for any system, with "/" separators.
QString app_data_dir_for(bool windows, const QString &appdata, const QString &home);

// What the routing may name of the geo pair in use: the core refuses a configuration that names
// a code its files lack.
struct GeoRules
{
    bool private_list = false;   // "geoip:private" in place of the private ranges
    bool mainland_ips = false;   // "geoip:cn"
    bool mainland_sites = false; // "geosite:cn"

    static GeoRules of(const std::optional<geo::Pair> &pair);
};

struct Routing
{
    RoutingMode mode = RoutingMode::Global;
    GeoRules geo;
};

// The resolvers the core's own DNS asks, always through the node.
QStringList node_resolvers();

Json build_xray_config(const VlessConfig &cfg, const QString &server_ip, const Routing &routing);
// "全局" with the private-address rule chosen by `has_geo`.
Json build_xray_config(const VlessConfig &cfg, const QString &server_ip, bool has_geo);

// The outbound that reaches the node of `cfg` at `server_ip`, tagged `tag`: the user, the
// transport and its security exactly as a connection uses them.
Json vless_outbound(const VlessConfig &cfg, const QString &server_ip, const std::string &tag);

// Where geo pairs are looked for: the data folder itself (a pair the user or an installer placed
// there), the update's pair in use, then the pair shipped beside the executable.
geo::PairPlaces geo_places();
// The folder the update keeps its pairs in (see geo::UpdatedPairs).
QString updated_pairs_dir();
// The pair the next core will use; nullopt when there is none.
std::optional<geo::Pair> find_geo_pair();

// What a start of the core needs: its configuration, and the folder of the geo pair that
// configuration was written for (the data folder when there is none).
struct CoreFiles
{
    QString config_path;
    QString asset_dir;
};

// Writes "xray_config.json" for `mode` into the data folder (owner-only: it holds the node's
// user id), for the geo pair in use. Throws std::runtime_error when the folder or file cannot be
// written.
CoreFiles write_xray_config(const VlessConfig &cfg, const QString &server_ip, RoutingMode mode);

} // namespace xray
