#include "utils/SystemProxyWindows.h"

#include "utils/VpnLog.h"
#include "utils/XrayConfig.h"

#include "api/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

RegistryValue read_or(InternetSettingsKey &key, const QString &name, const RegistryValue &fallback)
{
    return key.read(name, fallback.type).value_or(fallback);
}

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

Json to_json(const QList<WindowsProxy::BackupEntry> &entries)
{
    Json list = Json::array();
    for (const WindowsProxy::BackupEntry &entry : entries) {
        const bool dword = entry.value.type == RegistryValue::Type::Dword;
        Json item = Json::object();
        item["name"] = json::to_std(entry.name);
        item["type"] = dword ? "REG_DWORD" : "REG_SZ";
        if (dword)
            item["value"] = entry.value.dword;
        else
            item["value"] = json::to_std(entry.value.text);
        list.push_back(std::move(item));
    }
    return list;
}

// Only the three values this class writes, with the types it writes them with.
std::optional<WindowsProxy::BackupEntry> entry_from_json(const Json &item)
{
    if (!item.is_object() || !item.contains("name") || !item.contains("type") ||
        !item.contains("value") || !item["name"].is_string() || !item["type"].is_string())
        return std::nullopt;
    const QString name = json::to_qstring(item["name"].get<std::string>());
    const std::string type = item["type"].get<std::string>();
    const Json &value = item["value"];
    if (name == PROXY_ENABLE && type == "REG_DWORD" && value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= 0xFFFFFFFFu)
        return WindowsProxy::BackupEntry{name, RegistryValue::from_dword(value.get<quint32>())};
    if ((name == PROXY_SERVER || name == PROXY_OVERRIDE) && type == "REG_SZ" && value.is_string())
        return WindowsProxy::BackupEntry{
            name, RegistryValue::from_text(json::to_qstring(value.get<std::string>()))};
    return std::nullopt;
}

} // namespace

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

QString WindowsProxy::backup_file_path()
{
    return xray::app_data_dir() + QStringLiteral("/proxy_backup.json");
}

WindowsProxy::WindowsProxy(std::unique_ptr<InternetSettingsStore> store, const QString &backup_file)
    : _store(std::move(store)), _backup_file(backup_file)
{}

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
        saved = {{PROXY_ENABLE, read_or(*key, PROXY_ENABLE, RegistryValue::from_dword(0))},
                 {PROXY_SERVER, read_or(*key, PROXY_SERVER, RegistryValue::from_text({}))},
                 {PROXY_OVERRIDE, read_or(*key, PROXY_OVERRIDE, RegistryValue::from_text({}))}};
    }
    // Our own setting, left on by a run that ended while connected, is not the user's: it is
    // given back disabled, or disconnecting would point the system at a proxy that is gone.
    if (saved[1].value.text == proxy_text())
        saved[0].value = RegistryValue::from_dword(0);
    _win_proxy_backup = saved;
    qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy backup: ") + describe(saved);
    save_backup_file();

    const auto key = store().open(InternetSettingsStore::Access::Write);
    key->write(PROXY_ENABLE, RegistryValue::from_dword(1));
    key->write(PROXY_SERVER, RegistryValue::from_text(proxy_text()));
    key->write(PROXY_OVERRIDE, RegistryValue::from_text(bypass_list()));
    qCInfo(lcVpn).noquote() << QStringLiteral("Windows proxy set: ") + proxy_text();
}

void WindowsProxy::switch_off()
{
    {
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
    _win_proxy_backup.clear();
    remove_backup_file();
}

void WindowsProxy::notify_settings_changed()
{
    store().set_option(InternetSettingsStore::INTERNET_OPTION_SETTINGS_CHANGED);
    store().set_option(InternetSettingsStore::INTERNET_OPTION_REFRESH);
}

void WindowsProxy::emergency_clear()
{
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
    return enable && enable->dword == 1 && server && server->text == proxy_text();
}

bool WindowsProxy::recover_after_crash(bool local_ports_free)
{
    try {
        if (!holds_our_settings()) {
            // The user has set something else since: the old backup is of no use any more.
            remove_backup_file();
            return false;
        }
        if (!local_ports_free)
            return false; // something serves the local ports: the setting still works
        const QList<BackupEntry> saved = read_backup_file(_backup_file);
        {
            const auto key = store().open(InternetSettingsStore::Access::Write);
            if (saved.isEmpty())
                clear(*key);
            else
                write_back(*key, saved);
        }
        notify_settings_changed();
        remove_backup_file();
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

QList<WindowsProxy::BackupEntry> WindowsProxy::read_backup_file(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!parsed.is_array())
        return {};
    QList<BackupEntry> entries;
    for (const Json &item : parsed) {
        const std::optional<BackupEntry> entry = entry_from_json(item);
        if (!entry)
            return {}; // a damaged file is not half trusted
        entries.append(*entry);
    }
    return entries;
}

void WindowsProxy::save_backup_file() const
{
    if (_backup_file.isEmpty())
        return;
    QDir().mkpath(QFileInfo(_backup_file).absolutePath());
    QSaveFile file(_backup_file);
    const std::string text = to_json(_win_proxy_backup).dump(2, ' ', false);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                       file.commit();
    if (!saved) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Cannot keep the proxy backup in %1: %2")
                                          .arg(_backup_file, file.errorString());
    }
}

void WindowsProxy::remove_backup_file() const
{
    if (!_backup_file.isEmpty())
        QFile::remove(_backup_file);
}

} // namespace system_proxy
