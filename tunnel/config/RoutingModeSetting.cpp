#include "tunnel/config/RoutingModeSetting.h"

#include "tunnel/VpnLog.h"

#include <QSettings>

namespace routing_setting {
namespace {

const QString KEY = QStringLiteral("connection/routing");

} // namespace

RoutingMode load()
{
    const QSettings settings;
    const QString kept = settings.value(KEY).toString();
    if (settings.status() != QSettings::NoError)
        return RoutingMode::BypassMainland;
    return routing_mode_from_key(kept).value_or(RoutingMode::BypassMainland);
}

bool save(RoutingMode mode)
{
    QSettings settings;
    settings.setValue(KEY, routing_mode_key(mode));
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    qCWarning(lcVpn).noquote() << QStringLiteral("Cannot keep the routing mode in ") +
                                      settings.fileName();
    return false;
}

} // namespace routing_setting
