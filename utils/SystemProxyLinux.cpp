/*
 * Reads and writes the GNOME proxy settings by running gsettings once per key. set_proxy_linux()
 * writes the mode, hosts and ports, and linux_proxy_is_ours() reads the same five keys back and
 * compares them. Both take the ports from the xray constants, so a setting left with other ports
 * does not count as ours. An exception during a write is logged in set_proxy_linux(), while one
 * during a read goes on to the caller.
 */
#include "utils/SystemProxyLinux.h"

#include "utils/SystemProxyCommand.h"
#include "utils/VpnLog.h"
#include "utils/XrayConfig.h"

#include <stdexcept>

namespace system_proxy {
namespace {

void gsettings_set(const char *schema, const char *key, const QString &value)
{
    run_command(QStringLiteral("gsettings"),
                {QStringLiteral("set"), QLatin1String(schema), QLatin1String(key), value});
}

// The value as gsettings prints it: text in single quotes, numbers bare.
QString gsettings_get(const char *schema, const char *key)
{
    const CommandResult result =
        run_command(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QLatin1String(schema), QLatin1String(key)});
    if (result.exit_code != 0)
        throw std::runtime_error(std::string("gsettings get failed for ") + schema + ' ' + key);
    // The output ends with a line break, which would spoil the exact comparisons in
    // linux_proxy_is_ours(); the quotes stay in place.
    return result.output.trimmed();
}

} // namespace

bool linux_proxy_is_ours()
{
    const QString localhost = QStringLiteral("'127.0.0.1'");
    // The first mismatch ends the chain, so the remaining gsettings commands are not run.
    return gsettings_get("org.gnome.system.proxy", "mode") == QLatin1String("'manual'") &&
           gsettings_get("org.gnome.system.proxy.http", "host") == localhost &&
           gsettings_get("org.gnome.system.proxy.http", "port") ==
               QString::number(xray::HTTP_PORT) &&
           gsettings_get("org.gnome.system.proxy.socks", "host") == localhost &&
           gsettings_get("org.gnome.system.proxy.socks", "port") ==
               QString::number(xray::SOCKS5_PORT);
}

void set_proxy_linux(bool enable)
{
    try {
        if (enable) {
            const QString localhost = QStringLiteral("127.0.0.1");
            gsettings_set("org.gnome.system.proxy", "mode", QStringLiteral("manual"));
            gsettings_set("org.gnome.system.proxy.http", "host", localhost);
            gsettings_set("org.gnome.system.proxy.http", "port", QString::number(xray::HTTP_PORT));
            gsettings_set("org.gnome.system.proxy.socks", "host", localhost);
            gsettings_set("org.gnome.system.proxy.socks", "port",
                          QString::number(xray::SOCKS5_PORT));
            qCInfo(lcVpn, "Linux GNOME proxy set");
        } else {
            // Only the mode changes. Host and port keep our values, which is why
            // linux_proxy_is_ours() has to look at the mode as well.
            gsettings_set("org.gnome.system.proxy", "mode", QStringLiteral("none"));
            qCInfo(lcVpn, "Linux GNOME proxy cleared");
        }
    } catch (const std::exception &error) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Linux proxy error: ") + QString::fromUtf8(error.what());
    }
}

} // namespace system_proxy
