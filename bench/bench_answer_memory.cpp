// The memory an answer of the account service costs the client: the peak resident size of a
// process that fetches one node list, for answers far too large and for one just under the
// limit; and what a list of very many nodes costs the whole window. Run by hand:
// scripts/bench-answer-memory (goals: a 200 MiB answer leaves the peak of a fetch below 160 MiB;
// a 150,000-node list leaves the window's peak below 200 MiB and its GUI thread never stalls
// over 100 ms). The server runs in a process of its own, so that its memory is not counted:
//   serve announced|chunked|nodes MIB   serves /nodes/ and prints "ready BASE_URL CA_FILE"; ends
//                                       when its standard input closes
//   serve list COUNT                    the same, with a valid list of COUNT nodes
//   fetch                               fetches the node list once, prints its peak and result
//   window                              a logged-in window that starts, shows the list and
//                                       refreshes it once; prints its peak and longest stalls
#include "StallProbe.h"
#include "api/ApiClient.h"
#include "support/HttpsTestServer.h"
#include "support/StoredSession.h"
#include "support/TestCertificates.h"
#include "tools/dev-service/PayloadCipher.h"
#include "tunnel/core/VpnManager.h"
#include "ui/window/MainWindow.h"

#include <QApplication>

#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr char KEY_HEX[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f00123456789abcdeffedcba9876543210";
constexpr std::size_t PIECE = 1 << 20;

double peak_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

constexpr const char *REGIONS[] = {"JP", "HK", "US", "SG", "TW"};

Json node_record(int i, bool short_url)
{
    const std::string n = std::to_string(i);
    const std::string host = (short_url ? "n" : "node") + n + ".example.net";
    const std::string query =
        short_url ? "?security=tls" : "?encryption=none&security=tls&sni=" + host + "&type=ws";
    return {
        {"id", i},
        {"url", "vless://0b5e1a3c-7d2f-4e8a-9c61-3f2b8d4e5a70@" + host + ":443" + query + "#" + n},
        {"tag", REGIONS[i % std::size(REGIONS)]}};
}

std::string encrypted_answer(const Json &nodes)
{
    const devservice::PayloadCipher cipher(*devservice::PayloadCipher::parse_key(KEY_HEX));
    return R"({"code":200,"msg":"ok","data":")" + cipher.encrypt(nodes.dump()) + "\"}";
}

// A valid node list, encrypted, in an envelope of about `answer_bytes` bytes (Base64 makes the
// list a third longer).
std::string node_answer(std::size_t answer_bytes)
{
    const std::size_t bytes = answer_bytes / 4 * 3;
    Json nodes = Json::array();
    std::size_t size = 2;
    for (int i = 0; size < bytes; ++i) {
        Json node = node_record(i, false);
        size += node.dump().size() + 1;
        nodes.push_back(std::move(node));
    }
    return encrypted_answer(nodes);
}

// A valid list of `count` nodes with short links, so that many fit under the answer's limit.
std::string node_list_answer(std::size_t count)
{
    Json nodes = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        nodes.push_back(node_record(int(i), true));
    return encrypted_answer(nodes);
}

// Bytes of a node-list answer that never ends in time: its payload is one long text.
bool write_filler(std::size_t offset, std::size_t length, httplib::DataSink &sink)
{
    static const std::string head = R"({"code":200,"data":")";
    std::string piece(length, 'A');
    for (std::size_t i = 0; i < length && offset + i < head.size(); ++i)
        piece[i] = head[offset + i];
    return sink.write(piece.data(), piece.size());
}

int serve(const std::string &kind, std::size_t amount)
{
    const std::size_t size = amount * 1024 * 1024;
    TestCertificates certificates;
    HttpsTestServer server(certificates.server_cert_file(), certificates.server_key_file());
    // Not a type the server compresses: it would take brotli's time over a large answer, longer
    // than the client waits for the first byte, and measure the server instead of the client.
    if (kind == "nodes") {
        server.reply("GET", "/nodes/", 200, node_answer(size), "application/octet-stream");
    } else if (kind == "list") {
        const std::string answer = node_list_answer(amount);
        std::fprintf(stderr, "%zu nodes: an answer of %.1f MiB\n", amount,
                     answer.size() / 1048576.0);
        server.reply("GET", "/nodes/", 200, answer, "application/octet-stream");
    } else {
        const bool announced = kind == "announced";
        server.route(
            "GET", "/nodes/", [=, &server](const httplib::Request &, httplib::Response &response) {
                if (announced) {
                    response.set_content_provider(
                        size, "application/octet-stream",
                        [](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                            return write_filler(offset, std::min(length, PIECE), sink);
                        });
                    return;
                }
                response.set_chunked_content_provider(
                    "application/octet-stream",
                    [size, &server](std::size_t offset, httplib::DataSink &sink) {
                        if (offset >= size || server.stopping()) {
                            sink.done();
                            return true;
                        }
                        return write_filler(offset, std::min(PIECE, size - offset), sink);
                    });
            });
    }
    std::printf("ready %s %s\n", qPrintable(server.base_url()), qPrintable(certificates.ca_file()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int fetch()
{
    api::init(QStringLiteral("Desktop_000000000000"));
    const double before = peak_mib();
    const ApiResult result = api::get_nodes();
    const double after = peak_mib();
    if (const auto *ok = std::get_if<ApiSuccess>(&result))
        std::printf("peak %.1f MiB (%.1f before the call): %zu nodes\n", after, before,
                    ok->data.size());
    else
        std::printf("peak %.1f MiB (%.1f before the call): error %d, %s\n", after, before,
                    std::get<ApiError>(result).code,
                    qPrintable(std::get<ApiError>(result).message.left(80)));
    return 0;
}

// A start with a stored session: the window shows the list the service sends, then the hourly
// refresh fetches it again. The peak covers the whole process, window and all.
int window()
{
    const Json member = {
        {"uuid", "u-1"}, {"vip_timer", "2099-01-01T00:00:00Z"}, {"already_free_vip", true}};
    StoredSession store;
    store.login(member);
    VpnManager vpn;
    MainWindow window(store.manager(), &vpn);
    window.show();
    const double before = peak_mib();
    const double start_stall = bench::longest_stall_ms(
        [&] { return !window.nodes().empty() && window.workers().is_idle(); });
    const std::size_t shown = window.nodes().size();
    QMetaObject::invokeMethod(&window, "_auto_refresh_nodes");
    const double refresh_stall =
        bench::longest_stall_ms([&] { return window.workers().is_idle(); });
    std::printf("peak %.1f MiB (%.1f before the list), longest stall %.1f ms at start, %.1f ms "
                "at a refresh: %zu nodes shown\n",
                peak_mib(), before, start_stall, refresh_stall, shown);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    qputenv("TARVELO_PAYLOAD_KEY", KEY_HEX);
    if (arguments.size() == 4 && arguments[1] == QLatin1String("serve"))
        return serve(arguments[2].toStdString(), arguments[3].toULongLong());
    if (arguments.size() == 2 && arguments[1] == QLatin1String("fetch"))
        return fetch();
    if (arguments.size() == 2 && arguments[1] == QLatin1String("window"))
        return window();
    std::fprintf(stderr, "usage: bench_answer_memory serve announced|chunked|nodes MIB | "
                         "serve list COUNT | fetch | window\n");
    return 2;
}
