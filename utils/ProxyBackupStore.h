#pragma once

#include "utils/SystemProxyRegistry.h"

#include <QList>
#include <QString>

namespace system_proxy {

// One Internet Settings value as it was before switching on.
struct ProxyBackupEntry
{
    QString name;
    RegistryValue value;
};

// Where the Windows proxy keeps its backup while switched on, so that it outlives a run that
// dies while connected. Implementations never throw.
class ProxyBackupStore
{
public:
    virtual ~ProxyBackupStore() = default;

    virtual void save(const QList<ProxyBackupEntry> &entries) = 0;
    // Empty when nothing usable is kept.
    virtual QList<ProxyBackupEntry> load() const = 0;
    virtual void remove() = 0;
};

} // namespace system_proxy
