#pragma once

#include "utils/ProxyBackupStore.h"
#include "utils/SystemProxyRegistry.h"

#include <QList>
#include <QString>

#include <memory>

namespace system_proxy {

// The Windows path of the system proxy: the per-user Internet Settings, saved when switching
// on and written back exactly when switching off. Not thread-safe; its owner serialises calls.
class WindowsProxy
{
public:
    using BackupEntry = ProxyBackupEntry;

    // "http=127.0.0.1:10809;socks=127.0.0.1:10808"
    static QString proxy_text();
    // "localhost;127.*;10.*;192.168.*;172.16.*;<local>"
    static QString bypass_list();
    // A null store stands for a system without the registry: every switch fails and is logged.
    // While switched on, the backup is also kept in backup_store (when given), so that a run
    // that dies while connected can still give the user's own settings back.
    explicit WindowsProxy(std::unique_ptr<InternetSettingsStore> store,
                          std::unique_ptr<ProxyBackupStore> backup_store = nullptr);

    // Never throws; a failure is logged and leaves the system proxy disabled.
    void set_proxy(bool enable);

    const QList<BackupEntry> &backup() const { return _win_proxy_backup; }

    // At start-up, after a run that may have died while connected: when the settings still
    // hold exactly what switching on writes and local_ports_free says nothing serves them,
    // writes back the kept backup (or disables the proxy without one). Returns true
    // when it changed the settings. Never throws.
    bool recover_after_crash(bool local_ports_free);

private:
    InternetSettingsStore &store();
    void switch_on();
    void switch_off();
    void notify_settings_changed();
    void emergency_clear();
    bool holds_our_settings();
    void keep_backup();
    void drop_kept_backup();

    std::unique_ptr<InternetSettingsStore> _store;
    const std::unique_ptr<ProxyBackupStore> _backup_store;
    QList<BackupEntry> _win_proxy_backup;
};

} // namespace system_proxy
