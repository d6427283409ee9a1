/*
 * Points the web, secure web and SOCKS proxies of one macOS network service at local ports and
 * later puts the earlier ones back, by running networksetup and parsing what it prints. The object
 * holds no state of its own: capture turns the service and its proxies into a snapshot, is_ours
 * and accepts judge snapshots without running anything, and restore works from the snapshot taken
 * before switch_on plus a current one. Switching on stops at the first failing command, while
 * restoring goes through all of them and reports afterwards.
 */
#include "tunnel/proxy/SystemProxyMac.h"

#include "api/Json.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/proxy/SystemProxyCommand.h"

#include <QStringList>

#include <stdexcept>

namespace system_proxy {
namespace {

const QString NETWORKSETUP = QStringLiteral("networksetup");
const QString LOCALHOST = QStringLiteral("127.0.0.1");
const QString SERVICE = QStringLiteral("service");

// The three proxies, by the word networksetup names them with ("-getwebproxy",
// "-setwebproxy", "-setwebproxystate").
const QStringList KINDS = {QStringLiteral("web"), QStringLiteral("secureweb"),
                           QStringLiteral("socksfirewall")};
// Used by position: 0 is the state, 1 the server, 2 the port. is_ours likewise takes 0 and 2 from
// KINDS, so reordering either list changes which values are compared.
const QStringList FIELDS = {QStringLiteral("enabled"), QStringLiteral("server"),
                            QStringLiteral("port")};

// Builds a snapshot key such as "web enabled" or "socksfirewall port". accepts rejects keys not
// built this way, so changing the format makes earlier snapshots unusable.
QString key_of(const QString &kind, const QString &field)
{
    return kind + QLatin1Char(' ') + field;
}

[[noreturn]] void fail(const QString &option, int exit_code)
{
    throw std::runtime_error(
        json::to_std(QStringLiteral("networksetup %1 exited with %2").arg(option).arg(exit_code)));
}

// For steps that must succeed: a nonzero exit status throws, naming the first argument, so the
// list must not be empty.
void run_checked(const QStringList &arguments)
{
    const CommandResult result = run_command(NETWORKSETUP, arguments);
    if (result.exit_code != 0)
        fail(arguments.constFirst(), result.exit_code);
}

// Asks for the listing anew on each call. restore therefore uses the service recorded in a
// snapshot, since the first match may have changed in the meantime.
QString current_service()
{
    return choose_network_service(
        run_command(NETWORKSETUP, {QStringLiteral("-listnetworkserviceorder")}).output);
}

// "-getwebproxy SERVICE" prints "Enabled: Yes", "Server: ..." and "Port: ..." lines.
void capture_kind(ProxySnapshot &snapshot, const QString &service, const QString &kind)
{
    const QString option = QStringLiteral("-get%1proxy").arg(kind);
    const CommandResult result = run_command(NETWORKSETUP, {option, service});
    if (result.exit_code != 0)
        fail(option, result.exit_code);
    QString enabled, server, port;
    for (const QString &line : result.output.split(QLatin1Char('\n'))) {
        // Splits at the first colon, so a server of "::1" stays whole. Names are compared exactly,
        // which keeps a line such as "Authenticated Proxy Enabled: 0" from overwriting the state.
        const int colon = line.indexOf(QLatin1Char(':'));
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (name == QLatin1String("Enabled"))
            enabled = value;
        else if (name == QLatin1String("Server"))
            server = value;
        else if (name == QLatin1String("Port"))
            port = value;
    }
    snapshot.settings.append({key_of(kind, FIELDS[0]), QString(), enabled});
    snapshot.settings.append({key_of(kind, FIELDS[1]), QString(), server});
    snapshot.settings.append({key_of(kind, FIELDS[2]), QString(), port});
}

bool points_at(const ProxySnapshot &current, const QString &kind, int port)
{
    return current.value_of(key_of(kind, FIELDS[0])) == QLatin1String("Yes") &&
           current.value_of(key_of(kind, FIELDS[1])) == LOCALHOST &&
           current.value_of(key_of(kind, FIELDS[2])) == QString::number(port);
}

// Runs every command whatever each one does (exit statuses are not looked at) and reports the
// tools that could not run, crashed or hung together: one of them must not leave the other
// proxies pointing at us.
class CommandBatch
{
public:
    void run(const QStringList &arguments)
    {
        try {
            run_command(NETWORKSETUP, arguments);
        } catch (const std::exception &error) {
            _errors.append(QString::fromUtf8(error.what()));
        }
    }
    // To be called after the last run; it joins the collected messages into one exception, or does
    // nothing when there are none.
    void throw_if_failed() const
    {
        if (!_errors.isEmpty())
            throw std::runtime_error(json::to_std(_errors.join(QStringLiteral("; "))));
    }

private:
    QStringList _errors;
};

} // namespace

QString choose_network_service(const QString &listing)
{
    static const QString separator = QStringLiteral(") ");
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const bool names_service = line.contains(QLatin1String("Wi-Fi")) ||
                                   line.contains(QLatin1String("Ethernet")) ||
                                   line.contains(QStringLiteral("以太网"));
        // "(1) Wi-Fi" has the separator at 2, so the name starts at 4. A line such as "(Hardware
        // Port: Wi-Fi, Device: en0)" names Wi-Fi too, but has no ") " and is passed over.
        const int at = line.indexOf(separator);
        if (names_service && at >= 0 && at + separator.size() < line.size())
            return line.mid(at + separator.size()).trimmed();
    }
    return QStringLiteral("Wi-Fi");
}

QString MacProxy::name() const
{
    return QString::fromLatin1(NAME);
}

QString MacProxy::label() const
{
    return QStringLiteral("macOS");
}

ProxySnapshot MacProxy::capture()
{
    const QString service = current_service();
    ProxySnapshot snapshot{name(), {{SERVICE, QString(), service}}};
    for (const QString &kind : KINDS)
        capture_kind(snapshot, service, kind);
    return snapshot;
}

// Looks at the web and SOCKS proxies only; both must be on and hold our address and port.
bool MacProxy::is_ours(const ProxySnapshot &current) const
{
    return points_at(current, KINDS[0], xray::HTTP_PORT) &&
           points_at(current, KINDS[2], xray::SOCKS5_PORT);
}

bool MacProxy::accepts(const ProxySnapshot &saved) const
{
    if (saved.desktop != name())
        return false;
    QStringList known{SERVICE};
    for (const QString &kind : KINDS) {
        for (const QString &field : FIELDS)
            known.append(key_of(kind, field));
    }
    QStringList seen;
    for (const SavedSetting &setting : saved.settings) {
        // Settings are recorded here with an empty type, so a filled one marks a snapshot capture
        // did not make. A repeated key would leave it open which value counts.
        if (!known.contains(setting.key) || !setting.type.isEmpty() || seen.contains(setting.key))
            return false;
        seen.append(setting.key);
    }
    // An empty snapshot is valid and makes restore switch the proxies off. One with settings must
    // name its service, because restore passes that name to every command.
    return saved.settings.isEmpty() || !saved.value_of(SERVICE).isEmpty();
}

void MacProxy::switch_on()
{
    const QString service = current_service();
    const QString http = QString::number(xray::HTTP_PORT);
    // No state command is needed, as setting a server also switches the proxy on. If a later
    // command fails, the earlier ones stay in effect and the exception goes to the caller.
    run_checked({QStringLiteral("-setwebproxy"), service, LOCALHOST, http});
    run_checked({QStringLiteral("-setsecurewebproxy"), service, LOCALHOST, http});
    run_checked({QStringLiteral("-setsocksfirewallproxy"), service, LOCALHOST,
                 QString::number(xray::SOCKS5_PORT)});
    qCInfo(lcVpn).noquote() << QStringLiteral("macOS proxy set: HTTP=%1 SOCKS5=%2 [%3]")
                                   .arg(xray::HTTP_PORT)
                                   .arg(xray::SOCKS5_PORT)
                                   .arg(service);
}

void MacProxy::restore(const ProxySnapshot &saved, const ProxySnapshot &current)
{
    CommandBatch batch;
    // With nothing saved there are no servers to give back, so the three proxies are only switched
    // off, on the service of the current snapshot.
    if (saved.settings.isEmpty()) {
        const QString service = current.value_of(SERVICE);
        for (const QString &kind : KINDS)
            batch.run(
                {QStringLiteral("-set%1proxystate").arg(kind), service, QStringLiteral("off")});
        batch.throw_if_failed();
        qCInfo(lcVpn).noquote() << QStringLiteral("macOS proxy cleared [%1]").arg(service);
        return;
    }
    const QString service = saved.value_of(SERVICE);
    for (const QString &kind : KINDS) {
        const QString server = saved.value_of(key_of(kind, FIELDS[1]));
        const QString port = saved.value_of(key_of(kind, FIELDS[2]));
        // Setting a server also switches that proxy on; the state below settles it.
        const bool server_changed = server != current.value_of(key_of(kind, FIELDS[1])) ||
                                    port != current.value_of(key_of(kind, FIELDS[2]));
        if (!server.isEmpty() && server_changed)
            batch.run({QStringLiteral("-set%1proxy").arg(kind), service, server, port});
        const bool on = saved.value_of(key_of(kind, FIELDS[0])) == QLatin1String("Yes");
        batch.run({QStringLiteral("-set%1proxystate").arg(kind), service,
                   on ? QStringLiteral("on") : QStringLiteral("off")});
    }
    batch.throw_if_failed();
    qCInfo(lcVpn).noquote() << QStringLiteral("macOS proxy restored [%1]").arg(service);
}

} // namespace system_proxy
