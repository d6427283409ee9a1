/*
 * Chooses the GnomeSettings implementation anew at each call; the GIO one is compiled in only on
 * Linux, so elsewhere the tool is used.
 */
#include "tunnel/proxy/GnomeSettings.h"

#include "tunnel/proxy/GnomeSettingsTool.h"

#if defined(Q_OS_LINUX)
#include "tunnel/proxy/GnomeSettingsGio.h"
#endif

namespace system_proxy {

std::unique_ptr<GnomeSettings> make_gnome_settings()
{
#if defined(Q_OS_LINUX)
    if (GnomeSettingsGio::available())
        return std::make_unique<GnomeSettingsGio>();
#endif
    return std::make_unique<GnomeSettingsTool>();
}

} // namespace system_proxy
