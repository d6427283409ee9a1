#pragma once

#include "tunnel/proxy/ProxySnapshot.h"

#include <QString>

#include <memory>

namespace system_proxy {

// One desktop's way of pointing the system proxy at the local inbounds (127.0.0.1:10809 for
// HTTP, 127.0.0.1:10808 for SOCKS5) and of putting the user's own settings back. Every call
// may throw std::runtime_error; SystemProxy catches and logs.
class ProxyBackend
{
public:
    virtual ~ProxyBackend() = default;

    // "gnome", "kde", "macos" or "windows". Kept with a snapshot, so that whoever gives it back
    // (a disconnect, the guard, the next start) takes the same path.
    virtual QString name() const = 0;
    // "Linux", "KDE", "macOS" or "Windows", as the log lines name the path.
    virtual QString label() const = 0;

    // Reads the settings that switching on changes.
    virtual ProxySnapshot capture() = 0;
    // Whether captured settings point the system at the local inbounds.
    virtual bool is_ours(const ProxySnapshot &current) const = 0;
    // Whether captured settings hold part of ours, as a run stopped in the middle of switching
    // on leaves them. Only trusted while the user's settings are kept.
    virtual bool holds_part_of_ours(const ProxySnapshot &current) const { return is_ours(current); }
    // Whether a kept snapshot holds only what capture() records; anything else is not trusted.
    virtual bool accepts(const ProxySnapshot &saved) const = 0;

    virtual void switch_on() = 0;
    // Writes `saved` back where `current` (just captured) differs from it; with no saved
    // settings, switches the proxy off.
    virtual void restore(const ProxySnapshot &saved, const ProxySnapshot &current) = 0;
};

// The backend of this system and desktop (on Linux KDE Plasma when XDG_CURRENT_DESKTOP names
// KDE, else GNOME); null on other systems.
std::unique_ptr<ProxyBackend> make_proxy_backend();
// The backend of that name, for a kept snapshot; null for a name this build does not know.
std::unique_ptr<ProxyBackend> make_proxy_backend(const QString &name);

} // namespace system_proxy
