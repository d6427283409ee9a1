/*
 * Turns scripted results into JSON envelopes on one HTTPS server and points the environment
 * variables for both services at it. The certificates are made before the server, which needs
 * their files, and the environment is set last, once the server's address is known.
 */
#include "support/ScriptedAccountService.h"

ScriptedAccountService::ScriptedAccountService()
    : _server(_certificates.server_cert_file(), _certificates.server_key_file())
{
    // Only loopback: no proxy from the environment may sit in between.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        _environment.emplace_back(name, QByteArray());
    // Both services share this address, so a route answers whichever of the two clients asks for
    // its path.
    const QByteArray url = _server.base_url().toUtf8();
    _environment.emplace_back("TARVELO_BASE_URL", url);
    _environment.emplace_back("TARVELO_QR_SERVICE_URL", url);
    _environment.emplace_back("TARVELO_CA_FILE", _certificates.ca_file().toUtf8());
}

void ScriptedAccountService::answer(const std::string &method, const std::string &path, int code,
                                    const Json &data, const std::string &msg)
{
    const Json body = {{"code", code}, {"msg", msg}, {"data", data}};
    // The HTTP status stays 200 even for a failing code; the failure shows only inside the
    // envelope.
    _server.reply(method, path, 200, body.dump());
}

void ScriptedAccountService::answer_post(const std::string &path, int status, int code,
                                         const std::string &msg)
{
    Json body{{"code", code}};
    if (!msg.empty())
        body["msg"] = msg;
    _server.reply("POST", path, status, body.dump(-1, ' ', true));
}

std::vector<RecordedRequest> ScriptedAccountService::requests_to(const std::string &path) const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest &request : _server.requests()) {
        // The query is cut off before comparing: "/product/?page=2" counts for "/product/".
        // Without a "?" find() gives npos and the whole target is compared.
        if (request.target.substr(0, request.target.find('?')) == path)
            found.push_back(request);
    }
    return found;
}

void ScriptedAccountService::reset()
{
    // Routes and recorded requests go, but the server and the environment stay as they are, so
    // clients need no new address.
    _server.clear_routes();
    _server.clear_requests();
}
