#pragma once

#include "tunnel/proxy/GnomeSettings.h"

namespace system_proxy {

// GNOME's proxy keys through the gsettings tool: one child lists them all, each written key is
// one child of its own. Kept for systems whose GIO does not know the proxy schema.
class GnomeSettingsTool final : public GnomeSettings
{
public:
    QStringList read(const QStringList &keys) override;
    void write(const QList<GnomeValue> &values) override;
};

} // namespace system_proxy
