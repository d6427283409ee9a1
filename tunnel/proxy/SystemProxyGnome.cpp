#include "tunnel/proxy/SystemProxyGnome.h"

#include "api/Json.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/proxy/SystemProxyCommand.h"

#include <QHash>
#include <QStringList>

#include <stdexcept>

namespace system_proxy {
namespace {

const QString GSETTINGS = QStringLiteral("gsettings");
const QString PROXY_SCHEMA = QStringLiteral("org.gnome.system.proxy");
const QString MODE = QStringLiteral("org.gnome.system.proxy mode");
const QString HTTP_HOST = QStringLiteral("org.gnome.system.proxy.http host");
const QString HTTP_PORT = QStringLiteral("org.gnome.system.proxy.http port");
const QString SOCKS_HOST = QStringLiteral("org.gnome.system.proxy.socks host");
const QString SOCKS_PORT = QStringLiteral("org.gnome.system.proxy.socks port");

// What switching on changes, and the HTTPS pair beside it: the mode is given back last.
const QStringList RECORDED_KEYS = {
    HTTP_HOST,
    HTTP_PORT,
    QStringLiteral("org.gnome.system.proxy.https host"),
    QStringLiteral("org.gnome.system.proxy.https port"),
    SOCKS_HOST,
    SOCKS_PORT,
    MODE,
};

// "org.gnome.system.proxy.http port" -> {"org.gnome.system.proxy.http", "port"}
QStringList schema_and_key(const QString &key)
{
    const int space = key.indexOf(QLatin1Char(' '));
    return {key.left(space), key.mid(space + 1)};
}

// `value` in GVariant text, as gsettings prints it ("'manual'", "10809").
void gsettings_set(const QString &key, const QString &value)
{
    run_command(GSETTINGS,
                QStringList{QStringLiteral("set")} + schema_and_key(key) + QStringList{value});
}

QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

bool points_here(const ProxySnapshot &current, const QString &host_key, const QString &port_key,
                 int port)
{
    return current.value_of(host_key) == quoted(QStringLiteral("127.0.0.1")) &&
           current.value_of(port_key) == QString::number(port);
}

} // namespace

QString GnomeProxy::name() const
{
    return QString::fromLatin1(NAME);
}

QString GnomeProxy::label() const
{
    return QStringLiteral("Linux");
}

ProxySnapshot GnomeProxy::capture()
{
    // One call lists the schema and its children as "SCHEMA KEY VALUE" lines.
    const CommandResult listing =
        run_command(GSETTINGS, {QStringLiteral("list-recursively"), PROXY_SCHEMA});
    if (listing.exit_code != 0)
        throw std::runtime_error("gsettings cannot list org.gnome.system.proxy");
    QHash<QString, QString> values;
    for (const QString &line : listing.output.split(QLatin1Char('\n'))) {
        const int first = line.indexOf(QLatin1Char(' '));
        const int second = line.indexOf(QLatin1Char(' '), first + 1);
        if (first > 0 && second > first)
            values.insert(line.left(second), line.mid(second + 1).trimmed());
    }
    ProxySnapshot snapshot{name(), {}};
    for (const QString &key : RECORDED_KEYS) {
        const auto it = values.constFind(key);
        if (it == values.constEnd())
            throw std::runtime_error(json::to_std(QStringLiteral("gsettings has no ") + key));
        snapshot.settings.append({key, QString(), *it});
    }
    return snapshot;
}

bool GnomeProxy::is_ours(const ProxySnapshot &current) const
{
    return current.value_of(MODE) == quoted(QStringLiteral("manual")) &&
           points_here(current, HTTP_HOST, HTTP_PORT, xray::HTTP_PORT) &&
           points_here(current, SOCKS_HOST, SOCKS_PORT, xray::SOCKS5_PORT);
}

// The keys are written one by one: a run killed in between leaves the mode manual with one
// pair ours and the other the user's.
bool GnomeProxy::holds_part_of_ours(const ProxySnapshot &current) const
{
    return current.value_of(MODE) == quoted(QStringLiteral("manual")) &&
           (points_here(current, HTTP_HOST, HTTP_PORT, xray::HTTP_PORT) ||
            points_here(current, SOCKS_HOST, SOCKS_PORT, xray::SOCKS5_PORT));
}

bool GnomeProxy::accepts(const ProxySnapshot &saved) const
{
    if (saved.desktop != name())
        return false;
    QStringList seen;
    for (const SavedSetting &setting : saved.settings) {
        if (!RECORDED_KEYS.contains(setting.key) || !setting.type.isEmpty() ||
            seen.contains(setting.key))
            return false;
        seen.append(setting.key);
    }
    return true;
}

void GnomeProxy::switch_on()
{
    const QString localhost = QStringLiteral("127.0.0.1");
    gsettings_set(MODE, QStringLiteral("manual"));
    gsettings_set(HTTP_HOST, localhost);
    gsettings_set(HTTP_PORT, QString::number(xray::HTTP_PORT));
    gsettings_set(SOCKS_HOST, localhost);
    gsettings_set(SOCKS_PORT, QString::number(xray::SOCKS5_PORT));
    qCInfo(lcVpn, "Linux GNOME proxy set");
}

void GnomeProxy::restore(const ProxySnapshot &saved, const ProxySnapshot &current)
{
    if (saved.settings.isEmpty()) {
        gsettings_set(MODE, QStringLiteral("none"));
        qCInfo(lcVpn, "Linux GNOME proxy cleared");
        return;
    }
    for (const SavedSetting &setting : saved.settings) {
        if (current.value_of(setting.key) != setting.value)
            gsettings_set(setting.key, setting.value);
    }
    qCInfo(lcVpn).noquote() << QStringLiteral("Linux GNOME proxy restored: mode ") +
                                   saved.value_of(MODE);
}

} // namespace system_proxy
