#pragma once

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
    struct BackupEntry
    {
        QString name;
        RegistryValue value;
    };

    // "http=127.0.0.1:10809;socks=127.0.0.1:10808"
    static QString proxy_text();
    // "localhost;127.*;10.*;192.168.*;172.16.*;<local>"
    static QString bypass_list();
    // "proxy_backup.json" in the per-user folder.
    static QString backup_file_path();

    // A null store stands for a system without the registry: every switch fails and is logged.
    // While switched on, the backup is also kept in backup_file (when given), so that a run
    // that dies while connected can still give the user's own settings back.
    explicit WindowsProxy(std::unique_ptr<InternetSettingsStore> store,
                          const QString &backup_file = QString());

    // Never throws; a failure is logged and leaves the system proxy disabled.
    void set_proxy(bool enable);

    const QList<BackupEntry> &backup() const { return _win_proxy_backup; }

    // At start-up, after a run that may have died while connected: when the settings still
    // hold exactly what switching on writes and local_ports_free says nothing serves them,
    // writes back the backup file's values (or disables the proxy without one). Returns true
    // when it changed the settings. Never throws.
    bool recover_after_crash(bool local_ports_free);

    // The backup file's entries; empty when it is missing or unreadable.
    static QList<BackupEntry> read_backup_file(const QString &path);

private:
    InternetSettingsStore &store();
    void switch_on();
    void switch_off();
    void notify_settings_changed();
    void emergency_clear();
    bool holds_our_settings();
    void save_backup_file() const;
    void remove_backup_file() const;

    std::unique_ptr<InternetSettingsStore> _store;
    const QString _backup_file;
    QList<BackupEntry> _win_proxy_backup;
};

} // namespace system_proxy
