#pragma once

#include "tunnel/proxy/ProxyBackend.h"
#include "tunnel/proxy/SystemProxyRegistry.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace system_proxy {

// Windows: "ProxyEnable", "ProxyServer" and "ProxyOverride" of the per-user Internet Settings,
// followed by WinINet's change notification. Each value is recorded with the type it is stored
// with and given back with that type.
class WindowsProxy final : public ProxyBackend
{
public:
    static constexpr char NAME[] = "windows";

    // "http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10808". The https entry
    // keeps Chromium-based browsers off SOCKS v4, which resolves names on the machine.
    static QString proxy_text();
    // The proxy text and the one earlier versions wrote ("http=...;socks=..."), which a run
    // that was not cleaned up may have left.
    static QStringList our_proxy_texts();
    // "localhost;127.*;10.*;192.168.*;172.16.*;<local>"
    static QString bypass_list();

    // A null store stands for a system without the registry: every call throws.
    explicit WindowsProxy(std::unique_ptr<InternetSettingsStore> store);

    QString name() const override;
    QString label() const override;
    ProxySnapshot capture() override;
    bool is_ours(const ProxySnapshot &current) const override;
    bool accepts(const ProxySnapshot &saved) const override;
    void switch_on() override;
    void restore(const ProxySnapshot &saved, const ProxySnapshot &current) override;

    // Between a snapshot's settings and the registry's values.
    static SavedSetting to_setting(const QString &name, const RegistryValue &value);
    static std::optional<RegistryValue> to_value(const SavedSetting &setting);

private:
    InternetSettingsStore &store();
    void notify_settings_changed();

    std::unique_ptr<InternetSettingsStore> _store;
};

} // namespace system_proxy
