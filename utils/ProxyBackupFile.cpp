/*
 * Keeps the proxy values from before switching on in a JSON array on disk, one object with name,
 * type and value per entry. save() turns the list into text and replaces the file in one step, and
 * load() checks each item before it accepts the list. Nothing is cached between calls, so load()
 * sees what is on disk at that moment. An empty list from load() can stand for a missing,
 * unreadable or rejected file.
 */
#include "utils/ProxyBackupFile.h"

#include "utils/VpnLog.h"
#include "utils/XrayConfig.h"

#include "api/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace system_proxy {
namespace {

const char DWORD_TYPE[] = "REG_DWORD";
const char TEXT_TYPE[] = "REG_SZ";

Json to_json(const QList<ProxyBackupEntry> &entries)
{
    Json list = Json::array();
    for (const ProxyBackupEntry &entry : entries) {
        const bool dword = entry.value.type == RegistryValue::Type::Dword;
        Json item = Json::object();
        item["name"] = json::to_std(entry.name);
        item["type"] = dword ? DWORD_TYPE : TEXT_TYPE;
        if (dword)
            item["value"] = entry.value.dword;
        else
            item["value"] = json::to_std(entry.value.text);
        list.push_back(std::move(item));
    }
    return list;
}

// Only the three values switching on saves, with the types it saves them with.
std::optional<ProxyBackupEntry> entry_from_json(const Json &item)
{
    if (!item.is_object() || !item.contains("name") || !item.contains("type") ||
        !item.contains("value") || !item["name"].is_string() || !item["type"].is_string())
        return std::nullopt;
    const QString name = json::to_qstring(item["name"].get<std::string>());
    const std::string type = item["type"].get<std::string>();
    const Json &value = item["value"];
    // The unsigned check comes before the range check: -1 is a signed JSON number and is refused,
    // and 4294967296 is one above the limit, so it is refused instead of being cut to 0 by the
    // 32-bit read.
    if (name == QLatin1String("ProxyEnable") && type == DWORD_TYPE && value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= 0xFFFFFFFFu)
        return ProxyBackupEntry{name, RegistryValue::from_dword(value.get<quint32>())};
    if ((name == QLatin1String("ProxyServer") || name == QLatin1String("ProxyOverride")) &&
        type == TEXT_TYPE && value.is_string())
        return ProxyBackupEntry{
            name, RegistryValue::from_text(json::to_qstring(value.get<std::string>()))};
    return std::nullopt;
}

} // namespace

QString ProxyBackupFile::default_path()
{
    return xray::app_data_dir() + QStringLiteral("/proxy_backup.json");
}

ProxyBackupFile::ProxyBackupFile(const QString &path) : _path(path) {}

void ProxyBackupFile::save(const QList<ProxyBackupEntry> &entries)
{
    QDir().mkpath(QFileInfo(_path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // part-way keeps the earlier backup.
    QSaveFile file(_path);
    const std::string text = to_json(entries).dump(2, ' ', false);
    // The chain stops at the first step that fails. Permissions are narrowed before the write, so
    // the values are not written while the file still has wider ones.
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                       file.commit();
    if (!saved) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Cannot keep the proxy backup in %1: %2")
                                          .arg(_path, file.errorString());
    }
}

QList<ProxyBackupEntry> ProxyBackupFile::load() const
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // With exceptions turned off, bad JSON gives a discarded value, which is not an array and so
    // ends in the empty list.
    const Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!parsed.is_array())
        return {};
    QList<ProxyBackupEntry> entries;
    for (const Json &item : parsed) {
        const std::optional<ProxyBackupEntry> entry = entry_from_json(item);
        if (!entry)
            return {}; // a damaged file is not half trusted
        entries.append(*entry);
    }
    return entries;
}

void ProxyBackupFile::remove()
{
    QFile::remove(_path);
}

} // namespace system_proxy
