/*
 * Keeps a single snapshot as indented JSON, replaced whole by each save(). A failed write is only
 * logged, and a file that cannot be opened or parsed loads as nothing kept.
 */
#include "tunnel/proxy/ProxyBackupFile.h"

#include "api/Json.h"

#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace system_proxy {

QString ProxyBackupFile::default_path()
{
    return xray::app_data_dir() + QStringLiteral("/proxy_backup.json");
}

ProxyBackupFile::ProxyBackupFile(const QString &path) : _path(path) {}

void ProxyBackupFile::save(const ProxySnapshot &snapshot)
{
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile file(_path);
    const std::string text = snapshot_to_json(snapshot).dump(2, ' ', false);
    // The chain stops at the first failure, a short write included, and without commit() the
    // earlier file stays. Access is narrowed before the text goes in.
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                       file.commit();
    if (!saved) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Cannot keep the proxy backup in %1: %2")
                                          .arg(_path, file.errorString());
    }
}

std::optional<ProxySnapshot> ProxyBackupFile::load() const
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // The last argument turns parse exceptions off: broken text becomes a discarded value, neither
    // array nor object, which is refused as nothing.
    return snapshot_from_json(Json::parse(bytes.begin(), bytes.end(), nullptr, false));
}

void ProxyBackupFile::remove()
{
    QFile::remove(_path);
}

} // namespace system_proxy
