#pragma once

#include "support/EnvOverride.h"
#include "support/HttpsTestServer.h"
#include "support/TestCertificates.h"

#include <memory>
#include <string>
#include <vector>

// A scripted account service on 127.0.0.1 over verified HTTPS (a test CA). While it exists,
// the service client talks to it and to nothing else.
class ScriptedAccountService
{
public:
    ScriptedAccountService();

    HttpsTestServer &server() { return *_server; }
    // Forgets every answer and every request received so far.
    void reset();
    // Answers `path` (a POST) with `status` and a service envelope {"code", "msg"}.
    void answer(const std::string &path, int status, int code, const std::string &msg = "");
    // The requests received for `path`, in order.
    std::vector<RecordedRequest> requests_to(const std::string &path) const;

private:
    TestCertificates _certs;
    std::unique_ptr<HttpsTestServer> _server;
    std::vector<EnvOverride> _env;
};
