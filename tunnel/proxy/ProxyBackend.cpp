/*
 * Chooses the backend: the platform is fixed when compiling, and on Linux the desktop session
 * decides at run time. The overload with a name tries this session's backend first, then the other
 * Linux desktop.
 */
#include "tunnel/proxy/ProxyBackend.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "tunnel/proxy/SystemProxyWindows.h"
#elif defined(Q_OS_MACOS)
#include "tunnel/proxy/SystemProxyMac.h"
#else
#include "tunnel/proxy/SystemProxyGnome.h"
#include "tunnel/proxy/SystemProxyKde.h"

#include <QStringList>
#endif

// Only this system's backends are built into the choice.
namespace system_proxy {

#if defined(Q_OS_LINUX)
namespace {

bool is_kde_session()
{
    // The variable can list several desktops, and a whole entry has to match: "ubuntu:KDE" or
    // "kde" counts, "KDE-like" does not. Unset, it gives an empty list, so GNOME is taken.
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

} // namespace
#endif

std::unique_ptr<ProxyBackend> make_proxy_backend()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WindowsProxy>(make_system_internet_settings());
#elif defined(Q_OS_MACOS)
    return std::make_unique<MacProxy>();
#elif defined(Q_OS_LINUX)
    if (is_kde_session())
        return std::make_unique<KdeProxy>();
    return std::make_unique<GnomeProxy>();
#else
    return nullptr;
#endif
}

std::unique_ptr<ProxyBackend> make_proxy_backend(const QString &name)
{
    std::unique_ptr<ProxyBackend> own = make_proxy_backend();
    if (own && own->name() == name)
        return own;
#if defined(Q_OS_LINUX)
    // A snapshot of the other desktop of this system is given back through its own tools.
    if (name == QLatin1String(GnomeProxy::NAME))
        return std::make_unique<GnomeProxy>();
    if (name == QLatin1String(KdeProxy::NAME))
        return std::make_unique<KdeProxy>();
#endif
    // "windows" on Linux ends here, for example; SystemProxy::repair() then falls back to this
    // session's own backend.
    return nullptr;
}

} // namespace system_proxy
