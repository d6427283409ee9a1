/*
 * Checks the service client end to end by calling the api functions against an HTTPS server run
 * inside the test process. A test gives that server a canned answer or a handler, makes a blocking
 * call, then compares the ApiResult or raw HttpReply, and often the requests the server recorded.
 * The client's base URL, CA file and payload key come from environment variables set once in
 * initTestCase; single tests override them for a scope. Routes, recorded requests and the token
 * are reset before a test row runs, while the device id given to api::init stays in force between
 * rows. Most test functions are paired with a _data function that supplies their rows.
 */
#include "api/ApiClient.h"
#include "api/HttpTransport.h"
#include "api/RequestCancel.h"
#include "api/ServiceResponse.h"
#include "support/AnswerGate.h"
#include "support/ConnectProxy.h"
#include "support/EnvOverride.h"
#include "support/HttpsTestServer.h"
#include "support/OpensslCli.h"
#include "support/RawHttpsCapture.h"
#include "support/TestCertificates.h"

#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The client is given KEY_HEX in initTestCase, and payloads meant to be readable are encrypted
// with it. OTHER_KEY_HEX serves to encrypt a payload that the client must fail to decrypt.
const QByteArray KEY_HEX = "0f1e2d3c4b5a69788796a5b4c3d2e1f00123456789abcdeffedcba9876543210";
const QByteArray OTHER_KEY_HEX = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
const QByteArray IV_HEX = "00112233445566778899aabbccddeeff";
const QString DEVICE_ID = QStringLiteral("Desktop_0A1B2C3D4E5F");
const QString TOKEN = QStringLiteral("tok-123");

using Call = std::function<ApiResult()>;

// One row of the table behind sends_exact_requests: a call to make and the exact request it must
// put on the wire.
struct RequestCase
{
    const char *name;
    // Whether a token is set before the call. Setting it for calls that must not send it shows
    // that Authorization is left out by choice and not for want of a token.
    bool with_token;
    Call call;
    std::string method;
    // Path and query as sent, after percent-encoding. The part before the question mark also
    // selects the server route.
    std::string target;
    // Compared byte for byte, so key order, spacing and escapes in the JSON all count.
    QByteArray body;
    QStringList present; // "name: value"
    // Names alone, without values: a header listed here must not be sent even with an empty value.
    QStringList absent;
};

const QString PLATFORM_HEADER = QStringLiteral("platform: desktop");
// Built from DEVICE_ID at start-up, which works because constants in one source file are
// initialised in the order they are written. Moving it above DEVICE_ID would read a string not yet
// constructed.
const QString DEVICE_HEADER = QStringLiteral("device: ") + DEVICE_ID;
const QString BEARER_HEADER = QStringLiteral("Authorization: Bearer ") + TOKEN;
const QString JSON_TYPE = QStringLiteral("Content-Type: application/json");

const std::vector<RequestCase> &request_cases()
{
    // clang-format off
    static const std::vector<RequestCase> cases = {
        {"post_guest", false, [] { return api::post_guest(); },
         "POST", "/users/guest", "{}",
         {PLATFORM_HEADER, DEVICE_HEADER, JSON_TYPE}, {"Authorization"}},
        {"post_guest ignores a token", true, [] { return api::post_guest(); },
         "POST", "/users/guest", "{}",
         {PLATFORM_HEADER, DEVICE_HEADER}, {"Authorization"}},
        {"post_login_email", false,
         [] { return api::post_login_email(QStringLiteral("小明@例子.cn"), "1\"2\\"); },
         "POST", "/users/login/email",
         "{\"code\":\"1\\\"2\\\\\",\"email\":\"\\u5c0f\\u660e@\\u4f8b\\u5b50.cn\","
         "\"code_type\":\"login\"}",
         {PLATFORM_HEADER, DEVICE_HEADER, JSON_TYPE}, {"Authorization"}},
        {"post_send_verify_code for login", true,
         [] { return api::post_send_verify_code("a@b.cn"); },
         "POST", "/code/sendVerifyCode", R"({"email":"a@b.cn","code_type":"login"})",
         {PLATFORM_HEADER, DEVICE_HEADER, JSON_TYPE}, {"Authorization"}},
        {"post_send_verify_code for binding", true,
         [] { return api::post_send_verify_code("a@b.cn", "bound"); },
         "POST", "/code/sendVerifyCode", R"({"email":"a@b.cn","code_type":"bound"})",
         {PLATFORM_HEADER, DEVICE_HEADER, BEARER_HEADER, JSON_TYPE}, {}},
        {"get_me", true, [] { return api::get_me(); },
         "GET", "/users/me", "",
         {JSON_TYPE, BEARER_HEADER}, {"platform", "device"}},
        {"get_me without a token", false, [] { return api::get_me(); },
         "GET", "/users/me", "",
         {JSON_TYPE}, {"Authorization", "platform", "device"}},
        {"patch_claim_vip", true, [] { return api::patch_claim_vip(); },
         "PATCH", "/users/claimVip", "",
         {JSON_TYPE, BEARER_HEADER}, {"platform", "device"}},
        {"get_nodes", true, [] { return api::get_nodes(); },
         "GET", "/nodes/", "",
         {PLATFORM_HEADER, DEVICE_HEADER, BEARER_HEADER}, {"Content-Type"}},
        {"get_nodes without a token", false, [] { return api::get_nodes(); },
         "GET", "/nodes/", "",
         {PLATFORM_HEADER, DEVICE_HEADER}, {"Authorization"}},
        {"get_products", true, [] { return api::get_products(); },
         "GET", "/product/", "",
         {}, {"platform", "device", "Authorization", "Content-Type"}},
        {"post_pay", true,
         [] { return api::post_pay("30", QStringLiteral("月卡 🚀"), "alipay"); },
         "POST", "/pays/",
         "{\"money\":\"30\",\"label\":\"\\u6708\\u5361 \\ud83d\\ude80\",\"pay_type\":\"alipay\"}",
         {JSON_TYPE, BEARER_HEADER}, {"platform", "device"}},
        {"get_pay_query", true,
         [] { return api::get_pay_query(QStringLiteral("T 1&2/中~-._+=#?")); },
         "GET", "/pays/query?trade_no=T%201%262/%E4%B8%AD~-._%2B%3D%23%3F", "",
         {BEARER_HEADER}, {"platform", "device", "Content-Type"}},
        {"post_bind_email", true, [] { return api::post_bind_email("a@b.cn", "654321"); },
         "POST", "/bound/email", R"({"code":"654321","email":"a@b.cn","code_type":"bound"})",
         {PLATFORM_HEADER, DEVICE_HEADER, BEARER_HEADER, JSON_TYPE}, {}},
        {"post_lift_device", true, [] { return api::post_lift_device("Desktop_FFFFFFFFFFFF"); },
         "POST", "/bound/lift", R"({"device":"Desktop_FFFFFFFFFFFF"})",
         {PLATFORM_HEADER, DEVICE_HEADER, BEARER_HEADER, JSON_TYPE}, {}},
    };
    // clang-format on
    return cases;
}

// Gives the compact JSON text, without spaces, so that a result can be compared with a literal and
// a mismatch prints readably.
QByteArray dump(const Json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// Fails the running test unless `result` is an ApiError with `code` (and, when given, the
// message).
#define VERIFY_ERROR(result, expected_code, expected_message)                                      \
    do {                                                                                           \
        const ApiResult &r_ = (result);                                                            \
        QVERIFY2(!is_success(r_), "expected an ApiError");                                         \
        QCOMPARE(std::get<ApiError>(r_).code, expected_code);                                      \
        if (const std::optional<QString> m_ = (expected_message))                                  \
            QCOMPARE(std::get<ApiError>(r_).message, *m_);                                         \
    } while (false)

// A usable node record; `url` and `tag` replace its own when given.
Json node_record(int id, const std::string &url = {}, const std::string &tag = "JP")
{
    return {{"id", id},
            {"url", url.empty() ? "vless://u@n" + std::to_string(id) + ".example:443" : url},
            {"tag", tag}};
}

Json node_records(int first, int count)
{
    // Starting from an explicit array keeps a count of 0 an empty list instead of a JSON null.
    Json nodes = Json::array();
    for (int id = first; id < first + count; ++id)
        nodes.push_back(node_record(id));
    return nodes;
}

// Takes head by value, so the caller's list is unchanged and can be used again in another row.
Json joined(Json head, const Json &tail)
{
    // Items are appended one by one; pushing tail itself would nest it as a single element.
    for (const Json &item : tail)
        head.push_back(item);
    return head;
}

// Gives a port on which a connection should be refused. Port 0 lets the system choose a free one,
// and the listener closes when probe goes out of scope on return.
int closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The Qt Test framework runs the private slots below. Test slots share one server and one
// configured client, so a test that changes the client's set-up has to put it back.
class TestApiClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        // The certificates come first: the server needs their files to start, and the client needs
        // the CA file to accept that server.
        _certs = std::make_unique<TestCertificates>();
        _server = std::make_unique<HttpsTestServer>(_certs->server_cert_file(),
                                                    _certs->server_key_file());
        qputenv("TARVELO_CA_FILE", _certs->ca_file().toLocal8Bit());
        // The trailing slashes check the URL joining of every call.
        qputenv("TARVELO_BASE_URL", (_server->base_url() + "//").toUtf8());
        // Must be the key used by openssl_cli::encrypt_payload in the node list tests, or their
        // payloads would not decrypt.
        qputenv("TARVELO_PAYLOAD_KEY", KEY_HEX);
        api::init(DEVICE_ID);
    }

    // Qt Test runs this before each data row as well as before each plain test. Request counts
    // therefore start at zero, and a token set by one row cannot reach the next.
    void init()
    {
        _server->clear_routes();
        _server->clear_requests();
        api::clear_token();
    }

    void sends_exact_requests_data()
    {
        // Rows carry an index into request_cases() in place of the case itself, which holds a
        // callable and standard strings.
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < request_cases().size(); ++i)
            QTest::newRow(request_cases()[i].name) << static_cast<int>(i);
    }

    void sends_exact_requests()
    {
        QFETCH(int, index);
        const RequestCase &expected = request_cases()[static_cast<std::size_t>(index)];
        // The route is registered without the query: /pays/query?trade_no=... becomes /pays/query.
        // Without a question mark, find gives npos and substr keeps the whole target.
        const std::string path = expected.target.substr(0, expected.target.find('?'));
        // An answer with a code and no data is a success for all the calls in the table, so a
        // single canned reply serves every row.
        _server->reply(expected.method, path, 200, R"({"code":200})");
        if (expected.with_token)
            api::set_token(TOKEN);

        QVERIFY(is_success(expected.call()));

        const std::vector<RecordedRequest> requests = _server->requests();
        // Exactly one request: a retry or an extra lookup by the client would fail here.
        QCOMPARE(requests.size(), std::size_t(1));
        const RecordedRequest &request = requests.front();
        QCOMPARE(request.method, expected.method);
        QCOMPARE(request.target, expected.target);
        QCOMPARE(QByteArray::fromStdString(request.body), expected.body);
        // Checked apart from the lists below, since a header sent twice would still be found by
        // has_header.
        QVERIFY(request.headers.count("Content-Type") <= 1);
        for (const QString &header : expected.present) {
            // Splits at the first colon and skips the space after it. For "Authorization: Bearer
            // tok-123" the colon is at 13, so the value starts at 15.
            const int colon = header.indexOf(QLatin1Char(':'));
            const std::string name = header.left(colon).toStdString();
            QVERIFY2(request.has_header(name), qPrintable(header));
            QCOMPARE(QString::fromStdString(request.header(name)), header.mid(colon + 2));
        }
        for (const QString &name : expected.absent)
            QVERIFY2(!request.has_header(name.toStdString()), qPrintable(name));
    }

    void sends_an_empty_device_header()
    {
        // The fixture server drops empty header values while parsing, so read the raw head.
        RawHttpsCapture capture(_certs->server_cert_file(), _certs->server_key_file());
        const EnvOverride base("TARVELO_BASE_URL", capture.base_url().toUtf8());
        // A null device id must still produce a device header, with an empty value.
        api::init(QString());
        const ApiResult result = api::post_guest();
        // Restored before the first check, because a failing QVERIFY returns from the test at once
        // and the tests after it would run with the empty device id.
        api::init(DEVICE_ID);
        QVERIFY(is_success(result));
        const QByteArray head = capture.heads();
        QVERIFY2(head.startsWith("POST /users/guest HTTP/1.1\r\n"), head.constData());
        // Matching from line end to line end proves that the header is there with nothing after
        // the colon and space, not merely that the name occurs.
        QVERIFY2(head.contains("\r\ndevice: \r\n"), head.constData());
        QVERIFY2(head.contains("\r\nplatform: desktop\r\n"), head.constData());
    }

    void builds_urls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("base with slash") << "https://h.example/"
                                         << "/nodes/"
                                         << "https://h.example/nodes/";
        // The slashes ending the base are dropped and a missing leading one is added to the path,
        // so exactly one joins them. The slash that ends the path stays, as /nodes/ and /product/
        // depend on it.
        QTest::newRow("base with slashes, path without") << "https://h.example/api///"
                                                         << "nodes/"
                                                         << "https://h.example/api/nodes/";
        QTest::newRow("plain") << "https://h.example:8443"
                               << "/users/me"
                               << "https://h.example:8443/users/me";
    }

    void builds_urls()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, url);
        const EnvOverride guard("TARVELO_BASE_URL", base.toUtf8());
        QCOMPARE(api::_build_url(path), url);
    }

    // The rows spell out how an answer becomes a result. A positive integer code in the body
    // outranks the HTTP status; a code that is absent, zero or negative leaves the decision to the
    // status. A refusal carries msg, or the call's own fallback text when msg is missing. A body
    // that does not have the expected shape is an error with the HTTP status as its code and the
    // body itself as the message.
    void applies_result_rules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("expected"); // the data as JSON, or the message
        const QByteArray json = "application/json";
        // The filler is 1 << 20 bytes, or 1,048,576, and the row expects the entire page back as
        // the message, uncut.
        const QByteArray html_page =
            "<html><body>" + QByteArray(1 << 20, 'x') + "<h1>502 Bad Gateway</h1></body></html>";
        QTest::newRow("HTTP 200, body code 401")
            << 200 << json << QStringLiteral(R"({"code":401,"msg":"登录已过期"})").toUtf8() << false
            << 401 << QStringLiteral("登录已过期").toUtf8();
        // The body's 200 wins over HTTP 500, so this is a success with code 200.
        QTest::newRow("HTTP 500, body code 200")
            << 500 << json << QByteArray(R"({"code":200,"data":{"uuid":"u-1"}})") << true << 200
            << QByteArray(R"({"uuid":"u-1"})");
        QTest::newRow("HTTP 404 with msg")
            << 404 << json << QStringLiteral(R"({"msg":"用户不存在"})").toUtf8() << false << 404
            << QStringLiteral("用户不存在").toUtf8();
        QTest::newRow("HTTP 404 without msg")
            << 404 << json << QByteArray(R"({"detail":1})") << false << 404
            << QStringLiteral("获取用户信息失败").toUtf8();
        QTest::newRow("code 0 counts as absent")
            << 403 << json << QByteArray(R"({"code":0,"msg":"no"})") << false << 403
            << QByteArray("no");
        // With -1 set aside, HTTP 200 decides and the data is delivered.
        QTest::newRow("negative code counts as absent")
            << 200 << json << QByteArray(R"({"code":-1,"data":{"a":1}})") << true << 200
            << QByteArray(R"({"a":1})");
        // A missing data member reads as an empty object, so callers get an object in either case.
        QTest::newRow("data absent")
            << 200 << json << QByteArray(R"({"code":200})") << true << 200 << QByteArray("{}");
        QTest::newRow("HTTP 400 is an answer too")
            << 400 << json << QByteArray(R"({"code":400,"msg":"bad"})") << false << 400
            << QByteArray("bad");
        QTest::newRow("HTML 502 page, about 1 MB")
            << 502 << QByteArray("text/html") << html_page << false << 502 << html_page;
        // The byte e9 is é in ISO-8859-1 but not valid UTF-8 here, so the expected text comes out
        // only if the declared charset is applied before the JSON is parsed.
        QTest::newRow("declared charset")
            << 418 << QByteArray("application/json; charset=ISO-8859-1")
            << QByteArray("{\"msg\":\"caf\xe9\"}") << false << 418
            << QStringLiteral("café").toUtf8();
        // An ApiError may carry code 200 with an empty message. Success has to be told by the kind
        // of result, not by the code.
        QTest::newRow("empty body") << 200 << json << QByteArray() << false << 200 << QByteArray();
        QTest::newRow("JSON array")
            << 200 << json << QByteArray("[1,2]") << false << 200 << QByteArray("[1,2]");
        QTest::newRow("code as text") << 200 << json << QByteArray(R"({"code":"200"})") << false
                                      << 200 << QByteArray(R"({"code":"200"})");
        // For this call data must be an object; a list makes the whole answer unusable even though
        // its code says 200.
        QTest::newRow("data of the wrong type")
            << 200 << json << QByteArray(R"({"code":200,"data":[1]})") << false << 200
            << QByteArray(R"({"code":200,"data":[1]})");
    }

    void applies_result_rules()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, content_type);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(int, code);
        QFETCH(QByteArray, expected);
        _server->reply("GET", "/users/me", status, body.toStdString(), content_type.toStdString());

        const ApiResult result = api::get_me();
        if (success) {
            QVERIFY(is_success(result));
            // Compares JSON text, so a success with the wrong data is caught and not just a wrong
            // verdict.
            QCOMPARE(dump(std::get<ApiSuccess>(result).data), expected);
        } else {
            VERIFY_ERROR(result, code, std::optional<QString>(QString::fromUtf8(expected)));
        }
    }

    // These rows go straight to parse_response, which lets them pair a body with a status freely,
    // including the -1 that stands for a failed transfer.
    void reads_unusual_envelopes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code"); // 200: ApiSuccess expected
        QTest::addColumn<QString>("message");
        const QString fallback = QStringLiteral("获取用户信息失败");
        // 200.0 has no fractional part and is taken as 200, which overrides HTTP 500.
        QTest::newRow("integral float code") << QByteArray(R"({"code":200.0})") << 500 << 200 << "";
        // A fraction is no code at all. It is not rounded or treated as absent, which under HTTP
        // 200 would have made this a success; the raw body becomes the message.
        QTest::newRow("fractional code")
            << QByteArray(R"({"code":401.5})") << 200 << 200 << R"({"code":401.5})";
        // 4294967296 is 2 to the 32nd. Cut down to 32 bits it would be 0, count as absent and turn
        // this answer into a success, so the range has to be checked before narrowing.
        QTest::newRow("code too large")
            << QByteArray(R"({"code":4294967296})") << 200 << 200 << R"({"code":4294967296})";
        // The lowest 64-bit integer must be recognised as negative without overflow. It then
        // counts as absent, so HTTP 409 supplies the code and the fallback supplies the text.
        QTest::newRow("very negative code")
            << QByteArray(R"({"code":-9223372036854775808})") << 409 << 409 << fallback;
        // Null is treated as absent, unlike the boolean in the next row, which makes the answer
        // malformed.
        QTest::newRow("null code") << QByteArray(R"({"code":null,"msg":"m"})") << 404 << 404 << "m";
        QTest::newRow("boolean code")
            << QByteArray(R"({"code":true})") << 200 << 200 << R"({"code":true})";
        // An empty msg would leave the user with a blank error, so it gives way to the fallback as
        // a missing one does.
        QTest::newRow("empty msg")
            << QByteArray(R"({"code":451,"msg":""})") << 200 << 451 << fallback;
        // A msg of another type is not discarded; its JSON text becomes the message.
        QTest::newRow("msg not a text")
            << QByteArray(R"({"code":451,"msg":{"zh":"x"}})") << 200 << 451 << R"({"zh":"x"})";
        // The body cannot be parsed, so it is shown as text. The expected value passes through
        // fromUtf8 as well, which puts a replacement character where the bad byte was.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"msg\":\"\xff\"}") << 403 << 403
                                       << QString::fromUtf8("{\"msg\":\"\xff\"}");
        // Status -1 means that no answer was received; the body then holds the transport's
        // description, which becomes the message unchanged.
        QTest::newRow("transport failure")
            << QByteArray("Connection refused") << -1 << -1 << "Connection refused";
    }

    void reads_unusual_envelopes()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, message);
        const ApiResult result = api::parse_response(body, status, api::Payload::DataObject,
                                                     QStringLiteral("获取用户信息失败"));
        // An empty message is what marks a success row. Several rows expect an ApiError whose code
        // is 200, so the code alone cannot tell the two apart.
        if (code == 200 && message.isEmpty()) {
            QVERIFY(is_success(result));
            return;
        }
        VERIFY_ERROR(result, code, std::optional<QString>(message));
    }

    void does_not_follow_redirects()
    {
        _server->route("GET", "/users/me", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("/users/elsewhere", 302);
            res.set_content("Found", "text/plain");
        });
        // The redirect's target would answer successfully, so a client that followed it would
        // return a success and leave two recorded requests instead of one.
        _server->reply("GET", "/users/elsewhere", 200, R"({"code":200,"data":{}})");
        VERIFY_ERROR(api::get_me(), 302, std::optional<QString>(QStringLiteral("Found")));
        QCOMPARE(_server->requests().size(), std::size_t(1));
    }

    void reads_node_lists_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");            // 200: ApiSuccess expected
        QTest::addColumn<QByteArray>("expected"); // nodes as JSON, or part of the message
        const QByteArray nodes =
            "[{\"id\":1,\"url\":\"vless:\x2f/u@jp.example:443?security=tls#东京\",\"tag\":\"JP\"},"
            "{\"id\":2,\"url\":\"vless:\x2f/u@hk.example:443#HK\",\"tag\":\"HK\"}]";
        // Inserts the text without JSON escaping, which works because the payloads passed in
        // contain no quotes or backslashes.
        const auto answer = [](const QByteArray &data) {
            return "{\"code\":200,\"data\":\"" + data + "\"}";
        };
        // The expected list is parsed and dumped again so that its key order and spacing match
        // what dump() gives for the result.
        QTest::newRow("encrypted list")
            << 200 << answer(openssl_cli::encrypt_payload(nodes, KEY_HEX, IV_HEX)) << 200
            << QByteArray::fromStdString(Json::parse(nodes.toStdString()).dump());
        // Absent, empty and null data all mean a service with no nodes: a successful empty list,
        // with nothing to decrypt.
        QTest::newRow("data absent")
            << 200 << QByteArray(R"({"code":200})") << 200 << QByteArray("[]");
        QTest::newRow("data empty") << 200 << answer("") << 200 << QByteArray("[]");
        QTest::newRow("data null")
            << 200 << QByteArray(R"({"code":200,"data":null})") << 200 << QByteArray("[]");
        QTest::newRow("service refuses")
            << 200 << QStringLiteral(R"({"code":410,"msg":"登录已失效"})").toUtf8() << 410
            << QStringLiteral("登录已失效").toUtf8();
        QTest::newRow("refusal without msg")
            << 403 << QByteArray("{}") << 403 << QStringLiteral("获取节点失败").toUtf8();
        // From here on the envelope says 200 but the payload is unusable. The error keeps the HTTP
        // status as its code, and a fragment of the message shows which step refused: decoding,
        // decryption, parsing or the shape of the list.
        QTest::newRow("not Base64") << 200 << answer("@@@@") << 200 << QByteArray("IV");
        QTest::newRow("wrong key")
            << 200 << answer(openssl_cli::encrypt_payload(nodes, OTHER_KEY_HEX, IV_HEX)) << 200
            << QByteArray("padding");
        QTest::newRow("not JSON after decryption")
            << 200 << answer(openssl_cli::encrypt_payload("vless:\x2f/a", KEY_HEX, IV_HEX)) << 200
            << QByteArray("parse error");
        QTest::newRow("not a list after decryption")
            << 200 << answer(openssl_cli::encrypt_payload(R"({"id":1})", KEY_HEX, IV_HEX)) << 200
            << QByteArray("not a JSON array");
        // The outer list and its object make two levels, and the 64 brackets bring the depth to
        // 66. The envelope itself is shallow, so the limit must also be applied to the decrypted
        // text.
        QTest::newRow("payload nesting deeper than 64")
            << 200
            << answer(openssl_cli::encrypt_payload(R"([{"id":1,"x":)" + QByteArray(64, '[') +
                                                       QByteArray(64, ']') + "}]",
                                                   KEY_HEX, IV_HEX))
            << 200 << QByteArray("nesting deeper than 64");
        QTest::newRow("data not a text") << 200 << QByteArray(R"({"code":200,"data":[{"id":1}]})")
                                         << 200 << QByteArray("not a text");
        // Unlike get_me, this call does not show the page to the user: the message names the parse
        // error, and the test checks that no html tag is in it.
        QTest::newRow("HTML 502 page")
            << 502 << QByteArray("<html>Bad Gateway</html>") << 502 << QByteArray("parse error");
    }

    void reads_node_lists()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QByteArray, expected);
        _server->reply("GET", "/nodes/", status, body.toStdString());
        const ApiResult result = api::get_nodes();
        // The outcome picks the check, since code 200 occurs with both kinds of result. A success
        // where an error was expected still fails, because its JSON does not equal the message
        // fragment.
        if (is_success(result)) {
            QCOMPARE(dump(std::get<ApiSuccess>(result).data), expected);
            return;
        }
        const ApiError &error = std::get<ApiError>(result);
        QCOMPARE(error.code, code);
        QVERIFY2(error.message.contains(QString::fromUtf8(expected)), qPrintable(error.message));
        QVERIFY(!error.message.contains(QLatin1String("<html>")));
    }

    // Any answer nesting deeper than 64 levels is malformed: the client copies and compares
    // what it is given, and a deeper value would exhaust the stack.
    void refuses_answers_nesting_deeper_than_64_data()
    {
        QTest::addColumn<int>("depth"); // of the plans' list; the envelope adds one level
        QTest::addColumn<bool>("taken");
        // A list 63 deep inside the envelope object makes 64 levels, the deepest answer accepted;
        // a list of 64 makes 65 and is refused.
        QTest::newRow("64 with the envelope") << 63 << true;
        QTest::newRow("65 with the envelope") << 64 << false;
        QTest::newRow("100,001 with the envelope") << 100000 << false;
    }

    void refuses_answers_nesting_deeper_than_64()
    {
        QFETCH(int, depth);
        QFETCH(bool, taken);
        // Only nested brackets, so depth is the one thing that varies. The product call is used
        // because its data may be a list.
        const QByteArray data = QByteArray(depth, '[') + QByteArray(depth, ']');
        _server->reply("GET", "/product/", 200,
                       (R"({"code":200,"data":)" + data + "}").toStdString());
        const ApiResult result = api::get_products();
        QCOMPARE(is_success(result), taken);
        if (!taken)
            QCOMPARE(std::get<ApiError>(result).code, 200);
    }

    // A list is cut to its first 2,000 usable records before the window ever sees it, and what
    // was dropped is said once.
    void bounds_node_lists_data()
    {
        QTest::addColumn<Json>("sent");
        QTest::addColumn<Json>("kept");
        QTest::addColumn<QString>("logged"); // empty: nothing dropped, nothing logged
        const std::string url_4096 = "vless://u@h:443#" + std::string(4096 - 16, 'a');
        // Sixteen characters but 48 bytes in UTF-8, which shows that the tag limit counts
        // characters while the url limit counts bytes.
        const std::string tag_16 = "东京东京东京东京东京东京东京东京";
        const Json at_the_limits =
            Json::array({node_record(1, url_4096), node_record(2, {}, tag_16),
                         node_record(3, {}, "0123456789abcdef")});
        // Each record breaks one limit by the smallest step: a byte more in the url, or one
        // character more in the tag, in Chinese and in ASCII.
        const Json over_the_limits =
            Json::array({node_record(4, url_4096 + "a"), node_record(5, {}, tag_16 + "东"),
                         node_record(6, {}, "0123456789abcdefg")});

        QTest::newRow("2,000 nodes") << node_records(1, 2000) << node_records(1, 2000) << "";
        // Nodes past the limit are counted apart from unusable ones: 2,001 sent gives 0 unusable
        // and 1 beyond.
        QTest::newRow("2,001 nodes") << node_records(1, 2001) << node_records(1, 2000)
                                     << "kept 2000 nodes; dropped 0 unusable (a url over 4096 "
                                        "bytes or a tag over 16 characters) and 1 beyond the first "
                                        "2000";
        QTest::newRow("10,000 nodes") << node_records(1, 10000) << node_records(1, 2000)
                                      << "kept 2000 nodes; dropped 0 unusable (a url over 4096 "
                                         "bytes or a tag over 16 characters) and 8000 beyond the "
                                         "first 2000";
        QTest::newRow("url and tag at their limits") << at_the_limits << at_the_limits << "";
        // The unusable records come first, so the kept ones have to be found behind them. The last
        // row relies on this too: three bad records ahead of 2,000 good ones must still yield
        // 2,000, which cutting the list before filtering would not.
        QTest::newRow("url and tag over their limits")
            << joined(over_the_limits, at_the_limits) << at_the_limits
            << "kept 3 nodes; dropped 3 unusable (a url over 4096 bytes or a tag over 16 "
               "characters) and 0 beyond the first 2000";
        // Dropped records leave their places to the next usable ones.
        QTest::newRow("unusable ones among 2,003")
            << joined(over_the_limits, node_records(7, 2000)) << node_records(7, 2000)
            << "kept 2000 nodes; dropped 3 unusable (a url over 4096 bytes or a tag over 16 "
               "characters) and 0 beyond the first 2000";
    }

    void bounds_node_lists()
    {
        QFETCH(Json, sent);
        QFETCH(Json, kept);
        QFETCH(QString, logged);
        const QByteArray payload =
            openssl_cli::encrypt_payload(QByteArray::fromStdString(sent.dump()), KEY_HEX, IV_HEX);
        _server->reply("GET", "/nodes/", 200,
                       "{\"code\":200,\"data\":\"" + payload.toStdString() + "\"}");
        // Has to be announced before the call. Besides silencing the warning, it makes the test
        // fail if exactly this text is not logged.
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable("The service's node list: " + logged));
        const ApiResult result = api::get_nodes();
        // Stops with the client's own message; std::get on the wrong alternative would throw and
        // hide the reason.
        if (const auto *error = std::get_if<ApiError>(&result))
            QFAIL(qPrintable(error->message));
        QCOMPARE(std::get<ApiSuccess>(result).data, kept);
    }

    void reports_transport_failures_data()
    {
        QTest::addColumn<int>("call");
        QTest::newRow("get_me") << 0;
        QTest::newRow("get_nodes") << 1;
        QTest::newRow("post_guest") << 2;
    }

    void reports_transport_failures()
    {
        QFETCH(int, call);
        // The order must match the numbers in the data function: 0 is get_me, 1 is get_nodes and 2
        // is post_guest.
        const std::function<ApiResult()> calls[] = {api::get_me, api::get_nodes, api::post_guest};
        // A failed check returns from the lambda and not from the test, so the remaining causes
        // are still tried; the label says which one failed.
        const auto check = [&](const char *what) {
            const ApiResult result = calls[call]();
            QVERIFY2(!is_success(result), what);
            QCOMPARE(std::get<ApiError>(result).code, -1);
            QVERIFY2(!std::get<ApiError>(result).message.isEmpty(), what);
        };
        {
            // The blocks confine the overrides, so that one cause of failure is in effect at a
            // time.
            const EnvOverride base("TARVELO_BASE_URL", QByteArray("https://127.0.0.1:") +
                                                           QByteArray::number(closed_port()));
            check("unreachable");
        }
        {
            // The port is the live server's, so the failure comes from the scheme and not from a
            // missing listener.
            const EnvOverride base("TARVELO_BASE_URL",
                                   _server->base_url().replace("https", "http").toUtf8());
            check("plain HTTP");
        }
        {
            const EnvOverride base("TARVELO_BASE_URL", QByteArray("not an address"));
            check("malformed address");
        }
        {
            // A CA file that cannot be read has to fail the call and not be passed over.
            const EnvOverride ca("TARVELO_CA_FILE", QByteArray("/nonexistent/ca.pem"));
            check("unreadable CA file");
        }
        {
            // Without the test CA the otherwise valid server must be rejected, which shows that
            // the successes elsewhere depend on certificate checking.
            const EnvOverride ca("TARVELO_CA_FILE", QByteArray());
            check("server certificate not trusted without the test CA");
        }
        HttpsTestServer untrusted(_certs->untrusted_cert_file(), _certs->untrusted_key_file());
        untrusted.reply("GET", "/users/me", 200, R"({"code":200})");
        {
            const EnvOverride base("TARVELO_BASE_URL", untrusted.base_url().toUtf8());
            check("self-signed certificate");
        }
        // Neither server may have recorded a request: the calls have to fail before the headers,
        // and with them a token, are sent.
        QVERIFY(untrusted.requests().empty());
        QVERIFY(_server->requests().empty());
    }

    void reports_a_connection_dropped_mid_answer()
    {
        // The answer announces 100,000 bytes, sends the start of a JSON object and then returns
        // false to break off. Part of a success must not be taken for one.
        _server->route("GET", "/users/me", [](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(
                100000, "application/json", [](std::size_t, std::size_t, httplib::DataSink &sink) {
                    const std::string start = "{\"code\":200,\"data\":{\"uuid\":\"";
                    sink.write(start.data(), start.size());
                    return false;
                });
        });
        VERIFY_ERROR(api::get_me(), -1, std::optional<QString>());
        // The call is not repeated after the break.
        QCOMPARE(_server->requests().size(), std::size_t(1));
    }

    void gives_up_on_a_slow_service()
    {
        AnswerGate gate(*_server);
        _server->route("GET", "/slow", gate.hold(200, R"({"code":200})"));
        // The limit of 300 ms is given directly to the transport, so the test need not sit through
        // the normal one.
        const api::HttpReply reply = api::HttpTransport(300).get(_server->base_url() + "/slow", {});
        // Releases the held handler before the checks, as a failing check would leave the function
        // early.
        gate.open();
        QCOMPARE(reply.status, -1);
        QVERIFY2(reply.body.contains("did not answer"), reply.body.constData());
        // What every service call is given unless a test shortens it.
        QCOMPARE(api::timeout_ms(), 15000);
    }

    // The limit is on silence: an answer that keeps arriving, however slowly, is waited for,
    // and one that stops is given up once it has been silent for the limit.
    // Silence is limited on its own: an answer that keeps arriving, however slowly, is waited
    // for, and one that stops is given up once it has been silent for the limit. The whole call
    // has a limit of its own, so that a trickle cannot hold it for ever.
    void limits_silence_and_the_whole_call_data()
    {
        // The silence limit is fixed at 500 ms in the test. In the trickle rows the gaps of 250 ms
        // stay below it, and six of them add up to 1.5 s, which passes or breaks the limit on the
        // whole call.
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("pause_ms");
        QTest::addColumn<int>("call_limit_ms");
        QTest::addColumn<QString>("failure"); // empty when answered
        // Six pieces over 1.5 s against a silence limit of 0.5 s.
        QTest::newRow("trickle") << 6 << 250 << api::CALL_LIMIT_MS << "";
        // Two pieces, then nothing for longer than the limit.
        QTest::newRow("stall") << 2 << 2000 << api::CALL_LIMIT_MS << "did not answer within 0.5 s";
        // The same trickle, past a whole-call limit of 1 s.
        QTest::newRow("trickle past the call limit")
            << 6 << 250 << 1000 << "did not finish its answer within 1 s";
    }

    void limits_silence_and_the_whole_call()
    {
        QFETCH(int, pieces);
        QFETCH(int, pause_ms);
        QFETCH(int, call_limit_ms);
        QFETCH(QString, failure);
        // The content provider runs on a server thread after the handler has returned, so the
        // lambdas copy what they need, and this plain pointer in place of the test object.
        HttpsTestServer *server = _server.get();
        _server->route("GET", "/trickle", [=](const httplib::Request &, httplib::Response &res) {
            // Not a type the server compresses: that would hold the pieces back.
            res.set_chunked_content_provider(
                "application/octet-stream", [=](std::size_t, httplib::DataSink &sink) {
                    // Checking stopping() keeps a long answer from holding up the server's
                    // shutdown.
                    for (int i = 0; i < pieces && !server->stopping(); ++i) {
                        // A failed write means that the client has gone, as it does once it gives
                        // up, so the remaining pieces are pointless.
                        if (!sink.write("x", 1))
                            return false;
                        // The pause follows each piece, so in the stall row the client already
                        // waits 2 s after the first one, four times the silence limit.
                        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                    }
                    sink.done();
                    return true;
                });
        });
        const api::HttpReply reply =
            api::HttpTransport(500, call_limit_ms).get(_server->base_url() + "/trickle", {});
        if (failure.isEmpty()) {
            // Written as a QVERIFY2 so that a failure prints the body, which then holds the
            // transport's reason.
            QVERIFY2(reply.status == 200, reply.body.constData());
            QCOMPARE(reply.body, QByteArray(pieces, 'x'));
        } else {
            QCOMPARE(reply.status, -1);
            QVERIFY2(reply.body.contains(failure.toUtf8()), reply.body.constData());
        }
    }

    // An answer past MAX_ANSWER_BYTES is not read: the call fails as a transfer that did not
    // complete, whether the answer says its length or not.
    void refuses_an_oversized_answer_data()
    {
        QTest::addColumn<qint64>("size");
        // Whether the server states the length up front. A stated length can be refused from the
        // headers, whereas a chunked answer has to be counted as it arrives.
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("read");
        // The limit itself is still allowed; one byte more is not.
        QTest::newRow("at the limit") << api::MAX_ANSWER_BYTES << true << true;
        QTest::newRow("one byte more, announced") << api::MAX_ANSWER_BYTES + 1 << true << false;
        QTest::newRow("one byte more, chunked") << api::MAX_ANSWER_BYTES + 1 << false << false;
        QTest::newRow("far more, chunked") << api::MAX_ANSWER_BYTES * 4 << false << false;
    }

    void refuses_an_oversized_answer()
    {
        QFETCH(qint64, size);
        QFETCH(bool, announced);
        QFETCH(bool, read);
        // The node list's answer, far too long: a JSON object that only ends with its last byte.
        const std::string head = "{\"code\":200,\"data\":\"";
        const std::string tail = "\"}";
        // Works out the bytes of the answer from their position, so pieces of whatever size join
        // up without the answer being held in memory. Positions 0 to 19 come from head, the last
        // two from tail and the rest are the letter A. It captures by value because it runs after
        // the handler has returned.
        const auto fill = [=](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            std::string piece(length, 'A');
            for (std::size_t i = 0; i < length; ++i) {
                const std::size_t at = offset + i;
                if (at < head.size())
                    piece[i] = head[at];
                else if (at >= std::size_t(size) - tail.size())
                    piece[i] = tail[at - (std::size_t(size) - tail.size())];
            }
            return sink.write(piece.data(), piece.size());
        };
        HttpsTestServer *server = _server.get();
        _server->route("GET", "/nodes/", [=](const httplib::Request &, httplib::Response &res) {
            // Pieces of 1 MiB keep the server's memory use small and let it notice early that the
            // client has stopped reading.
            constexpr std::size_t PIECE = 1 << 20;
            if (announced) {
                res.set_content_provider(
                    std::size_t(size), "application/octet-stream",
                    [=](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                        // The provider is called again with a new offset until the announced
                        // length has been sent, so writing less than asked is fine.
                        return fill(offset, std::min(length, PIECE), sink);
                    });
                return;
            }
            res.set_chunked_content_provider(
                "application/octet-stream", [=](std::size_t offset, httplib::DataSink &sink) {
                    if (server->stopping())
                        return false;
                    // A chunked answer has no stated end, so done() must close it; otherwise the
                    // client would go on waiting.
                    if (offset >= std::size_t(size)) {
                        sink.done();
                        return true;
                    }
                    return fill(offset, std::min(PIECE, std::size_t(size) - offset), sink);
                });
        });
        const api::HttpReply reply =
            api::HttpTransport(api::TIMEOUT_MS).get(_server->base_url() + "/nodes/", {});
        if (read) {
            QCOMPARE(reply.status, 200);
            // The full length must arrive: accepting the answer but cutting it short would fail
            // here.
            QCOMPARE(qint64(reply.body.size()), size);
            return;
        }
        QCOMPARE(reply.status, -1);
        // Prints 200 bytes at most, as the body could be tens of megabytes if the refusal did not
        // work.
        QVERIFY2(reply.body.contains("larger than 32 MiB"), reply.body.left(200).constData());
        // The service client reports it as a failed transfer.
        VERIFY_ERROR(api::get_nodes(), -1, std::optional<QString>());
    }

    // A call cancelled from another thread ends at once, and later calls are not even sent.
    void cancelled_calls_end_at_once()
    {
        QTcpServer silent; // takes the connection and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString url = QString("https://127.0.0.1:%1/users/me").arg(silent.serverPort());
        // The scope is what ties the calls below to this object, since the transport is not handed
        // it. Declared after cancel, it ends first and does not outlive what it refers to.
        api::RequestCancel cancel;
        const api::CancelScope scope(cancel);
        std::thread canceller([&cancel] {
            // Gives the call time to connect and wait for the handshake, so the cancellation meets
            // a call in progress.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.cancel();
        });
        const api::HttpReply reply = api::HttpTransport(api::TIMEOUT_MS).get(url, {});
        // Joined before any check: a failing one returns from the function, and destroying a
        // thread that is still joinable ends the whole program.
        canceller.join();
        QCOMPARE(reply.status, -1);
        QVERIFY2(reply.body.contains("cancelled"), reply.body.constData());

        // The cancellation is still in force, so the second call goes to a server that works and
        // must fail without reaching it; the unchanged count proves that.
        const std::size_t before = _server->requests().size();
        const api::HttpReply later =
            api::HttpTransport(api::TIMEOUT_MS).get(_server->base_url() + "/users/me", {});
        QVERIFY2(later.body.contains("cancelled"), later.body.constData());
        QCOMPARE(_server->requests().size(), before);
    }

    void keeps_the_system_certificates()
    {
        const std::optional<QSslConfiguration> configuration =
            api::HttpTransport::ssl_configuration();
        QVERIFY(configuration);
        QCOMPARE(configuration->peerVerifyMode(), QSslSocket::VerifyPeer);
        const QList<QSslCertificate> cas = configuration->caCertificates();
        // The test's CA must be added to the system's list and not replace it, or public
        // certificates would no longer be accepted while a CA file is configured.
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QVERIFY(!system.isEmpty());
        for (const QSslCertificate &certificate : system)
            QVERIFY(cas.contains(certificate));
        QFile ca_file(_certs->ca_file());
        QVERIFY(ca_file.open(QIODevice::ReadOnly));
        QVERIFY(cas.contains(QSslCertificate(ca_file.readAll(), QSsl::Pem)));
    }

    void uses_the_system_proxy()
    {
        ConnectProxy proxy;
        // Set for this test alone, after initTestCase has removed the other proxy variables.
        const EnvOverride https_proxy("https_proxy",
                                      "http://127.0.0.1:" + QByteArray::number(proxy.port()));
        _server->reply("GET", "/product/", 200, R"({"code":200,"data":[{"id":7}]})");
        const ApiResult result = api::get_products();
        QVERIFY(is_success(result));
        QCOMPARE(dump(std::get<ApiSuccess>(result).data), QByteArray(R"([{"id":7}])"));
        const std::string server = _server->base_url().mid(8).toStdString();
        // A single tunnel to the test server, which shows that the successful answer came through
        // the proxy and not directly.
        QCOMPARE(proxy.targets(), std::vector<std::string>{server});
    }

    void serves_calls_from_several_threads()
    {
        _server->reply("GET", "/users/me", 200, R"({"code":200,"data":{"uuid":"u"}})");
        _server->reply("GET", "/nodes/", 200, R"({"code":200,"data":""})");
        constexpr int threads = 4;
        constexpr int calls_per_thread = 3;
        std::atomic<int> successes{0};
        std::vector<std::unique_ptr<QThread>> workers;
        for (int i = 0; i < threads; ++i) {
            // The index is copied because the loop goes on changing it, while successes is shared
            // by reference and is atomic for that reason.
            workers.emplace_back(QThread::create([&successes, i] {
                for (int k = 0; k < calls_per_thread; ++k) {
                    // Neighbouring threads start with different calls: thread 0 begins with the
                    // node list, thread 1 with the user. The two kinds of call therefore overlap.
                    const ApiResult result = (i + k) % 2 ? api::get_me() : api::get_nodes();
                    successes += is_success(result) ? 1 : 0;
                }
            }));
            workers.back()->start();
        }
        // Changes the token while the workers read it. The server's answers do not depend on the
        // token, so a failure would come from the client's handling of shared state. The last pass
        // sets the token, and init() clears it before the next test.
        for (int k = 0; k < 20; ++k)
            k % 2 ? api::set_token(TOKEN) : api::clear_token();
        // The workers use a local counter, so they must have finished before the function returns
        // and before the counts are compared.
        for (const auto &worker : workers)
            worker->wait();
        QCOMPARE(successes.load(), threads * calls_per_thread);
        // Four threads with three calls each give 12 requests: none lost and none repeated.
        QCOMPARE(_server->requests().size(), std::size_t(threads * calls_per_thread));
    }

    // Stops the server while the certificates still exist, without leaving it to the destruction
    // of the test object.
    void cleanupTestCase() { _server.reset(); }

private:
    // Declared before the server, so it is destroyed after it and the certificate files outlast
    // their user.
    std::unique_ptr<TestCertificates> _certs;
    std::unique_ptr<HttpsTestServer> _server;
};

// Runs with a QCoreApplication and no GUI, so the tests need no display. The include after it
// brings in the generated code that a Q_OBJECT class defined in a source file requires.
QTEST_GUILESS_MAIN(TestApiClient)
#include "test_api_client.moc"
