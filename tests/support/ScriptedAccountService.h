#pragma once

#include "api/Json.h"
#include "support/EnvOverride.h"
#include "support/HttpsTestServer.h"
#include "support/TestCertificates.h"

#include <string>
#include <vector>

// The account service and the QR image service, both played by one scripted HTTPS server on
// 127.0.0.1 with a test CA (verified TLS). While it exists, the client's service addresses and
// CA file point at it, and no proxy from the environment sits in between.
class ScriptedAccountService
{
public:
    ScriptedAccountService();

    HttpsTestServer &server() { return _server; }

    // Answers `method` `path` with HTTP 200 and the service's envelope {"code", "msg", "data"}.
    void answer(const std::string &method, const std::string &path, int code, const Json &data,
                const std::string &msg = "");
    // Answers a POST to `path` with HTTP `status` and an envelope without data: {"code"}, and
    // "msg" when one is given.
    void answer_post(const std::string &path, int status, int code, const std::string &msg = "");
    void offer_products(const Json &products) { answer("GET", "/product/", 200, products); }

    // The requests received for `path` (the target without its query), in order.
    std::vector<RecordedRequest> requests_to(const std::string &path) const;
    // Forgets every answer and every request received so far.
    void reset();

private:
    TestCertificates _certificates;
    HttpsTestServer _server;
    std::vector<EnvOverride> _environment;
};
