#pragma once

#include "api/Json.h"
#include "support/EnvOverride.h"
#include "support/HttpsTestServer.h"
#include "support/TestCertificates.h"

#include <QString>

#include <string>
#include <vector>

// The account service and the QR image service, both played by one local HTTPS server with a
// test CA that the client trusts through TARVELO_CA_FILE. The service addresses point at it
// for the life of the stub.
class AccountServiceStub
{
public:
    AccountServiceStub();

    HttpsTestServer &server() { return _server; }

    // Answers `method` `path` with the service's envelope {"code": code, "msg", "data"}.
    void answer(const std::string &method, const std::string &path, int code, const Json &data,
                const std::string &msg = "");
    void offer_products(const Json &products) { answer("GET", "/product/", 200, products); }

    // The requests received for `path` (the target without its query), in order.
    std::vector<RecordedRequest> requests_to(const std::string &path) const;

    void reset();

private:
    TestCertificates _certificates;
    HttpsTestServer _server;
    EnvOverride _base_url;
    EnvOverride _qr_service_url;
    EnvOverride _ca_file;
};
