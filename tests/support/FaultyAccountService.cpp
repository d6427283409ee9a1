/*
 * Switches the account service between normal and failing by two means: the routes of a scripted
 * HTTPS server and the TARVELO_BASE_URL variable. Normal answers, Silent and SlowHtml come from
 * the scripted server, while Reset and Refused point the variable elsewhere. The last injected
 * fault is remembered and decides which server the call counters ask.
 */
#include "support/FaultyAccountService.h"

#include "support/OpensslCli.h"

#include <QTcpServer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const QByteArray IV_HEX = "00112233445566778899aabbccddeeff";

// A port nothing listens on: connections are refused.
QString closed_base_url()
{
    // The probe is given a free port and stops listening when this function returns; only the
    // number lives on.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort());
}

void route_everything(HttpsTestServer &server, const HttpsTestServer::Handler &handler)
{
    // The server looks routes up by exact method and path, so each of the 12 pairs needs its own
    // entry; other requests still get 404.
    for (const char *path : {"/nodes/", "/users/me", "/users/guest", "/users/claimVip"}) {
        for (const char *method : {"GET", "POST", "PATCH"})
            server.route(method, path, handler);
    }
}

} // namespace

const QByteArray FaultyAccountService::KEY_HEX =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00123456789abcdeffedcba9876543210";

FaultyAccountService::FaultyAccountService() : _normal_url(_service.server().base_url()) {}

Json FaultyAccountService::nodes_of(int count)
{
    Json nodes = Json::array();
    for (int i = 1; i <= count; ++i) {
        // Node 2 gets a host ending in .2 and the name n2, so count has to stay below 256 for the
        // hosts to be valid IPv4 addresses.
        const std::string n = std::to_string(i);
        nodes.push_back(
            {{"id", i}, {"url", "vless://id@203.0.113." + n + ":443#n" + n}, {"tag", "JP"}});
    }
    return nodes;
}

void FaultyAccountService::answer_normally(int node_count, const Json &user)
{
    // Needed after Reset or Refused, which leave the variable pointing away from the scripted
    // server.
    qputenv("TARVELO_BASE_URL", _normal_url.toUtf8());
    _service.reset();
    const QByteArray plain = QByteArray::fromStdString(nodes_of(node_count).dump());
    // Only the node list is encrypted, and travels as a string in "data"; the user object is sent
    // as plain JSON.
    const QByteArray payload = openssl_cli::encrypt_payload(plain, KEY_HEX, IV_HEX);
    _service.server().reply("GET", "/nodes/", 200,
                            Json{{"code", 200}, {"data", payload.toStdString()}}.dump());
    _service.server().reply("GET", "/users/me", 200, Json{{"code", 200}, {"data", user}}.dump());
}

void FaultyAccountService::inject(Fault fault)
{
    _fault = fault;
    HttpsTestServer &server = _service.server();
    _service.reset();
    switch (fault) {
    case Silent:
        route_everything(server, [&server](const httplib::Request &, httplib::Response &) {
            // Holds the call open until shutdown. Without this check the server's destructor would
            // wait for the handler for ever.
            while (!server.stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        break;
    case SlowHtml:
        route_everything(server, [](const httplib::Request &, httplib::Response &reply) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            reply.status = 502;
            reply.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
        });
        break;
    case Reset:
        qputenv("TARVELO_BASE_URL", _resetting.base_url().toUtf8());
        break;
    case Refused:
        qputenv("TARVELO_BASE_URL", closed_base_url().toUtf8());
        break;
    }
}

int FaultyAccountService::calls_seen()
{
    switch (_fault) {
    case Silent:
    case SlowHtml:
        return int(_service.server().requests().size());
    case Reset:
        return _resetting.connections();
    case Refused:
        break;
    }
    return 0;
}

int FaultyAccountService::calls_to(const std::string &path)
{
    if (_fault != Silent && _fault != SlowHtml)
        return 0;
    const std::vector<RecordedRequest> requests = _service.server().requests();
    return int(
        std::count_if(requests.begin(), requests.end(), [&path](const RecordedRequest &call) {
            // The target includes the query: "/nodes/?a=1" is cut to "/nodes/", and without a '?'
            // the whole target is compared.
            return call.target.substr(0, call.target.find('?')) == path;
        }));
}
