/*
 * Reads, recognises and writes the GNOME proxy keys as text, through a GnomeSettings object.
 * capture() records seven keys, and the checks work on such a snapshot without reading the desktop
 * again. switch_on() writes five of them, and restore() writes back only what differs between the
 * saved and the current snapshot. The key strings and the text form of the values must stay the
 * same across all of these, as they are compared literally.
 */
#include "tunnel/proxy/SystemProxyGnome.h"

#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"

#include <QStringList>

namespace system_proxy {
namespace {

// These strings also name the entries of a kept snapshot, so after a change here accepts() would
// refuse backups written before it.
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

// String values are held with their single quotes, ports without. Nothing is escaped, so the text
// itself must not contain a quote.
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

GnomeProxy::GnomeProxy() = default;

// A null pointer is allowed and acts like the default constructor: settings() then chooses at
// first use.
GnomeProxy::GnomeProxy(std::unique_ptr<GnomeSettings> settings) : _settings(std::move(settings)) {}

GnomeProxy::~GnomeProxy() = default;

GnomeSettings &GnomeProxy::settings()
{
    // Chosen at first use: a backend made at start-up and never used costs nothing.
    if (!_settings)
        _settings = make_gnome_settings();
    return *_settings;
}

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
    // Values are paired with keys by index, so read() has to return one per key, in the order
    // asked.
    const QStringList values = settings().read(RECORDED_KEYS);
    ProxySnapshot snapshot{name(), {}};
    for (int i = 0; i < RECORDED_KEYS.size(); ++i)
        snapshot.settings.append({RECORDED_KEYS.at(i), QString(), values.at(i)});
    return snapshot;
}

bool GnomeProxy::is_ours(const ProxySnapshot &current) const
{
    // The HTTPS pair is not looked at, because switch_on() does not write it. A key missing from
    // the snapshot reads as an empty string and so does not match.
    return current.value_of(MODE) == quoted(QStringLiteral("manual")) &&
           points_here(current, HTTP_HOST, HTTP_PORT, xray::HTTP_PORT) &&
           points_here(current, SOCKS_HOST, SOCKS_PORT, xray::SOCKS5_PORT);
}

// The keys are written one by one: a run killed in between leaves the mode manual with one
// pair ours and the other the user's.
bool GnomeProxy::holds_part_of_ours(const ProxySnapshot &current) const
{
    // With manual mode, our HTTP pair and the user's own SOCKS host, is_ours() is false but this
    // is true.
    return current.value_of(MODE) == quoted(QStringLiteral("manual")) &&
           (points_here(current, HTTP_HOST, HTTP_PORT, xray::HTTP_PORT) ||
            points_here(current, SOCKS_HOST, SOCKS_PORT, xray::SOCKS5_PORT));
}

bool GnomeProxy::accepts(const ProxySnapshot &saved) const
{
    if (saved.desktop != name())
        return false;
    // Keys may be absent but not repeated or unknown. An empty list passes too, and restore()
    // takes it as "switch off".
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
    const QString localhost = quoted(QStringLiteral("127.0.0.1"));
    // The mode leads the list because holds_part_of_ours() recognises a half-written state only
    // under manual mode.
    settings().write({{MODE, quoted(QStringLiteral("manual"))},
                      {HTTP_HOST, localhost},
                      {HTTP_PORT, QString::number(xray::HTTP_PORT)},
                      {SOCKS_HOST, localhost},
                      {SOCKS_PORT, QString::number(xray::SOCKS5_PORT)}});
    qCInfo(lcVpn, "Linux GNOME proxy set");
}

void GnomeProxy::restore(const ProxySnapshot &saved, const ProxySnapshot &current)
{
    // Changing the mode alone is enough to switch off; the hosts and ports keep their values.
    if (saved.settings.isEmpty()) {
        settings().write({{MODE, quoted(QStringLiteral("none"))}});
        qCInfo(lcVpn, "Linux GNOME proxy cleared");
        return;
    }
    // The order of the saved list is kept, so the mode recorded last by capture() is written after
    // the hosts and ports. If the HTTP port was 8080 and is now 10809, it is written; an HTTPS
    // pair that is unchanged is skipped.
    QList<GnomeValue> changed;
    for (const SavedSetting &setting : saved.settings) {
        if (current.value_of(setting.key) != setting.value)
            changed.append({setting.key, setting.value});
    }
    if (!changed.isEmpty())
        settings().write(changed);
    qCInfo(lcVpn).noquote() << QStringLiteral("Linux GNOME proxy restored: mode ") +
                                   saved.value_of(MODE);
}

} // namespace system_proxy
