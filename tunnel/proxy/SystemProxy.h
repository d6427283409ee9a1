#pragma once

#include "tunnel/proxy/ProxyBackend.h"
#include "tunnel/proxy/ProxyBackupStore.h"

#include <functional>
#include <memory>
#include <optional>

namespace system_proxy {

// Points the system proxy at the local inbounds and gives the user's own settings back
// afterwards, through one desktop's backend. The user's settings are recorded before ours are
// written and kept in a store meanwhile; they are only ever written back over our own values,
// so a proxy the user changed in the meantime is left as it is. Not thread-safe: the owner
// serialises calls. Never throws; failures are logged on the "VpnManager" logger.
class SystemProxy
{
public:
    // Told of the kept settings before ours are written, and with nothing once the user's are
    // back (the guard keeps a copy).
    using BackupObserver = std::function<void(const std::optional<ProxySnapshot> &)>;

    // A null backend (a system without one) does nothing at all.
    SystemProxy(std::unique_ptr<ProxyBackend> backend, std::unique_ptr<ProxyBackupStore> store);

    void set_backup_observer(BackupObserver observer) { _observer = std::move(observer); }

    // Records the user's settings, keeps them, then writes ours. A failure is logged, and what was
    // already written is given back.
    void switch_on();
    // Gives the user's settings back (switches the proxy off when none are kept) while the
    // system still points at us.
    void switch_off();

    // The user's settings while ours are switched on.
    const std::optional<ProxySnapshot> &kept() const { return _kept; }

    // Whether nothing serves the local ports any more; asked only when it decides something.
    using PortsFree = std::function<bool()>;

    // After a run that ended without switching off (for the guard, and at the next start):
    // when the system proxy still points at the local inbounds (with kept settings, also only in
    // part) and local_ports_free says nothing serves them any more, gives `saved` back through
    // the backend that recorded it (or switches the proxy off when nothing usable was saved).
    // The store, when given, is emptied once the user's settings are back or changed by the
    // user. True when it wrote anything.
    static bool repair(std::optional<ProxySnapshot> saved, ProxyBackupStore *store,
                       const PortsFree &local_ports_free);
    // The same through a given backend; a snapshot it does not accept is not trusted.
    static bool repair(ProxyBackend &backend, std::optional<ProxySnapshot> saved,
                       ProxyBackupStore *store, const PortsFree &local_ports_free);

private:
    void keep(const std::optional<ProxySnapshot> &saved);
    // Writes `saved` back; with only_over_ours, only while the settings still point at us.
    void give_back(const ProxySnapshot &saved, bool only_over_ours);
    void warn(const std::exception &error) const;

    const std::unique_ptr<ProxyBackend> _backend;
    const std::unique_ptr<ProxyBackupStore> _store;
    BackupObserver _observer;
    std::optional<ProxySnapshot> _kept;
};

} // namespace system_proxy
