#pragma once

#include "tunnel/proxy/ProxyBackupStore.h"

namespace system_proxy {

// The proxy backup as a small JSON file in the per-user folder, owner-only and written
// atomically, in the form of snapshot_to_json(). The Windows backup of earlier versions is still
// read.
class ProxyBackupFile final : public ProxyBackupStore
{
public:
    // "proxy_backup.json" in the per-user folder.
    static QString default_path();

    explicit ProxyBackupFile(const QString &path);

    void save(const ProxySnapshot &snapshot) override;
    std::optional<ProxySnapshot> load() const override;
    void remove() override;

private:
    const QString _path;
};

} // namespace system_proxy
