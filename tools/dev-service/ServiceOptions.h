#pragma once

#include "NodeList.h"

#include <chrono>
#include <string>

namespace devservice {

struct ServiceOptions
{
    int port = 8443; // 0: any free port
    std::string data_dir;
    std::string nodes_file; // empty: the built-in list
    VlessEndpoint vless;
    std::chrono::seconds code_interval{60};
    bool qr_orders = false;
    bool help = false;

    // Throws std::invalid_argument with a message for the user.
    static ServiceOptions parse(int argc, const char *const *argv);
    static const char *usage();
};

} // namespace devservice
