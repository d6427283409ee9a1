/*
 * Maps HTTP requests to calls on the service state and writes the answers back. install()
 * registers the routes; most handlers pull the token, device header and body members out of the
 * request, call _state and pass the resulting Reply to send(), which writes a JSON envelope. The
 * payment pages, the QR image and the geo files answer with their own content types instead. POST
 * and PATCH routes go through ignoring_body or with_json_body, so the body is dealt with before
 * the handler runs. Logging and fallback answers for errors are set up once for the whole server.
 */
#include "ServiceRoutes.h"

#include "PayPage.h"
#include "Plans.h"
#include "QrImage.h"

#include <httplib.h>

#include <functional>
#include <iostream>
#include <optional>

namespace devservice {
namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using Handler = std::function<void(const Request &, Response &)>;
using JsonHandler = std::function<void(const Request &, const Json &, Response &)>;

constexpr size_t MAX_BODY = 64 * 1024;
constexpr char JSON_TYPE[] = "application/json; charset=utf-8";
constexpr char TEXT_TYPE[] = "text/plain; charset=utf-8";
constexpr int MAX_QR_SIDE = 2000;

void send(Response &res, const Reply &reply)
{
    res.status = reply.code;
    res.set_content(reply.envelope().dump(), JSON_TYPE);
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test:
// "Bearer abc" gives "abc". A missing header or another scheme gives an empty token, which is left
// to the service state to judge.
std::string bearer_token(const Request &req)
{
    static const std::string prefix = "Bearer ";
    const std::string value = req.get_header_value("Authorization");
    return value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : std::string();
}

std::string device_header(const Request &req)
{
    return req.get_header_value("device");
}

// POST and PATCH handlers read the body themselves: a request without Content-Length or
// chunked encoding has no body, but this httplib version would wait for one until its read
// time-out and then answer 400 (a PATCH without body is exactly what the client sends).
// False when an announced body could not be read or is too long.
bool read_body(const Request &req, const ContentReader &read, std::string &body)
{
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        return true;
    // Returning false from the callback stops the read. The size is tested after appending, so a
    // body of exactly MAX_BODY bytes still passes.
    return read([&body](const char *data, size_t size) {
        body.append(data, size);
        return body.size() <= MAX_BODY;
    });
}

// The body is read all the same, so that the connection stays in step for the next request.
httplib::Server::HandlerWithContentReader ignoring_body(Handler handler)
{
    // The handler is moved into the returned closure, because the server calls it long after
    // install() has returned.
    return [handler = std::move(handler)](const Request &req, Response &res,
                                          const ContentReader &read) {
        std::string body;
        if (!read_body(req, read, body)) {
            send(res, Reply::fail(400, "请求格式错误"));
            return;
        }
        handler(req, res);
    };
}

httplib::Server::HandlerWithContentReader with_json_body(JsonHandler handler)
{
    return [handler = std::move(handler)](const Request &req, Response &res,
                                          const ContentReader &read) {
        std::string text;
        // Parsing without exceptions yields a discarded value for bad JSON, and a failed read
        // yields null. Neither is an object, and nor is an empty body's result, so the one test
        // below answers 400 for all of them.
        const Json body = read_body(req, read, text) ? Json::parse(text, nullptr, false) : Json();
        if (!body.is_object()) {
            send(res, Reply::fail(400, "请求格式错误"));
            return;
        }
        handler(req, body, res);
    };
}

// A text member of the body; any other type counts as absent.
std::string text(const Json &body, const char *key, const char *fallback = "")
{
    // For example, {"email": 5} gives the fallback, just as a body without "email" does, so
    // handlers need no type checks.
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// "WIDTHxHEIGHT", each from 1 to MAX_QR_SIDE.
std::optional<std::pair<int, int>> parse_size(const std::string &size)
{
    const auto side = [](const std::string &digits) {
        // The limit of four digits comes before stoi, so the conversion cannot overflow. 0 serves
        // as the mark for an invalid side, which is possible because 0 is not an allowed size.
        const bool ok = !digits.empty() && digits.size() <= 4 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
        const int value = ok ? std::stoi(digits) : 0;
        return value >= 1 && value <= MAX_QR_SIDE ? value : 0;
    };
    // Splits at the first "x": "300x200" gives 300 and 200, while "10x20x30" fails because the
    // second part, "20x30", is not all digits.
    const size_t x = size.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const int width = side(size.substr(0, x));
    const int height = side(size.substr(x + 1));
    if (width == 0 || height == 0)
        return std::nullopt;
    return std::make_pair(width, height);
}

void log_request(const Request &req, const Response &res)
{
    // The path only: query strings and headers may carry tokens or codes. One write per line
    // keeps lines from parallel requests apart.
    std::cerr << req.method + ' ' + req.path + ' ' + std::to_string(res.status) + '\n';
}

} // namespace

// The node list is turned into text once here; _nodes encrypts that same text for each request.
ServiceRoutes::ServiceRoutes(ServiceState &state, const PayloadCipher &cipher, Json nodes)
    : _state(state), _cipher(cipher), _nodes_text(nodes.dump())
{}

// The registered handlers capture this and pointers into _geo, so this object must outlive the
// server's use of them.
void ServiceRoutes::install(httplib::Server &server)
{
    // Turns a pointer to a member function into a handler bound to this object; json_member does
    // the same and adds the body parsing.
    const auto member = [this](void (ServiceRoutes::*handler)(const Request &, Response &)) {
        return [this, handler](const Request &req, Response &res) { (this->*handler)(req, res); };
    };
    const auto json_member = [this](void (ServiceRoutes::*handler)(const Request &, const Json &,
                                                                   Response &)) {
        return with_json_body([this, handler](const Request &req, const Json &body, Response &res) {
            (this->*handler)(req, body, res);
        });
    };

    server.Post("/users/guest", ignoring_body([this](const Request &req, Response &res) {
                    send(res, _state.create_guest(device_header(req)));
                }));
    server.Post("/code/sendVerifyCode", json_member(&ServiceRoutes::_send_code));
    server.Post("/users/login/email", json_member(&ServiceRoutes::_login_email));
    server.Get("/users/me", [this](const Request &req, Response &res) {
        send(res, _state.user(bearer_token(req)));
    });
    server.Patch("/users/claimVip", ignoring_body([this](const Request &req, Response &res) {
                     send(res, _state.claim_vip(bearer_token(req)));
                 }));
    // Route paths are regular expressions: the trailing "/?" accepts the path with or without a
    // final slash.
    server.Get("/nodes/?", member(&ServiceRoutes::_nodes));
    server.Get("/product/?", [](const Request &, Response &res) {
        Json list = Json::array();
        for (const Plan &plan : plans())
            list.push_back(plan.to_json());
        send(res, Reply::with_data("success", list));
    });
    server.Post("/pays/?", json_member(&ServiceRoutes::_create_order));
    server.Get("/pays/query", [this](const Request &req, Response &res) {
        send(res, _state.query_order(bearer_token(req), req.get_param_value("trade_no")));
    });
    server.Post("/bound/email", json_member(&ServiceRoutes::_bind_email));
    server.Post("/bound/lift", json_member(&ServiceRoutes::_lift_device));
    // The group becomes req.matches[1] in _pay_page and _pay. It admits ASCII letters and digits
    // only, so a trade number with any other character would not reach them.
    server.Get("/pay/([A-Za-z0-9]+)", member(&ServiceRoutes::_pay_page));
    server.Post("/pay/([A-Za-z0-9]+)", ignoring_body(member(&ServiceRoutes::_pay)));
    server.Get("/v1/create-qr-code/?", &ServiceRoutes::_qr_image);
    // The geo data update; nothing in the files is secret, so no token is asked for.
    for (const auto &[path, content] :
         {std::pair("/geo/geoip.dat", &_geo.geoip), std::pair("/geo/geosite.dat", &_geo.geosite),
          std::pair("/geo/sha256sums.txt", &_geo.sums)}) {
        // Comparing addresses, not contents, picks out the checksum list as the one text file
        // among the three.
        const bool text = content == &_geo.sums;
        server.Get(path, [content, text](const Request &, Response &res) {
            res.set_content(*content, text ? TEXT_TYPE : "application/octet-stream");
        });
    }

    // The same limit as in read_body, applied by the server itself.
    server.set_payload_max_length(MAX_BODY);
    // Fills in only responses that have no body yet, such as an unknown path. Error answers
    // written by a handler, like the HTML page for a missing order, are kept as they are.
    server.set_error_handler([](const Request &, Response &res) {
        if (res.body.empty())
            send(res, Reply::fail(res.status, res.status == 404 ? "接口不存在" : "请求失败"));
    });
    // The client gets a fixed message; the exception's own text is not passed on.
    server.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        send(res, Reply::fail(500, "服务内部错误"));
    });
    server.set_logger(&log_request);
}

// A missing "code_type" means "login". The token is handed over even when it is empty, so this
// route itself does not insist on one.
void ServiceRoutes::_send_code(const Request &req, const Json &body, Response &res)
{
    send(res, _state.send_code(text(body, "email"), text(body, "code_type", "login"),
                               bearer_token(req)));
}

void ServiceRoutes::_login_email(const Request &req, const Json &body, Response &res)
{
    send(res, _state.login_email(text(body, "email"), text(body, "code"), device_header(req)));
}

void ServiceRoutes::_create_order(const Request &req, const Json &body, Response &res)
{
    // The members are filled by position and all come from text, so a changed order in
    // OrderRequest would still compile but mix up the values.
    const ServiceState::OrderRequest order{text(body, "money"), text(body, "label"),
                                           text(body, "pay_type")};
    send(res, _state.create_order(bearer_token(req), order));
}

void ServiceRoutes::_bind_email(const Request &req, const Json &body, Response &res)
{
    send(res, _state.bind_email(bearer_token(req), text(body, "email"), text(body, "code")));
}

// The device is taken from the body here, not from the device header that guest creation and
// e-mail login use.
void ServiceRoutes::_lift_device(const Request &req, const Json &body, Response &res)
{
    send(res, _state.lift_device(bearer_token(req), text(body, "device")));
}

void ServiceRoutes::_nodes(const Request &req, Response &res)
{
    // Access is checked before anything is encrypted; a refusal is sent on unchanged, with its own
    // code and message. On success "data" is the encrypted text, not a JSON array.
    const Reply access = _state.authorize(bearer_token(req));
    send(res, access.is_ok() ? Reply::with_data("success", _cipher.encrypt(_nodes_text)) : access);
}

void ServiceRoutes::_pay_page(const Request &req, Response &res)
{
    const auto order = _state.order(req.matches[1]);
    // The status is set explicitly, because a missing order still gets a readable page.
    res.status = order ? 200 : 404;
    res.set_content(order ? pay_page_html(*order) : missing_order_html(),
                    "text/html; charset=utf-8");
}

void ServiceRoutes::_pay(const Request &req, Response &res)
{
    const std::string trade_no = req.matches[1];
    const Reply paid = _state.pay_order(trade_no);
    // Whatever the reason for a refusal, the browser sees the missing-order page; only the status
    // carries the code from pay_order.
    if (!paid.is_ok()) {
        res.status = paid.code;
        res.set_content(missing_order_html(), "text/html; charset=utf-8");
        return;
    }
    // Back to the page, so that reloading it does not post again.
    res.set_redirect("/pay/" + trade_no, 303);
}

void ServiceRoutes::_qr_image(const Request &req, Response &res)
{
    const std::string data = req.get_param_value("data");
    const auto size =
        parse_size(req.has_param("size") ? req.get_param_value("size") : std::string("240x240"));
    if (!size || data.empty()) {
        res.status = 400;
        res.set_content("size must be WIDTHxHEIGHT (1 to 2000 each) and data must not be empty\n",
                        TEXT_TYPE);
        return;
    }
    // An empty result covers both a text too long for a QR code and an image too small for its
    // modules, so both share one message. With "size" at its limit, only shorter data can help.
    const auto png = qr_png(data, size->first, size->second);
    if (!png) {
        res.status = 400;
        res.set_content("the data does not fit a QR code of that size\n", TEXT_TYPE);
        return;
    }
    res.set_content(*png, "image/png");
}

} // namespace devservice
