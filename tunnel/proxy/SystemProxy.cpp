#include "tunnel/proxy/SystemProxy.h"

#include "tunnel/VpnLog.h"

#include <stdexcept>

namespace system_proxy {
namespace {

void log_warning(const ProxyBackend &backend, const std::exception &error)
{
    qCWarning(lcVpn).noquote() << backend.label() + QStringLiteral(" proxy error: ") +
                                      QString::fromUtf8(error.what());
}

// Writes `saved` back over `current`; if that fails, at least switches our proxy off so that the
// system does not point at a port that nothing serves. True when `saved` was written back.
bool restore_or_clear(ProxyBackend &backend, const ProxySnapshot &saved,
                      const ProxySnapshot &current)
{
    try {
        backend.restore(saved, current);
        return true;
    } catch (const std::exception &error) {
        log_warning(backend, error);
        if (saved.settings.isEmpty())
            return false;
        try {
            backend.restore(ProxySnapshot{backend.name(), {}}, current);
        } catch (const std::exception &) {
            // Nothing more can be done; the failure is logged above.
        }
        return false;
    }
}

// A mixed setting is only known as ours while the user's own are kept to be given back.
bool points_here(const ProxyBackend &backend, const ProxySnapshot &current, bool user_kept)
{
    return user_kept ? backend.holds_part_of_ours(current) : backend.is_ours(current);
}

} // namespace

SystemProxy::SystemProxy(std::unique_ptr<ProxyBackend> backend,
                         std::unique_ptr<ProxyBackupStore> store)
    : _backend(std::move(backend)), _store(std::move(store))
{}

void SystemProxy::switch_on()
{
    if (!_backend)
        return;
    ProxySnapshot saved;
    try {
        saved = _backend->capture();
    } catch (const std::exception &error) {
        warn(error); // nothing written yet
        return;
    }
    // Our own values are not the user's: left by a run that was not cleaned up, they are given
    // back as "off"; switched on twice, the settings kept the first time stay.
    if (_backend->is_ours(saved))
        saved = _kept ? *_kept : ProxySnapshot{_backend->name(), {}};
    keep(saved);
    try {
        _backend->switch_on();
    } catch (const std::exception &error) {
        warn(error);
        // Part of ours may be written: give the user's back, whatever the settings hold now.
        give_back(saved, false);
    }
}

void SystemProxy::switch_off()
{
    if (!_backend)
        return;
    std::optional<ProxySnapshot> saved = _kept;
    if (!saved && _store) {
        saved = _store->load();
        if (saved && !_backend->accepts(*saved))
            saved.reset();
    }
    give_back(saved.value_or(ProxySnapshot{_backend->name(), {}}), true);
}

void SystemProxy::give_back(const ProxySnapshot &saved, bool only_over_ours)
{
    ProxySnapshot current;
    try {
        current = _backend->capture();
    } catch (const std::exception &error) {
        warn(error); // the kept settings stay for the next try
        return;
    }
    if (!only_over_ours || points_here(*_backend, current, true)) {
        // Forgotten only once they are back: the user's settings would be gone for good.
        if (!restore_or_clear(*_backend, saved, current))
            return;
    } else {
        qCInfo(lcVpn).noquote() << _backend->label() +
                                       QStringLiteral(
                                           " proxy no longer points here: left as it is");
    }
    keep(std::nullopt);
}

void SystemProxy::keep(const std::optional<ProxySnapshot> &saved)
{
    _kept = saved;
    if (_store) {
        if (saved)
            _store->save(*saved);
        else
            _store->remove();
    }
    if (_observer)
        _observer(saved);
}

void SystemProxy::warn(const std::exception &error) const
{
    log_warning(*_backend, error);
}

bool SystemProxy::repair(std::optional<ProxySnapshot> saved, ProxyBackupStore *store,
                         const PortsFree &local_ports_free)
{
    std::unique_ptr<ProxyBackend> backend =
        saved ? make_proxy_backend(saved->desktop) : make_proxy_backend();
    if (!backend && saved)
        backend = make_proxy_backend(); // a desktop this build does not know: not trusted
    return backend && repair(*backend, std::move(saved), store, local_ports_free);
}

bool SystemProxy::repair(ProxyBackend &backend, std::optional<ProxySnapshot> saved,
                         ProxyBackupStore *store, const PortsFree &local_ports_free)
{
    if (saved && !backend.accepts(*saved)) {
        qCWarning(lcVpn, "The kept proxy settings are damaged: the proxy is only switched off");
        saved.reset();
    }
    try {
        const ProxySnapshot current = backend.capture();
        if (!points_here(backend, current, saved.has_value())) {
            if (store)
                store->remove(); // the user has set something else since
            return false;
        }
        if (!local_ports_free())
            return false; // something serves the local ports: the setting still works
        qCWarning(lcVpn).noquote()
            << QStringLiteral("The system proxy was left pointing at a tunnel that is gone: ") +
                   (saved ? QStringLiteral("giving the earlier settings back")
                          : QStringLiteral("switching it off"));
        // Kept for the next try when the write-back fails.
        if (restore_or_clear(backend, saved.value_or(ProxySnapshot{backend.name(), {}}), current) &&
            store)
            store->remove();
        return true;
    } catch (const std::exception &error) {
        // No desktop tools, for example: nothing of ours to repair there.
        qCInfo(lcVpn).noquote() << QStringLiteral("Cannot read the system proxy: ") +
                                       QString::fromUtf8(error.what());
        return false;
    }
}

} // namespace system_proxy
