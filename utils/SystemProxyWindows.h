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

    // A null store stands for a system without the registry: every switch fails and is logged.
    explicit WindowsProxy(std::unique_ptr<InternetSettingsStore> store);

    // Never throws; a failure is logged and leaves the system proxy disabled.
    void set_proxy(bool enable);

    const QList<BackupEntry> &backup() const { return _win_proxy_backup; }

private:
    InternetSettingsStore &store();
    void switch_on();
    void switch_off();
    void notify_settings_changed();
    void emergency_clear();

    std::unique_ptr<InternetSettingsStore> _store;
    QList<BackupEntry> _win_proxy_backup;
};

} // namespace system_proxy
