// Answers and kept files that nest 100,000 levels deep, met by the real application: a service
// that plays the hostile part over verified TLS, and files planted in the user's folder. Such
// JSON is malformed to the client; before, copying it exhausted the stack at every start.
#include "TestPaths.h"
#include "session/NodeStore.h"
#include "session/SessionManager.h"
#include "support/AnswerGate.h"
#include "support/ChildProcess.h"
#include "support/ScriptedAccountService.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr int WAIT_MS = 60000;
constexpr int DEPTH = 100000;
const QString TOKEN = QStringLiteral("tok-of-the-kept-login");
const std::string NESTED = std::string(DEPTH, '[') + std::string(DEPTH, ']');
const std::string GUEST_ANSWER =
    R"({"code":200,"msg":"ok","encrypted_token":"tok-of-a-new-guest"})";

Json member()
{
    return {{"uuid", "u-deep"}, {"vip_timer", "2099-12-31T00:00:00"}, {"already_free_vip", true}};
}

std::string envelope(const std::string &data)
{
    return R"({"code":200,"msg":"ok","data":)" + data + "}";
}

QString kept_folder()
{
    return testenv::home() + QStringLiteral("/.vizurozu");
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The kept file `name` with a record nesting 100,000 levels deep, for the kept login.
QByteArray deep_kept_file(const QString &name)
{
    const std::string record = R"({"id":1,"url":"vless://u@h:443","tag":"JP","x":)" + NESTED + "}";
    if (name == QLatin1String("session.json"))
        return QByteArray::fromStdString(R"({"token":")" + TOKEN.toStdString() +
                                         R"(","user_id":"u-deep","x":)" + NESTED + "}");
    const std::string head =
        R"({"format":1,"account":")" + NodeStore::account_key(TOKEN).toStdString() + "\",";
    if (name == QLatin1String(NodeStore::NODES_FILE_NAME))
        return QByteArray::fromStdString(head + R"("nodes":[)" + record + "]}");
    return QByteArray::fromStdString(head + R"("node":)" + record + "}");
}

} // namespace

class TestDeepNesting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { _service.reset(); }
    void a_deep_answer_is_malformed_data();
    void a_deep_answer_is_malformed();
    void a_deep_kept_file_is_ignored_data();
    void a_deep_kept_file_is_ignored();

private:
    // Starts the application; once `reached` holds (or it ended), ends it with SIGTERM and
    // checks that it was still running and ends in order.
    void run_until(ChildProcess &application, const std::function<bool()> &reached);

    std::unique_ptr<ScriptedAccountService> _service;
};

void TestDeepNesting::init()
{
    QDir(kept_folder()).removeRecursively();
    _service = std::make_unique<ScriptedAccountService>();
    _service->server().reply("POST", "/users/guest", 200, GUEST_ANSWER);
    _service->answer("GET", "/users/me", 200, member());
    _service->offer_products(Json::array());
}

void TestDeepNesting::run_until(ChildProcess &application, const std::function<bool()> &reached)
{
    QVERIFY(application.start());
    QVERIFY(QTest::qWaitFor([&] { return reached() || !application.running(); }, WAIT_MS));
    QVERIFY2(application.running(), "the application died");
    application.send_signal(SIGTERM);
    QVERIFY(application.wait_for_end(WAIT_MS));
    QCOMPARE(application.exit_status(), QProcess::NormalExit);
    QCOMPARE(application.exit_code(), 0);
}

void TestDeepNesting::a_deep_answer_is_malformed_data()
{
    QTest::addColumn<QString>("path");
    // The plans, fetched as the pages are built; the user, fetched right after the guest login,
    // whose answer the window waits for before it asks for the nodes.
    QTest::newRow("/product/") << "/product/";
    QTest::newRow("/users/me") << "/users/me";
}

void TestDeepNesting::a_deep_answer_is_malformed()
{
    QFETCH(QString, path);
    HttpsTestServer &server = _service->server();
    std::atomic<bool> deep_answered{false};
    AnswerGate plans_answered(server);
    server.route("GET", path.toStdString(),
                 [&deep_answered, &plans_answered,
                  body = envelope(path == QLatin1String("/product/")
                                      ? NESTED
                                      : R"({"uuid":"u","x":)" + NESTED + "}")](
                     const httplib::Request &, httplib::Response &response) {
                     response.status = 200;
                     response.set_content(body, "application/json");
                     deep_answered = true;
                     plans_answered.open();
                 });
    // The guest login waits for the plans' answer: once the nodes are asked for, the window has
    // long had it.
    if (path != QLatin1String("/product/"))
        plans_answered.open();
    server.route("POST", "/users/guest", plans_answered.hold(200, GUEST_ANSWER));

    ChildProcess application(TARVELO_APP_PATH);
    run_until(application, [this] { return !_service->requests_to("/nodes/").empty(); });
    QVERIFY(deep_answered);
}

void TestDeepNesting::a_deep_kept_file_is_ignored_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("login_kept"); // else the kept login is no login: a guest instead
    QTest::newRow("session.json") << "session.json" << false;
    QTest::newRow("nodes.json") << QString::fromLatin1(NodeStore::NODES_FILE_NAME) << true;
    QTest::newRow("selected_node.json")
        << QString::fromLatin1(NodeStore::SELECTION_FILE_NAME) << true;
}

void TestDeepNesting::a_deep_kept_file_is_ignored()
{
    QFETCH(QString, name);
    QFETCH(bool, login_kept);
    QVERIFY(SessionManager(kept_folder()).save_from_login(TOKEN, member()));
    const QString path = kept_folder() + QLatin1Char('/') + name;
    write_file(path, deep_kept_file(name));

    ChildProcess application(TARVELO_APP_PATH);
    run_until(application, [this] { return !_service->requests_to("/nodes/").empty(); });
    const std::vector<RecordedRequest> nodes = _service->requests_to("/nodes/");
    QCOMPARE(nodes.front().header("Authorization"), login_kept
                                                        ? "Bearer " + TOKEN.toStdString()
                                                        : std::string("Bearer tok-of-a-new-guest"));
    QCOMPARE(_service->requests_to("/users/guest").size(), std::size_t(login_kept ? 0 : 1));
    if (login_kept) {
        const QString ignored = QStringLiteral("ignoring %1: it is not valid JSON").arg(path);
        QVERIFY2(QString::fromUtf8(application.errors()).contains(ignored),
                 application.errors().constData());
    }
}

QTEST_GUILESS_MAIN(TestDeepNesting)
#include "test_deep_nesting.moc"
