#pragma once

#include "GeoPair.h"
#include "Json.h"
#include "PayloadCipher.h"
#include "ServiceState.h"

namespace httplib {
class Request;
class Response;
class Server;
} // namespace httplib

namespace devservice {

// The HTTP face of the service: the account calls in the client's envelope ("code", "msg",
// "data"), the pay page with its "paid" button, the QR image path and a geo pair of its own.
class ServiceRoutes
{
public:
    ServiceRoutes(ServiceState &state, const PayloadCipher &cipher, Json nodes);

    void install(httplib::Server &server);

private:
    // Calls with a JSON body get its object, after the body has been checked.
    void _send_code(const httplib::Request &req, const Json &body, httplib::Response &res);
    void _login_email(const httplib::Request &req, const Json &body, httplib::Response &res);
    void _create_order(const httplib::Request &req, const Json &body, httplib::Response &res);
    void _bind_email(const httplib::Request &req, const Json &body, httplib::Response &res);
    void _lift_device(const httplib::Request &req, const Json &body, httplib::Response &res);
    void _nodes(const httplib::Request &req, httplib::Response &res);
    void _pay_page(const httplib::Request &req, httplib::Response &res);
    void _pay(const httplib::Request &req, httplib::Response &res);
    static void _qr_image(const httplib::Request &req, httplib::Response &res);

    ServiceState &_state;
    const PayloadCipher &_cipher;
    const std::string _nodes_text;
    const GeoPair _geo = GeoPair::build();
};

} // namespace devservice
