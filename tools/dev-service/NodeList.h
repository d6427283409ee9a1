#pragma once

#include "Json.h"

#include <string>

namespace devservice {

// Where the built-in demo nodes point: a VLESS server (plain tcp, no TLS) on this machine.
struct VlessEndpoint
{
    std::string host = "127.0.0.1";
    int port = 10443;
    std::string uuid = "5b1f4d0c-8e2a-4c3b-9f61-2d7a0e4c9b18";
};

// A few regions, all served by the one endpoint.
Json default_node_list(const VlessEndpoint &endpoint);

// A JSON array of node records, each an object with an integer "id" and text "url" and
// "tag"; other members are passed on as they are. Throws std::runtime_error with a message
// naming the problem.
Json load_node_list(const std::string &path);

} // namespace devservice
