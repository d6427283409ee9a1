// tarvelo-dev-service: a local HTTPS stand-in for the account service, for the demo and the
// tests. See ServiceOptions::usage() for the command line.
#include "CertificateStore.h"
#include "NodeList.h"
#include "PayloadCipher.h"
#include "ServiceOptions.h"
#include "ServiceRoutes.h"
#include "ServiceState.h"
#include "SignalWatcher.h"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

using namespace devservice;

namespace {

constexpr char NAME[] = "tarvelo-dev-service";
constexpr char LOOPBACK[] = "127.0.0.1";
constexpr int EXIT_USAGE = 2;

int complain(const std::string &message, int status = EXIT_FAILURE)
{
    std::cerr << NAME << ": " << message << std::endl;
    return status;
}

std::optional<PayloadCipher::Key> payload_key()
{
    const char *hex = std::getenv("TARVELO_PAYLOAD_KEY");
    return PayloadCipher::parse_key(hex ? hex : "");
}

// Standard output stands in for mail. Flushed at once: scripts and tests wait for the line.
void print_code(const std::string &email, const std::string &code)
{
    std::cout << "code for " << email << ": " << code << std::endl;
}

// SO_REUSEADDR lets a restart take its port back at once; without SO_REUSEPORT a second
// instance on the same port fails instead of sharing it. Headers and body leave in separate
// writes, so without TCP_NODELAY (inherited by accepted sockets) each answer would wait for
// the peer's delayed ACK.
void set_socket_options(httplib::Server &server)
{
    // An idle kept-alive connection (a browser on the pay page) holds up the shutdown until
    // this runs out; a short one keeps Ctrl-C prompt.
    server.set_keep_alive_timeout(1);
    server.set_socket_options([](socket_t sock) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
}

int bind_loopback(httplib::Server &server, int port)
{
    if (port == 0)
        return server.bind_to_any_port(LOOPBACK);
    return server.bind_to_port(LOOPBACK, port) ? port : -1;
}

// A signal may arrive before listen() has started, when stop() would do nothing yet.
void stop_when_running(httplib::Server &server, const std::atomic<bool> &listen_returned)
{
    while (!listen_returned) {
        if (server.is_running()) {
            server.stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int serve(const ServiceOptions &options, const PayloadCipher &cipher, const Json &nodes)
{
    CertificateStore certificates(options.data_dir);
    try {
        certificates.prepare();
    } catch (const std::runtime_error &e) {
        return complain(e.what());
    }

    httplib::SSLServer server(certificates.server_cert_path().c_str(),
                              certificates.server_key_path().c_str());
    if (!server.is_valid())
        return complain("cannot load the server certificate from " + options.data_dir);
    set_socket_options(server);
    const int port = bind_loopback(server, options.port);
    if (port <= 0)
        return complain("cannot listen on " + std::string(LOOPBACK) + ":" +
                        std::to_string(options.port));

    const std::string base_url = "https://" + std::string(LOOPBACK) + ":" + std::to_string(port);
    ServiceState state({options.code_interval, base_url + "/pay/", options.qr_orders}, &print_code);
    ServiceRoutes routes(state, cipher, nodes);
    routes.install(server);

    std::atomic<bool> listen_returned{false};
    std::cout << NAME << ": serving " << base_url << " (CA file: " << certificates.ca_path()
              << ")\n"
              << NAME << ": client settings: TARVELO_BASE_URL=" << base_url
              << " TARVELO_QR_SERVICE_URL=" << base_url
              << " TARVELO_CA_FILE=" << certificates.ca_path()
              << " and the same TARVELO_PAYLOAD_KEY" << std::endl;
    {
        const SignalWatcher watcher([&] { stop_when_running(server, listen_returned); });
        const bool ok = server.listen_after_bind();
        listen_returned = true;
        if (!ok)
            return complain("the server stopped unexpectedly");
    }
    std::cout << NAME << ": stopped" << std::endl;
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char **argv)
{
    ServiceOptions options;
    try {
        options = ServiceOptions::parse(argc, argv);
    } catch (const std::invalid_argument &e) {
        std::cerr << NAME << ": " << e.what() << "\n\n" << ServiceOptions::usage();
        return EXIT_USAGE;
    }
    if (options.help) {
        std::cout << ServiceOptions::usage();
        return EXIT_SUCCESS;
    }

    const std::optional<PayloadCipher::Key> key = payload_key();
    if (!key) {
        return complain("TARVELO_PAYLOAD_KEY must hold the node payload key as 64 hexadecimal "
                        "digits (32 bytes)",
                        EXIT_USAGE);
    }

    Json nodes;
    try {
        nodes = options.nodes_file.empty() ? default_node_list(options.vless)
                                           : load_node_list(options.nodes_file);
    } catch (const std::runtime_error &e) {
        return complain(e.what());
    }
    return serve(options, PayloadCipher(*key), nodes);
}
