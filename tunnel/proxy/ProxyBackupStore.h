#pragma once

#include "tunnel/proxy/ProxySnapshot.h"

#include <optional>

namespace system_proxy {

// Where the user's own proxy settings are kept while ours are switched on, so that they outlive
// a run that dies while connected. Implementations never throw.
class ProxyBackupStore
{
public:
    virtual ~ProxyBackupStore() = default;

    virtual void save(const ProxySnapshot &snapshot) = 0;
    // Nothing when nothing usable is kept.
    virtual std::optional<ProxySnapshot> load() const = 0;
    virtual void remove() = 0;
};

} // namespace system_proxy
