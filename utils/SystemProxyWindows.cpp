/*
 * Switches the per-user Windows proxy by writing three registry values and then telling WinINet
 * about it. switch_on() saves the present values in memory and in the optional backup store before
 * it writes ours; switch_off() writes them back and drops both copies. After a run that died, the
 * copy in memory is gone, so recover_after_crash() works from the kept one. Failures travel as
 * exceptions up to set_proxy() or recover_after_crash(), which log them, and set_proxy() then also
 * tries to disable the proxy.
 */
#include "utils/SystemProxyWindows.h"

#include "utils/VpnLog.h"
#include "utils/XrayConfig.h"

#include <QStringList>

#include <stdexcept>

namespace system_proxy {
namespace {

const QString PROXY_ENABLE = QStringLiteral("ProxyEnable");
const QString PROXY_SERVER = QStringLiteral("ProxyServer");
const QString PROXY_OVERRIDE = QStringLiteral("ProxyOverride");

QString describe(const QList<WindowsProxy::BackupEntry> &entries)
{
    QStringList parts;
    for (const WindowsProxy::BackupEntry &entry : entries)
        parts.append(entry.name + QStringLiteral(": ") + entry.value.to_string());
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The fallback also decides which type is asked for. A missing value is saved as its fallback, so
// restoring writes 0 or empty text; the key interface has no call to delete a value.
RegistryValue read_or(InternetSettingsKey &key, const QString &name, const RegistryValue &fallback)
{
    return key.read(name, fallback.type).value_or(fallback);
}

// Leaves ProxyOverride as it is, since the bypass list has no effect while the proxy is disabled.
void clear(InternetSettingsKey &key)
{
    key.write(PROXY_ENABLE, RegistryValue::from_dword(0));
    key.write(PROXY_SERVER, RegistryValue::from_text(QString()));
}

void write_back(InternetSettingsKey &key, const QList<WindowsProxy::BackupEntry> &entries)
{
    for (const WindowsProxy::BackupEntry &entry : entries)
        key.write(entry.name, entry.value);
}

} // namespace

// This text is both what switch_on() writes and the mark by which holds_our_settings() knows our
// setting. With a changed format or port, a setting left by a run that used the old text is taken
// for the user's own.
QString WindowsProxy::proxy_text()
{
    return QStringLiteral("http=127.0.0.1:%1;socks=127.0.0.1:%2")
        .arg(xray::HTTP_PORT)
        .arg(xray::SOCKS5_PORT);
}

QString WindowsProxy::bypass_list()
{
    return QStringLiteral("localhost;127.*;10.*;192.168.*;172.16.*;<local>");
}

WindowsProxy::WindowsProxy(std::unique_ptr<InternetSettingsStore> store,
                           std::unique_ptr<ProxyBackupStore> backup_store)
    : _store(std::move(store)), _backup_store(std::move(backup_store))
{}

// The notification is inside the try block too, so its failure also ends in emergency_clear().
// With a null store, switching throws, is logged, and the second throw inside emergency_clear() is
// swallowed.
void WindowsProxy::set_proxy(bool enable)
{
    try {
        if (enable)
            switch_on();
        else
            switch_off();
        notify_settings_changed();
    } catch (const std::exception &error) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Windows proxy error: ") + QString::fromUtf8(error.what());
        emergency_clear();
    }
}

InternetSettingsStore &WindowsProxy::store()
{
    if (!_store)
        throw std::runtime_error("the Windows registry is not available on this system");
    return *_store;
}

void WindowsProxy::switch_on()
{
    QList<BackupEntry> saved;
    {
        const auto key = store().open(InternetSettingsStore::Access::Read);
        // The order matters: the check after this block uses index 0 for ProxyEnable and index 1
        // for ProxyServer.
        saved = {{PROXY_ENABLE, read_or(*key, PROXY_ENABLE, RegistryValue::from_dword(0))},
                 {PROXY_SERVER, read_or(*key, PROXY_SERVER, RegistryValue::from_text({}))},
                 {PROXY_OVERRIDE, read_or(*key, PROXY_OVERRIDE, RegistryValue::from_text({}))}};
    }
    // Our own setting, left on by a run that ended while connected, is not the user's: it is
    // given back disabled, or disconnecting would point the system at a proxy that is gone.
    if (saved[1].value.text == proxy_text())
        saved[0].value = RegistryValue::from_dword(0);
    // The backup is taken and stored before the first write, because after it the registry no
    // longer holds the user's values.
    _win_proxy_backup = saved;
    qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy backup: ") + describe(saved);
    keep_backup();

    const auto key = store().open(InternetSettingsStore::Access::Write);
    key->write(PROXY_ENABLE, RegistryValue::from_dword(1));
    key->write(PROXY_SERVER, RegistryValue::from_text(proxy_text()));
    key->write(PROXY_OVERRIDE, RegistryValue::from_text(bypass_list()));
    qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy set: ") + proxy_text();
}

void WindowsProxy::switch_off()
{
    {
        // The inner block closes the key before the backups are dropped and before set_proxy()
        // sends the notification.
        const auto key = store().open(InternetSettingsStore::Access::Write);
        if (!_win_proxy_backup.isEmpty()) {
            write_back(*key, _win_proxy_backup);
            qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy restored from backup: ") +
                                           describe(_win_proxy_backup);
        } else {
            clear(*key);
            qCInfo(lcVpn, "Windows proxy force-cleared (no backup)");
        }
    }
    // Reached only when the writes went through. If one throws, both copies of the backup stay,
    // and a later switch_off() can still use the one in memory.
    _win_proxy_backup.clear();
    drop_kept_backup();
}

void WindowsProxy::notify_settings_changed()
{
    // The first option says that the settings have changed, and the second makes WinINet read them
    // again, so they are sent after the registry writes.
    store().set_option(InternetSettingsStore::INTERNET_OPTION_SETTINGS_CHANGED);
    store().set_option(InternetSettingsStore::INTERNET_OPTION_REFRESH);
}

void WindowsProxy::emergency_clear()
{
    // Has its own try block because it runs inside the catch handler of set_proxy(), which must
    // not throw. It does not touch the backups.
    try {
        clear(*store().open(InternetSettingsStore::Access::Write));
        notify_settings_changed();
    } catch (const std::exception &) {
        // Nothing more can be done; the failure that led here is already logged.
    }
}

bool WindowsProxy::holds_our_settings()
{
    const auto key = store().open(InternetSettingsStore::Access::Read);
    const std::optional<RegistryValue> enable = key->read(PROXY_ENABLE, RegistryValue::Type::Dword);
    const std::optional<RegistryValue> server = key->read(PROXY_SERVER, RegistryValue::Type::Sz);
    // A missing value gives false. ProxyOverride is not compared, so a user who edited just the
    // bypass list still has what counts as our setting.
    return enable && enable->dword == 1 && server && server->text == proxy_text();
}

bool WindowsProxy::recover_after_crash(bool local_ports_free)
{
    try {
        if (!holds_our_settings()) {
            // The user has set something else since: the old backup is of no use any more.
            drop_kept_backup();
            return false;
        }
        if (!local_ports_free)
            return false; // something serves the local ports: the setting still works
        // The list is empty when there is no backup store or when load() finds nothing usable;
        // both cases lead to clear().
        const QList<BackupEntry> saved =
            _backup_store ? _backup_store->load() : QList<BackupEntry>();
        {
            const auto key = store().open(InternetSettingsStore::Access::Write);
            if (saved.isEmpty())
                clear(*key);
            else
                write_back(*key, saved);
        }
        notify_settings_changed();
        // Dropped last, so that an exception from opening, writing or notifying leaves the kept
        // backup for the next start.
        drop_kept_backup();
        qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy left by an earlier run: ") +
                                       (saved.isEmpty()
                                            ? QStringLiteral("cleared")
                                            : QStringLiteral("restored ") + describe(saved));
        return true;
    } catch (const std::exception &error) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Windows proxy error: ") + QString::fromUtf8(error.what());
        return false;
    }
}

void WindowsProxy::keep_backup()
{
    if (_backup_store)
        _backup_store->save(_win_proxy_backup);
}

void WindowsProxy::drop_kept_backup()
{
    if (_backup_store)
        _backup_store->remove();
}

} // namespace system_proxy
