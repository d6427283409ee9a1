#pragma once

#include <QString>

#include <optional>

// What goes through the node.
enum class RoutingMode
{
    // "绕过大陆": the private ranges, the mainland's addresses and the domestic names go
    // direct, everything else through the node. The default.
    BypassMainland,
    // "全局": everything but the private ranges through the node.
    Global,
};

// The name a setting keeps: "bypass-mainland", "global".
QString routing_mode_key(RoutingMode mode);
std::optional<RoutingMode> routing_mode_from_key(const QString &key);
