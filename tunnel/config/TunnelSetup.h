#pragma once

#include "tunnel/config/RoutingMode.h"
#include "tunnel/config/VlessConfig.h"

// What one tunnel is made of: the node it goes through and what goes through it.
struct TunnelSetup
{
    VlessConfig node;
    RoutingMode routing = RoutingMode::BypassMainland;
};
