#include "support/ScriptedAccountService.h"

#include "api/Json.h"

ScriptedAccountService::ScriptedAccountService()
    : _server(
          std::make_unique<HttpsTestServer>(_certs.server_cert_file(), _certs.server_key_file()))
{
    // Only loopback: no proxy from the environment may sit in between.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        _env.emplace_back(name, QByteArray());
    _env.emplace_back("TARVELO_BASE_URL", _server->base_url().toUtf8());
    _env.emplace_back("TARVELO_CA_FILE", _certs.ca_file().toUtf8());
}

void ScriptedAccountService::reset()
{
    _server->clear_routes();
    _server->clear_requests();
}

void ScriptedAccountService::answer(const std::string &path, int status, int code,
                                    const std::string &msg)
{
    Json body{{"code", code}};
    if (!msg.empty())
        body["msg"] = msg;
    _server->reply("POST", path, status, body.dump(-1, ' ', true));
}

std::vector<RecordedRequest> ScriptedAccountService::requests_to(const std::string &path) const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest &request : _server->requests()) {
        if (request.target == path)
            found.push_back(request);
    }
    return found;
}
