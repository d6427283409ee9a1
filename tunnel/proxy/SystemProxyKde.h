#pragma once

#include "tunnel/proxy/ProxyBackend.h"

namespace system_proxy {

// KDE Plasma: the "Proxy Settings" group of the user's kioslaverc, written with kwriteconfig6
// or kwriteconfig5 (never by hand) and announced to running KDE programs on the session bus
// (through Qt D-Bus, without a child of its own).
class KdeProxy final : public ProxyBackend
{
public:
    static constexpr char NAME[] = "kde";

    QString name() const override;
    QString label() const override;
    ProxySnapshot capture() override;
    bool is_ours(const ProxySnapshot &current) const override;
    bool accepts(const ProxySnapshot &saved) const override;
    void switch_on() override;
    void restore(const ProxySnapshot &saved, const ProxySnapshot &current) override;

    // "http://127.0.0.1 10809" and "socks://127.0.0.1 10808": KDE keeps the port after a space.
    static QString http_value();
    static QString socks_value();
};

} // namespace system_proxy
