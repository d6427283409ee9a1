#pragma once

#include "tunnel/proxy/ProxyBackend.h"

namespace system_proxy {

// The service whose proxies are changed: the first numbered line of
// "networksetup -listnetworkserviceorder" that names Wi-Fi, Ethernet or 以太网, else "Wi-Fi".
QString choose_network_service(const QString &listing);

// macOS: the web, secure web and SOCKS proxies of one network service, through `networksetup`.
class MacProxy final : public ProxyBackend
{
public:
    static constexpr char NAME[] = "macos";

    QString name() const override;
    QString label() const override;
    ProxySnapshot capture() override;
    bool is_ours(const ProxySnapshot &current) const override;
    bool accepts(const ProxySnapshot &saved) const override;
    void switch_on() override;
    void restore(const ProxySnapshot &saved, const ProxySnapshot &current) override;
};

} // namespace system_proxy
