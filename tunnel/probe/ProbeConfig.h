#pragma once

#include "api/JsonFwd.h"
#include "tunnel/config/VlessConfig.h"

#include <QString>

#include <vector>

// The probe core's configuration: one SOCKS inbound on a loopback port per node, routed to
// one outbound for that node, and nothing else.
namespace probe {

inline constexpr char CONFIG_FILE[] = "xray_probe.json";

struct ProbeInbound
{
    quint16 port = 0;
    VlessConfig node;
};

// Inbound i ("in-i") goes to outbound "node-i" only. Traffic that matches no rule would take
// the first outbound, which drops it: a probe never leaves but through its node.
Json build_probe_config(const std::vector<ProbeInbound> &inbounds);

// Writes the document owner-only (it holds the nodes' user ids) into the data folder, beside
// the tunnel's configuration, and returns its full path; empty, with *error set, on failure.
QString write_probe_config(const Json &config, QString *error);

// `count` distinct loopback ports that nothing listens on now, never the tunnel's own.
std::vector<quint16> pick_free_ports(int count);

} // namespace probe
