#include "tunnel/proxy/ProxyBackupFile.h"

#include "api/Json.h"
#include "api/JsonParse.h"
#include "api/KeptFile.h"

#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"

#include <QDir>
#include <QFile>

namespace system_proxy {

QString ProxyBackupFile::default_path()
{
    return xray::app_data_dir() + QStringLiteral("/proxy_backup.json");
}

ProxyBackupFile::ProxyBackupFile(const QString &path) : _path(path) {}

void ProxyBackupFile::save(const ProxySnapshot &snapshot)
{
    const std::string text = snapshot_to_json(snapshot).dump(2, ' ', false);
    QString error;
    if (!kept_file::write(_path, QByteArray::fromStdString(text), &error))
        qCWarning(lcVpn).noquote() << QStringLiteral("Cannot keep the proxy backup: ") + error;
}

std::optional<ProxySnapshot> ProxyBackupFile::load() const
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return snapshot_from_json(api::parse_json_or_discarded(
        std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

void ProxyBackupFile::remove()
{
    QFile::remove(_path);
}

} // namespace system_proxy
