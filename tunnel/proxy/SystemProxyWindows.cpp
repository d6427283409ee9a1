/*
 * Points the current user's Windows proxy at the local HTTP and SOCKS ports and gives the former
 * values back. capture() reads the registry into a snapshot of text settings, is_ours() and
 * accepts() judge such snapshots without touching the registry, and switch_on() and restore()
 * write values and then notify WinINet. to_setting() and to_value() carry values between the two
 * forms, so a type handled by one must be handled by the other. The registry is reached through
 * store(), which throws when there is none.
 */
#include "tunnel/proxy/SystemProxyWindows.h"

#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"

#include <QStringList>

#include <stdexcept>

namespace system_proxy {
namespace {

const QString PROXY_ENABLE = QStringLiteral("ProxyEnable");
const QString PROXY_SERVER = QStringLiteral("ProxyServer");
const QString PROXY_OVERRIDE = QStringLiteral("ProxyOverride");

// A value that does not exist is recorded as the default of the type it is usually stored with,
// and given back as that: "ProxyServer" as empty text, never deleted.
struct TouchedValue
{
    QString name;
    RegistryValue absent;
};

// capture() records the values in this order. A name added here must also be added to accepts(),
// or the snapshots taken would be refused.
QList<TouchedValue> touched_values()
{
    return {{PROXY_ENABLE, RegistryValue::from_dword(0)},
            {PROXY_SERVER, RegistryValue::from_text(QString())},
            {PROXY_OVERRIDE, RegistryValue::from_text(QString())}};
}

QString describe(const ProxySnapshot &snapshot)
{
    QStringList parts;
    for (const SavedSetting &setting : snapshot.settings) {
        // A setting that does not convert is logged as its raw text, so describing a snapshot does
        // not fail on it.
        const std::optional<RegistryValue> value = WindowsProxy::to_value(setting);
        parts.append(setting.key + QStringLiteral(": ") +
                     (value ? value->to_string() : setting.value));
    }
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

} // namespace

QString WindowsProxy::proxy_text()
{
    // The first arg() fills both %1 places, as QString::arg replaces every occurrence of the
    // lowest marker; the second then fills %2.
    return QStringLiteral("http=127.0.0.1:%1;https=127.0.0.1:%1;socks=127.0.0.1:%2")
        .arg(xray::HTTP_PORT)
        .arg(xray::SOCKS5_PORT);
}

// is_ours() compares whole texts, so when proxy_text() changes, its former text has to be kept
// here for leftover settings to be recognised.
QStringList WindowsProxy::our_proxy_texts()
{
    return {proxy_text(), QStringLiteral("http=127.0.0.1:%1;socks=127.0.0.1:%2")
                              .arg(xray::HTTP_PORT)
                              .arg(xray::SOCKS5_PORT)};
}

QString WindowsProxy::bypass_list()
{
    // Entries are separated by semicolons; <local> stands for host names without a dot.
    return QStringLiteral("localhost;127.*;10.*;192.168.*;172.16.*;<local>");
}

WindowsProxy::WindowsProxy(std::unique_ptr<InternetSettingsStore> store) : _store(std::move(store))
{}

QString WindowsProxy::name() const
{
    return QString::fromUtf8(NAME);
}

QString WindowsProxy::label() const
{
    return QStringLiteral("Windows");
}

// A number is stored as decimal text beside its type name: ProxyEnable with DWORD 1 becomes key
// "ProxyEnable", type "REG_DWORD", value "1".
SavedSetting WindowsProxy::to_setting(const QString &name, const RegistryValue &value)
{
    const QString text =
        value.type == RegistryValue::Type::Dword ? QString::number(value.dword) : value.text;
    return {name, value.type_name(), text};
}

std::optional<RegistryValue> WindowsProxy::to_value(const SavedSetting &setting)
{
    if (setting.type == QLatin1String("REG_DWORD")) {
        bool ok = false;
        // toUInt() refuses empty text, "-1" and "4294967296", which is one past the 32-bit range;
        // such a setting yields no value.
        const quint32 number = setting.value.toUInt(&ok);
        if (!ok)
            return std::nullopt;
        return RegistryValue::from_dword(number);
    }
    if (setting.type == QLatin1String("REG_SZ"))
        return RegistryValue::from_text(setting.value);
    if (setting.type == QLatin1String("REG_EXPAND_SZ"))
        return RegistryValue::from_text(setting.value, RegistryValue::Type::ExpandSz);
    return std::nullopt;
}

InternetSettingsStore &WindowsProxy::store()
{
    if (!_store)
        throw std::runtime_error("the Windows registry is not available on this system");
    return *_store;
}

ProxySnapshot WindowsProxy::capture()
{
    ProxySnapshot snapshot{name(), {}};
    {
        const auto key = store().open(InternetSettingsStore::Access::Read);
        for (const TouchedValue &touched : touched_values()) {
            const std::optional<RegistryValue> value = key->read(touched.name);
            snapshot.settings.append(to_setting(touched.name, value.value_or(touched.absent)));
        }
    }
    qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy backup: ") + describe(snapshot);
    return snapshot;
}

// ProxyOverride is not compared, so a different bypass list alone does not make the settings
// foreign.
bool WindowsProxy::is_ours(const ProxySnapshot &current) const
{
    const SavedSetting *enable = current.find(PROXY_ENABLE);
    const SavedSetting *server = current.find(PROXY_SERVER);
    if (!enable || !server)
        return false;
    const std::optional<RegistryValue> enable_value = to_value(*enable);
    const std::optional<quint32> number =
        enable_value ? enable_value->as_number() : std::optional<quint32>();
    // as_number() also takes a switch stored as the text "1".
    return number && *number == 1 && server->type != QLatin1String("REG_DWORD") &&
           our_proxy_texts().contains(server->value);
}

bool WindowsProxy::accepts(const ProxySnapshot &saved) const
{
    if (saved.desktop != name())
        return false;
    QStringList seen;
    for (const SavedSetting &setting : saved.settings) {
        const bool known = setting.key == PROXY_ENABLE || setting.key == PROXY_SERVER ||
                           setting.key == PROXY_OVERRIDE;
        // A duplicate key is refused, since restore() would write both and the later one would
        // win. An empty list passes and makes restore() clear the proxy.
        if (!known || !to_value(setting) || seen.contains(setting.key))
            return false;
        seen.append(setting.key);
    }
    return true;
}

void WindowsProxy::switch_on()
{
    {
        // The inner block closes the key before the notification goes out.
        const auto key = store().open(InternetSettingsStore::Access::Write);
        key->write(PROXY_ENABLE, RegistryValue::from_dword(1));
        key->write(PROXY_SERVER, RegistryValue::from_text(proxy_text()));
        key->write(PROXY_OVERRIDE, RegistryValue::from_text(bypass_list()));
    }
    notify_settings_changed();
    qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy set: ") + proxy_text();
}

void WindowsProxy::restore(const ProxySnapshot &saved, const ProxySnapshot &current)
{
    {
        const auto key = store().open(InternetSettingsStore::Access::Write);
        if (saved.settings.isEmpty()) {
            key->write(PROXY_ENABLE, RegistryValue::from_dword(0));
            key->write(PROXY_SERVER, RegistryValue::from_text(QString()));
        } else {
            for (const SavedSetting &setting : saved.settings) {
                const SavedSetting *now = current.find(setting.key);
                const std::optional<RegistryValue> value = to_value(setting);
                // Only differences are written: a saved ProxyEnable "0" against a current "1" is,
                // an equal ProxyServer is not. A key the current snapshot lacks counts as
                // different.
                if (value && !(now && *now == setting))
                    key->write(setting.key, *value);
            }
        }
    }
    notify_settings_changed();
    if (saved.settings.isEmpty())
        qCInfo(lcVpn, "Windows proxy force-cleared (no backup)");
    else
        qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy restored from backup: ") +
                                       describe(saved);
}

void WindowsProxy::notify_settings_changed()
{
    // The settings are written by now; programs that miss the news read them when they next
    // start. Undoing them for that would cost the user their own settings.
    for (const quint32 option : {InternetSettingsStore::INTERNET_OPTION_SETTINGS_CHANGED,
                                 InternetSettingsStore::INTERNET_OPTION_REFRESH}) {
        // Caught per option, so a failure of the first still lets the second be sent, and neither
        // reaches the caller.
        try {
            store().set_option(option);
        } catch (const std::exception &error) {
            qCWarning(lcVpn).noquote()
                << QStringLiteral("Windows proxy error: ") + QString::fromUtf8(error.what());
        }
    }
}

} // namespace system_proxy
