#pragma once

#include "tunnel/proxy/ProxyBackend.h"

namespace system_proxy {

// GNOME: the org.gnome.system.proxy keys, through the `gsettings` tool.
class GnomeProxy final : public ProxyBackend
{
public:
    static constexpr char NAME[] = "gnome";

    QString name() const override;
    QString label() const override;
    ProxySnapshot capture() override;
    bool is_ours(const ProxySnapshot &current) const override;
    bool holds_part_of_ours(const ProxySnapshot &current) const override;
    bool accepts(const ProxySnapshot &saved) const override;
    void switch_on() override;
    void restore(const ProxySnapshot &saved, const ProxySnapshot &current) override;
};

} // namespace system_proxy
