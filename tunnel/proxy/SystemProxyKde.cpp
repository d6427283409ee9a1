#include "tunnel/proxy/SystemProxyKde.h"

#include "api/Json.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/proxy/SystemProxyCommand.h"

#include <QStandardPaths>
#include <QStringList>
#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#endif

#include <optional>
#include <stdexcept>

namespace system_proxy {
namespace {

const QString CONFIG_FILE = QStringLiteral("kioslaverc");
const QString GROUP = QStringLiteral("Proxy Settings");
const QString PROXY_TYPE = QStringLiteral("ProxyType");
const QString HTTP_PROXY = QStringLiteral("httpProxy");
const QString HTTPS_PROXY = QStringLiteral("httpsProxy");
const QString SOCKS_PROXY = QStringLiteral("socksProxy");
// The type comes last when settings are written, as it is what switches them on.
const QStringList RECORDED_KEYS = {HTTP_PROXY, HTTPS_PROXY, SOCKS_PROXY, PROXY_TYPE};

// A key the file does not hold is recorded with this type and deleted when given back.
const QString ABSENT = QStringLiteral("absent");
// What the reader prints for a missing key; no setting holds a control character.
const QString MISSING_MARK = QStringLiteral("\x01missing");

const QString MANUAL_TYPE = QStringLiteral("1");
const QString NO_PROXY_TYPE = QStringLiteral("0");

// The bus daemon answers at once; this only bounds a bus that hangs.
constexpr int ANNOUNCE_CONFIRM_MS = 1000;

// The newest of the two tool generations that is installed, or nothing.
QString find_tool(const char *name)
{
    for (const char *version : {"6", "5"}) {
        const QString found =
            QStandardPaths::findExecutable(QLatin1String(name) + QLatin1String(version));
        if (!found.isEmpty())
            return found;
    }
    throw std::runtime_error(std::string(name) + "6 or " + name + "5 is not installed");
}

QStringList key_arguments(const QString &key)
{
    return {QStringLiteral("--file"), CONFIG_FILE, QStringLiteral("--group"), GROUP,
            QStringLiteral("--key"),  key};
}

// One key to write, or to delete (`remove`).
struct KeyChange
{
    QString key;
    QString value;
    bool remove = false;
};

// The tools take one key per run. The writers run one after another, in the order given: run
// together, each waits for KConfig's lock file with a back-off of 100 ms and more, which made
// four keys take 375 ms instead of 65.
void change_keys(const QString &tool, const QList<KeyChange> &changes)
{
    for (const KeyChange &change : changes) {
        // The value is required even with --delete.
        const CommandResult result = run_command(
            tool, key_arguments(change.key) +
                      (change.remove ? QStringList{QStringLiteral("--delete"), QString()}
                                     : QStringList{change.value}));
        if (!change.remove && result.exit_code != 0)
            throw std::runtime_error(json::to_std(QStringLiteral("cannot write ") + change.key));
    }
}

#if defined(Q_OS_LINUX)
// The session bus of DBUS_SESSION_BUS_ADDRESS as it is now, one connection per address (Qt's
// own session bus stays on the address it first saw); none without an address.
std::optional<QDBusConnection> session_bus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return std::nullopt;
    const QString name = QStringLiteral("tarvelo-session ") + address;
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        // A connection that broke (the bus restarted) is not made again under its name.
        QDBusConnection::disconnectFromBus(name);
        bus = QDBusConnection::connectToBus(address, name);
    }
    return bus;
}
#endif

// Running KDE programs read kioslaverc again when they get this signal. Sent over the session
// bus through Qt D-Bus, then confirmed by a round trip to the bus: messages arrive in order,
// so the signal is out even when the process ends right after (the guard does).
void announce_change()
{
#if defined(Q_OS_LINUX)
    std::optional<QDBusConnection> bus = session_bus();
    if (!bus) {
        qCInfo(lcVpn, "KDE proxy: no session bus to announce the change on");
        return;
    }
    QDBusMessage announcement = QDBusMessage::createSignal(
        QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
        QStringLiteral("reparseSlaveConfiguration"));
    announcement << QString();
    if (!bus->isConnected() || !bus->send(announcement)) {
        qCInfo(lcVpn).noquote() << QStringLiteral("KDE proxy: cannot announce the change: ") +
                                       bus->lastError().message();
        return;
    }
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage reply = bus->call(ping, QDBus::Block, ANNOUNCE_CONFIRM_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qCInfo(lcVpn).noquote() << QStringLiteral("KDE proxy: the announcement may be lost: ") +
                                       reply.errorMessage();
#else
    qCInfo(lcVpn, "KDE proxy: no session bus to announce the change on");
#endif
}

} // namespace

QString KdeProxy::http_value()
{
    return QStringLiteral("http://127.0.0.1 %1").arg(xray::HTTP_PORT);
}

QString KdeProxy::socks_value()
{
    return QStringLiteral("socks://127.0.0.1 %1").arg(xray::SOCKS5_PORT);
}

QString KdeProxy::name() const
{
    return QString::fromLatin1(NAME);
}

QString KdeProxy::label() const
{
    return QStringLiteral("KDE");
}

ProxySnapshot KdeProxy::capture()
{
    const QString reader = find_tool("kreadconfig");
    // Readers take no lock: the four run at the same time.
    QList<QStringList> runs;
    for (const QString &key : RECORDED_KEYS)
        runs.append(key_arguments(key) + QStringList{QStringLiteral("--default"), MISSING_MARK});
    const QList<CommandResult> results = run_commands(reader, runs);
    ProxySnapshot snapshot{name(), {}};
    for (int i = 0; i < RECORDED_KEYS.size(); ++i) {
        const QString &key = RECORDED_KEYS.at(i);
        if (results.at(i).exit_code != 0)
            throw std::runtime_error(json::to_std(QStringLiteral("cannot read ") + key));
        QString value = results.at(i).output;
        if (value.endsWith(QLatin1Char('\n')))
            value.chop(1);
        if (value == MISSING_MARK)
            snapshot.settings.append({key, ABSENT, QString()});
        else
            snapshot.settings.append({key, QString(), value});
    }
    return snapshot;
}

bool KdeProxy::is_ours(const ProxySnapshot &current) const
{
    return current.value_of(PROXY_TYPE) == MANUAL_TYPE &&
           current.value_of(HTTP_PROXY) == http_value() &&
           current.value_of(HTTPS_PROXY) == http_value() &&
           current.value_of(SOCKS_PROXY) == socks_value();
}

bool KdeProxy::accepts(const ProxySnapshot &saved) const
{
    if (saved.desktop != name())
        return false;
    QStringList seen;
    for (const SavedSetting &setting : saved.settings) {
        const bool known_type = setting.type.isEmpty() || setting.type == ABSENT;
        if (!RECORDED_KEYS.contains(setting.key) || !known_type || seen.contains(setting.key))
            return false;
        seen.append(setting.key);
    }
    return true;
}

void KdeProxy::switch_on()
{
    change_keys(find_tool("kwriteconfig"), {{HTTP_PROXY, http_value()},
                                            {HTTPS_PROXY, http_value()},
                                            {SOCKS_PROXY, socks_value()},
                                            {PROXY_TYPE, MANUAL_TYPE}});
    announce_change();
    qCInfo(lcVpn, "KDE proxy set");
}

void KdeProxy::restore(const ProxySnapshot &saved, const ProxySnapshot &current)
{
    const QString writer = find_tool("kwriteconfig");
    if (saved.settings.isEmpty()) {
        change_keys(writer, {{PROXY_TYPE, NO_PROXY_TYPE}});
        announce_change();
        qCInfo(lcVpn, "KDE proxy cleared");
        return;
    }
    QList<KeyChange> changes;
    for (const SavedSetting &setting : saved.settings) {
        const SavedSetting *now = current.find(setting.key);
        if (!now || *now != setting)
            changes.append({setting.key, setting.value, setting.type == ABSENT});
    }
    change_keys(writer, changes);
    announce_change();
    qCInfo(lcVpn).noquote() << QStringLiteral("KDE proxy restored: ProxyType ") +
                                   (saved.find(PROXY_TYPE) && saved.find(PROXY_TYPE)->type != ABSENT
                                        ? saved.value_of(PROXY_TYPE)
                                        : ABSENT);
}

} // namespace system_proxy
