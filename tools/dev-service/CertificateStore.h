#pragma once

#include "OpenSslPtr.h"

#include <string>

namespace devservice {

// The service's own small PKI in its data folder: a CA ("ca.pem", "ca-key.pem") that clients
// trust, which may vouch for 127.0.0.1 and localhost only (name constraints), and a server
// certificate for those two names ("server.pem", "server-key.pem") signed by it. Existing files
// are reused, but a CA without the constraints is replaced; the server certificate is issued
// again when it is missing, no longer matches the CA or is about to expire. Private keys are
// readable by their owner only.
class CertificateStore
{
public:
    explicit CertificateStore(std::string dir);

    // Throws std::runtime_error with a message for the user when the folder cannot be used.
    void prepare();

    std::string ca_path() const { return _dir + "/ca.pem"; }
    std::string ca_key_path() const { return _dir + "/ca-key.pem"; }
    std::string server_cert_path() const { return _dir + "/server.pem"; }
    std::string server_key_path() const { return _dir + "/server-key.pem"; }

private:
    void _load_or_create_ca();
    bool _server_certificate_usable() const;
    void _issue_server_certificate();

    std::string _dir;
    X509Ptr _ca;
    EvpPkeyPtr _ca_key;
};

} // namespace devservice
