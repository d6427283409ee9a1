#include "utils/ProxyBackend.h"

#include "utils/Platform.h"
#include "utils/SystemProxyGnome.h"
#include "utils/SystemProxyKde.h"
#include "utils/SystemProxyMac.h"
#include "utils/SystemProxyWindows.h"

namespace system_proxy {
namespace {

bool is_kde_session()
{
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

} // namespace

std::unique_ptr<ProxyBackend> make_proxy_backend()
{
    switch (current_os()) {
    case OsKind::MacOS:
        return std::make_unique<MacProxy>();
    case OsKind::Windows:
        return std::make_unique<WindowsProxy>(make_system_internet_settings());
    case OsKind::Linux:
        if (is_kde_session())
            return std::make_unique<KdeProxy>();
        return std::make_unique<GnomeProxy>();
    case OsKind::Other:
        break;
    }
    return nullptr;
}

std::unique_ptr<ProxyBackend> make_proxy_backend(const QString &name)
{
    std::unique_ptr<ProxyBackend> own = make_proxy_backend();
    if (own && own->name() == name)
        return own;
    // Only the backends of this system: a snapshot from another desktop of the same system
    // (GNOME and KDE on Linux) is given back through its own tools.
    if (current_os() == OsKind::Linux) {
        if (name == QLatin1String(GnomeProxy::NAME))
            return std::make_unique<GnomeProxy>();
        if (name == QLatin1String(KdeProxy::NAME))
            return std::make_unique<KdeProxy>();
    }
    return nullptr;
}

} // namespace system_proxy
