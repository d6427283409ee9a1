#pragma once

#include "utils/ProxyBackupStore.h"

namespace system_proxy {

// The proxy backup as a small JSON file in the per-user folder: owner-only, written
// atomically, and read back only when every entry is one of the values switching on saves.
class ProxyBackupFile final : public ProxyBackupStore
{
public:
    // "proxy_backup.json" in the per-user folder.
    static QString default_path();

    explicit ProxyBackupFile(const QString &path);

    void save(const QList<ProxyBackupEntry> &entries) override;
    QList<ProxyBackupEntry> load() const override;
    void remove() override;

private:
    const QString _path;
};

} // namespace system_proxy
