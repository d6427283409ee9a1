#pragma once

#include "api/JsonFwd.h"
#include "tunnel/config/VlessConfig.h"

#include <QString>
#include <QStringList>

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

Json build_xray_config(const VlessConfig &cfg, const QString &server_ip, bool has_geo);

// The outbound that reaches the node of `cfg` at `server_ip`, tagged `tag`: the user, the
// transport and its security exactly as a connection uses them.
Json vless_outbound(const VlessConfig &cfg, const QString &server_ip, const std::string &tag);

// Writes "xray_config.json" into the data folder (owner-only: it holds the node's user id) and
// returns its full path. Throws std::runtime_error when the folder or file cannot be written.
QString write_xray_config(const VlessConfig &cfg, const QString &server_ip);

} // namespace xray
