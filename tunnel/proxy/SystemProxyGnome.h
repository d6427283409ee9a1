#pragma once

#include "tunnel/proxy/GnomeSettings.h"
#include "tunnel/proxy/ProxyBackend.h"

#include <memory>

namespace system_proxy {

// GNOME: the org.gnome.system.proxy keys (see GnomeSettings for how they are reached).
class GnomeProxy final : public ProxyBackend
{
public:
    static constexpr char NAME[] = "gnome";

    // Reaches the keys the way make_gnome_settings() chooses.
    GnomeProxy();
    explicit GnomeProxy(std::unique_ptr<GnomeSettings> settings);
    ~GnomeProxy() override;

    QString name() const override;
    QString label() const override;
    ProxySnapshot capture() override;
    bool is_ours(const ProxySnapshot &current) const override;
    bool holds_part_of_ours(const ProxySnapshot &current) const override;
    bool accepts(const ProxySnapshot &saved) const override;
    void switch_on() override;
    void restore(const ProxySnapshot &saved, const ProxySnapshot &current) override;

private:
    GnomeSettings &settings();

    std::unique_ptr<GnomeSettings> _settings;
};

} // namespace system_proxy
