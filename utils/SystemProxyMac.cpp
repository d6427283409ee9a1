/*
 * Switches the proxies of one macOS network service by running networksetup, and checks whether
 * they still hold our values. Both public proxy functions first list the services and let
 * choose_network_service() pick one, so they act on the same service as long as the listing does
 * not change. Switching on stops at the first command that fails, while switching off tries all
 * three kinds of proxy. Exceptions are logged in set_proxy_macos() but leave macos_proxy_is_ours()
 * for its caller to handle.
 */
#include "utils/SystemProxyMac.h"

#include "utils/SystemProxyCommand.h"
#include "utils/VpnLog.h"
#include "utils/XrayConfig.h"

#include <stdexcept>

namespace system_proxy {
namespace {

const QString NETWORKSETUP = QStringLiteral("networksetup");
const QString LOCALHOST = QStringLiteral("127.0.0.1");

// Needs at least one argument, as the error text names the first, for example "networksetup
// -setwebproxy exited with 4".
void run_checked(const QStringList &arguments)
{
    const CommandResult result = run_command(NETWORKSETUP, arguments);
    if (result.exit_code != 0) {
        throw std::runtime_error(json::to_std(QStringLiteral("networksetup %1 exited with %2")
                                                  .arg(arguments.constFirst())
                                                  .arg(result.exit_code)));
    }
}

void switch_on(const QString &service)
{
    const QString http = QString::number(xray::HTTP_PORT);
    run_checked({QStringLiteral("-setwebproxy"), service, LOCALHOST, http});
    run_checked({QStringLiteral("-setsecurewebproxy"), service, LOCALHOST, http});
    run_checked({QStringLiteral("-setsocksfirewallproxy"), service, LOCALHOST,
                 QString::number(xray::SOCKS5_PORT)});
    qCInfo(lcVpn).noquote() << QStringLiteral("macOS proxy set: HTTP=%1 SOCKS5=%2 [%3]")
                                   .arg(xray::HTTP_PORT)
                                   .arg(xray::SOCKS5_PORT)
                                   .arg(service);
}

void switch_off(const QString &service)
{
    // These go through run_command() and not run_checked(), so a nonzero exit for one kind does
    // not keep the loop from turning off the others.
    for (const char *option :
         {"-setwebproxystate", "-setsecurewebproxystate", "-setsocksfirewallproxystate"}) {
        run_command(NETWORKSETUP, {QLatin1String(option), service, QStringLiteral("off")});
    }
    qCInfo(lcVpn).noquote() << QStringLiteral("macOS proxy cleared [%1]").arg(service);
}

// "networksetup -getwebproxy SERVICE" and its kin print "Enabled: Yes", "Server: ..." and
// "Port: ..." lines.
bool points_at(const QString &option, const QString &service, int port)
{
    const CommandResult result = run_command(NETWORKSETUP, {option, service});
    if (result.exit_code != 0)
        throw std::runtime_error(json::to_std(
            QStringLiteral("networksetup %1 exited with %2").arg(option).arg(result.exit_code)));
    QString enabled, server, port_text;
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Splits at the first colon: "Port: 10809" gives the name "Port" and the value "10809".
        // Names are compared whole, so "Authenticated Proxy Enabled: 0" does not overwrite the
        // value of "Enabled".
        const int colon = line.indexOf(QLatin1Char(':'));
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (name == QLatin1String("Enabled"))
            enabled = value;
        else if (name == QLatin1String("Server"))
            server = value;
        else if (name == QLatin1String("Port"))
            port_text = value;
    }
    // A line that was not found leaves its text empty, which matches nothing here and gives false.
    return enabled == QLatin1String("Yes") && server == LOCALHOST &&
           port_text == QString::number(port);
}

} // namespace

QString choose_network_service(const QString &listing)
{
    static const QString separator = QStringLiteral(") ");
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const bool names_service = line.contains(QLatin1String("Wi-Fi")) ||
                                   line.contains(QLatin1String("Ethernet")) ||
                                   line.contains(QStringLiteral("以太网"));
        const int at = line.indexOf(separator);
        // In "(1) Wi-Fi" the separator is at 2, so the name starts at 4. The detail line
        // "(Hardware Port: Wi-Fi, Device: en0)" also names Wi-Fi but has no ") " in it and is
        // passed over. The size check refuses a line with nothing after the separator.
        if (names_service && at >= 0 && at + separator.size() < line.size())
            return line.mid(at + separator.size()).trimmed();
    }
    return QStringLiteral("Wi-Fi");
}

void set_proxy_macos(bool enable)
{
    try {
        const CommandResult listing =
            run_command(NETWORKSETUP, {QStringLiteral("-listnetworkserviceorder")});
        // An empty listing still gives a service, the "Wi-Fi" fallback.
        const QString service = choose_network_service(listing.output);
        if (enable)
            switch_on(service);
        else
            switch_off(service);
    } catch (const std::exception &error) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("macOS proxy error: ") + QString::fromUtf8(error.what());
    }
}

bool macos_proxy_is_ours()
{
    const CommandResult listing =
        run_command(NETWORKSETUP, {QStringLiteral("-listnetworkserviceorder")});
    const QString service = choose_network_service(listing.output);
    return points_at(QStringLiteral("-getwebproxy"), service, xray::HTTP_PORT) &&
           points_at(QStringLiteral("-getsocksfirewallproxy"), service, xray::SOCKS5_PORT);
}

} // namespace system_proxy
