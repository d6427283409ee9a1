/*
 * Starts the local HTTPS server with the test certificates, then points the client's environment
 * variables at it; the member order matters, since the server needs the certificates and the
 * variables need its address.
 */
#include "support/AccountServiceStub.h"

AccountServiceStub::AccountServiceStub()
    : _server(_certificates.server_cert_file(), _certificates.server_key_file()),
      _base_url("TARVELO_BASE_URL", _server.base_url().toUtf8()),
      _qr_service_url("TARVELO_QR_SERVICE_URL", _server.base_url().toUtf8()),
      _ca_file("TARVELO_CA_FILE", _certificates.ca_file().toUtf8())
{}

void AccountServiceStub::answer(const std::string &method, const std::string &path, int code,
                                const Json &data, const std::string &msg)
{
    Json body = {{"code", code}, {"msg", msg}, {"data", data}};
    // The HTTP status stays 200 even for an error; only the envelope carries `code`.
    _server.reply(method, path, 200, body.dump());
}

std::vector<RecordedRequest> AccountServiceStub::requests_to(const std::string &path) const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest &request : _server.requests()) {
        // Without a '?', find() gives npos and the whole target is compared.
        if (request.target.substr(0, request.target.find('?')) == path)
            found.push_back(request);
    }
    return found;
}

void AccountServiceStub::reset()
{
    _server.clear_routes();
    _server.clear_requests();
}
