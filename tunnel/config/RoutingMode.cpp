#include "tunnel/config/RoutingMode.h"

QString routing_mode_key(RoutingMode mode)
{
    switch (mode) {
    case RoutingMode::BypassMainland:
        return QStringLiteral("bypass-mainland");
    case RoutingMode::Global:
        return QStringLiteral("global");
    }
    return {};
}

std::optional<RoutingMode> routing_mode_from_key(const QString &key)
{
    for (const RoutingMode mode : {RoutingMode::BypassMainland, RoutingMode::Global}) {
        if (key == routing_mode_key(mode))
            return mode;
    }
    return std::nullopt;
}
