#include "api/ApiClient.h"

#include "api/DeploymentSettings.h"
#include "api/HttpTransport.h"
#include "api/ServiceResponse.h"

#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace api {
namespace {

// The device id and token are written on the GUI thread and read by workers building headers.
struct ClientState
{
    // Guards the three fields below; the accessors copy values in and out under it, so no
    // reference to them escapes.
    std::mutex mutex;
    QString device_id;
    QString auth_token;
    int timeout_ms = TIMEOUT_MS;
};

ClientState &state()
{
    // Built on first use, and the language makes that initialisation thread-safe.
    static ClientState instance;
    return instance;
}

HttpHeaders base_headers()
{
    // A null value would drop the header; it is sent even when empty.
    QByteArray device = device_id().toUtf8();
    // Before init the id is a null QString, whose UTF-8 form is null too.
    if (device.isNull())
        device = QByteArray("");
    return {{QByteArrayLiteral("platform"), QByteArray(PLATFORM)},
            {QByteArrayLiteral("device"), device}};
}

HttpHeaders with_bearer(HttpHeaders headers, const QString &bearer)
{
    // Without a token there is no Authorization header at all, rather than an empty "Bearer ".
    if (!bearer.isEmpty())
        headers.emplace_back(QByteArrayLiteral("Authorization"), "Bearer " + bearer.toUtf8());
    return headers;
}

HttpHeaders with_bearer(HttpHeaders headers)
{
    return with_bearer(std::move(headers), token());
}

// Unlike base_headers, this set carries neither platform nor device.
HttpHeaders json_and_bearer(const QString &bearer)
{
    return with_bearer({{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}},
                       bearer);
}

HttpHeaders json_and_bearer()
{
    return json_and_bearer(token());
}

// A JSON object of text members in the given order, non-ASCII written as \u escapes.
QByteArray json_body(std::initializer_list<std::pair<const char *, QString>> members)
{
    Json body = Json::object();
    for (const auto &[key, value] : members)
        body[key] = json::to_std(value);
    // Indent -1 keeps the text on one line, and the replace handler substitutes invalid UTF-8
    // where dump would otherwise throw.
    return QByteArray::fromStdString(body.dump(-1, ' ', true, Json::error_handler_t::replace));
}

HttpReply _do_get(const QString &url, const HttpHeaders &headers)
{
    // The time-out is read for each call, so set_timeout_ms affects the next request but not one
    // already running.
    return HttpTransport(timeout_ms()).get(url, headers);
}

// POST and PATCH always send a JSON content type, replacing any given one.
HttpHeaders with_json_type(HttpHeaders headers)
{
    const auto is_content_type = [](const auto &header) {
        return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    };
    // remove_if only moves the kept headers forward; erase then cuts off the leftover tail. The
    // headers from json_and_bearer already hold a content type, so this case does occur.
    headers.erase(std::remove_if(headers.begin(), headers.end(), is_content_type), headers.end());
    headers.emplace_back(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    return headers;
}

HttpReply _do_post(const QString &url, const HttpHeaders &headers, const QByteArray &body)
{
    return HttpTransport(timeout_ms()).post(url, with_json_type(headers), body);
}

HttpReply _do_patch(const QString &url, const HttpHeaders &headers)
{
    return HttpTransport(timeout_ms()).patch(url, with_json_type(headers));
}

// A transport failure takes the same path, with status -1 and its description as the body.
ApiResult result_of(const HttpReply &reply, Payload payload, const QString &default_message)
{
    return parse_response(reply.body, reply.status, payload, default_message);
}

} // namespace

void init(const QString &device_id)
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().device_id = device_id;
}

void set_token(const QString &token)
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().auth_token = token;
}

void clear_token()
{
    set_token(QString());
}

// The copy is made before the lock is released, so a worker keeps its value even if the token
// changes afterwards.
QString token()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    return state().auth_token;
}

QString device_id()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    return state().device_id;
}

void set_timeout_ms(int timeout_ms)
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().timeout_ms = timeout_ms;
}

int timeout_ms()
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    return state().timeout_ms;
}

QString _build_url(const QString &path)
{
    // Leaves exactly one slash at the join: a base ending in "/v1//" and the path "nodes/" give
    // "/v1/nodes/".
    QString base = settings::base_url();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return path.startsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}

// Sends no bearer; the platform and device headers are all that tells the service who is asking.
ApiResult post_guest()
{
    return result_of(_do_post(_build_url(QStringLiteral("/users/guest")), base_headers(), "{}"),
                     Payload::WholeBody, QStringLiteral("游客登录失败"));
}

ApiResult post_login_email(const QString &email, const QString &code_str)
{
    const QByteArray body =
        json_body({{"code", code_str}, {"email", email}, {"code_type", QStringLiteral("login")}});
    return result_of(
        _do_post(_build_url(QStringLiteral("/users/login/email")), base_headers(), body),
        Payload::WholeBody, QStringLiteral("登录失败"));
}

ApiResult post_send_verify_code(const QString &email, const QString &code_type)
{
    // Only a "bound" code is requested with the current token; other types, such as the default
    // "login", go out without it.
    const HttpHeaders headers =
        code_type == QLatin1String("bound") ? with_bearer(base_headers()) : base_headers();
    const QByteArray body = json_body({{"email", email}, {"code_type", code_type}});
    return result_of(_do_post(_build_url(QStringLiteral("/code/sendVerifyCode")), headers, body),
                     Payload::WholeBody, QStringLiteral("发送失败"));
}

ApiResult get_me()
{
    return get_me_for(token());
}

// Uses just the given bearer and never reads the stored token, so an account can be queried before
// set_token.
ApiResult get_me_for(const QString &bearer)
{
    return result_of(_do_get(_build_url(QStringLiteral("/users/me")), json_and_bearer(bearer)),
                     Payload::DataObject, QStringLiteral("获取用户信息失败"));
}

ApiResult patch_claim_vip()
{
    return patch_claim_vip_for(token());
}

ApiResult patch_claim_vip_for(const QString &bearer)
{
    return result_of(
        _do_patch(_build_url(QStringLiteral("/users/claimVip")), json_and_bearer(bearer)),
        Payload::WholeBody, QStringLiteral("领取失败"));
}

ApiResult get_nodes()
{
    HttpReply reply = _do_get(_build_url(QStringLiteral("/nodes/")), with_bearer(base_headers()));
    return parse_nodes_response(std::move(reply.body), reply.status);
}

ApiResult get_products()
{
    // The only call with no headers of its own: neither token nor device is sent.
    return result_of(_do_get(_build_url(QStringLiteral("/product/")), {}), Payload::DataArray,
                     QStringLiteral("获取套餐失败"));
}

ApiResult post_pay(const QString &money, const QString &label, const QString &pay_type)
{
    // The amount travels as text, so "9.90" arrives as "9.90" and not as the number 9.9.
    const QByteArray body = json_body({{"money", money}, {"label", label}, {"pay_type", pay_type}});
    return result_of(_do_post(_build_url(QStringLiteral("/pays/")), json_and_bearer(), body),
                     Payload::DataObject, QStringLiteral("订单创建失败"));
}

ApiResult get_pay_query(const QString &trade_no)
{
    // Encodes what would break the query but keeps slashes: "a&b/1" becomes "a%26b/1". Unencoded,
    // the "&" would start another parameter.
    const QString query = QString::fromLatin1(QUrl::toPercentEncoding(trade_no, "/"));
    return result_of(
        _do_get(_build_url(QStringLiteral("/pays/query?trade_no=") + query), with_bearer({})),
        Payload::WholeBody, QStringLiteral("订单未支付"));
}

ApiResult post_bind_email(const QString &email, const QString &code_str)
{
    // The code type matches the "bound" that post_send_verify_code sends with a bearer.
    const QByteArray body =
        json_body({{"code", code_str}, {"email", email}, {"code_type", QStringLiteral("bound")}});
    return result_of(
        _do_post(_build_url(QStringLiteral("/bound/email")), with_bearer(base_headers()), body),
        Payload::WholeBody, QStringLiteral("绑定失败"));
}

// The device header still names this client, while the body names the device to act on; the two
// may differ.
ApiResult post_lift_device(const QString &target_device_id)
{
    return result_of(_do_post(_build_url(QStringLiteral("/bound/lift")),
                              with_bearer(base_headers()),
                              json_body({{"device", target_device_id}})),
                     Payload::WholeBody, QStringLiteral("操作失败"));
}

} // namespace api
