// The memory an answer of the account service costs the client: the peak resident size of a
// process that fetches one node list, for answers far too large and for one just under the
// limit. Run by hand: scripts/bench-answer-memory (goal: a 200 MiB answer leaves the peak below
// 160 MiB). Two modes, so that the server's memory is not counted:
//   serve announced|chunked|nodes MIB   serves /nodes/ and prints "ready BASE_URL CA_FILE"; ends
//                                       when its standard input closes
//   fetch                               fetches the node list once, prints its peak and result
#include "api/ApiClient.h"
#include "support/HttpsTestServer.h"
#include "support/TestCertificates.h"
#include "tools/dev-service/PayloadCipher.h"

#include <QCoreApplication>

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

// A valid node list, encrypted, in an envelope of about `answer_bytes` bytes (Base64 makes the
// list a third longer).
std::string node_answer(std::size_t answer_bytes)
{
    const std::size_t bytes = answer_bytes / 4 * 3;
    Json nodes = Json::array();
    std::size_t size = 2;
    for (int i = 0; size < bytes; ++i) {
        const std::string host = "node" + std::to_string(i) + ".example.net";
        Json node = {{"id", i},
                     {"url", "vless://0b5e1a3c-7d2f-4e8a-9c61-3f2b8d4e5a70@" + host +
                                 ":443?encryption=none&security=tls&sni=" + host + "&type=ws#" +
                                 std::to_string(i)},
                     {"tag", "JP"}};
        size += node.dump().size() + 1;
        nodes.push_back(std::move(node));
    }
    const devservice::PayloadCipher cipher(*devservice::PayloadCipher::parse_key(KEY_HEX));
    return R"({"code":200,"msg":"ok","data":")" + cipher.encrypt(nodes.dump()) + "\"}";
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

int serve(const std::string &kind, std::size_t mib)
{
    const std::size_t size = mib * 1024 * 1024;
    TestCertificates certificates;
    HttpsTestServer server(certificates.server_cert_file(), certificates.server_key_file());
    if (kind == "nodes") {
        server.reply("GET", "/nodes/", 200, node_answer(size), "application/json");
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    qputenv("TARVELO_PAYLOAD_KEY", KEY_HEX);
    if (arguments.size() == 4 && arguments[1] == QLatin1String("serve"))
        return serve(arguments[2].toStdString(), arguments[3].toULongLong());
    if (arguments.size() == 2 && arguments[1] == QLatin1String("fetch"))
        return fetch();
    std::fprintf(stderr, "usage: bench_answer_memory serve announced|chunked|nodes MIB | fetch\n");
    return 2;
}
