/*
 * Drives a LoginPage through clicks and key presses against a scripted HTTPS account service and
 * checks what the user sees, what was sent and what was stored. A typical case scripts the
 * answers, fills in the fields, clicks, waits for the page's workers to go idle, and then reads
 * the status label, the recorded requests and the session manager. Where timing matters, a gate
 * holds an answer back, so that a reset, a back click or a second click lands while a request is
 * still running. The service lives as long as the whole test object, while the stored session and
 * the page are rebuilt for each data row. Waits run before checks because the page does its
 * requests in background workers.
 */
#include "api/ApiClient.h"
#include "session/SessionManager.h"
#include "support/AnswerGate.h"
#include "support/EnvOverride.h"
#include "support/EventWait.h"
#include "support/LoopbackValues.h"
#include "support/ScriptedAccountService.h"
#include "support/StoredSession.h"
#include "ui/pages/LoginPage.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace {

// The same constants script the answers and look up the recorded requests, so a path changed here
// stays consistent between both.
const char SEND_PATH[] = "/code/sendVerifyCode";
const char LOGIN_PATH[] = "/users/login/email";
const char GUEST_PATH[] = "/users/guest";
const char ME_PATH[] = "/users/me";
const char CLAIM_PATH[] = "/users/claimVip";

// Plain char arrays hold these texts as UTF-8 bytes, so they go through QString::fromUtf8 before
// being compared with a label.
const char INVALID_EMAIL[] = "请输入有效的邮箱地址";
const char SENT[] = "✓ 验证码已发送，请查收邮件";

// The service's answer envelope with `extra` members after "code" and "msg".
QByteArray envelope(int code, const QByteArray &extra = QByteArray())
{
    // `extra` is pasted in as raw JSON members without a leading comma: envelope(200) gives
    // {"code": 200, "msg": "m"}, and envelope(200, "\"data\": {}") gives {"code": 200, "msg": "m",
    // "data": {}}.
    return "{\"code\": " + QByteArray::number(code) + ", \"msg\": \"m\"" +
           (extra.isEmpty() ? QByteArray() : ", " + extra) + "}";
}

// Answers to one method and path that wait until the test lets them go: the n-th request gets
// the n-th answer (the last one for any beyond) once n answers have been released. Whatever is
// still held when the case ends is let go then.
class HeldAnswers
{
public:
    // `answers` needs at least one entry, since the handler picks one for whatever request comes
    // in.
    HeldAnswers(HttpsTestServer &server, const char *method, const char *path,
                std::vector<std::pair<int, QByteArray>> answers)
        : _gate(server)
    {
        server.route(method, path,
                     _gate.hold_numbered([answers = std::move(answers)](std::size_t n,
                                                                        const httplib::Request &,
                                                                        httplib::Response &res) {
                         // `n` counts from zero and is capped at the last index: with two answers,
                         // n = 0 takes the first, n = 1 the second, and n = 5 the second again.
                         const auto &[status, body] = answers.at(std::min(n, answers.size() - 1));
                         res.status = status;
                         res.set_content(body.toStdString(), "application/json");
                     }));
    }

    std::size_t arrived() const { return _gate.arrived(); }
    void release_next() { _gate.let_one_through(); }
    void wait_for_arrivals(std::size_t count) const
    {
        // Uses >= because more requests may already have arrived by the time the condition is
        // looked at.
        testenv::wait_until([this, count] { return _gate.arrived() >= count; });
    }

private:
    // Destroyed when the case's function returns, also when a failed check returns early. That is
    // before cleanup() runs, so its wait for idle workers is not stuck behind an answer still
    // held.
    AnswerGate _gate;
};

} // namespace

// QtTest runs the slots in order of declaration. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row with init() and cleanup() around each run.
class TestLoginPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rejected_input_sends_nothing_data();
    void rejected_input_sends_nothing();
    void accepted_input_is_trimmed_data();
    void accepted_input_is_trimmed();
    void code_sent_starts_cooldown();
    void code_request_failures_data();
    void code_request_failures();
    void reset_during_cooldown();
    void code_result_after_reset_is_dropped();
    void login_failures_data();
    void login_failures();
    void login_finishes_data();
    void login_finishes();
    void guest_login_data();
    void guest_login();
    void switch_mode_toggles_buttons();
    void one_login_at_a_time_data();
    void one_login_at_a_time();
    void reset_or_back_drops_pending_login_data();
    void reset_or_back_drops_pending_login();

private:
    // Finds a widget or timer by its object name anywhere below the page. A missing name ends the
    // whole run through qFatal, so callers use the result without a null check; renaming an object
    // in the page therefore shows up here.
    template <typename T> T *child(const char *name) const
    {
        auto *widget = _page->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no child named %s", name);
        return widget;
    }
    QLineEdit *email() const { return child<QLineEdit>("emailInput"); }
    QLineEdit *code() const { return child<QLineEdit>("codeInput"); }
    QPushButton *send_button() const { return child<QPushButton>("sendCodeButton"); }
    QPushButton *login_button() const { return child<QPushButton>("loginButton"); }
    QPushButton *guest_button() const { return child<QPushButton>("guestButton"); }
    QPushButton *back_button() const { return child<QPushButton>("backButton"); }
    QLabel *status() const { return child<QLabel>("statusLabel"); }
    QTimer *cooldown() const { return child<QTimer>("cooldownTimer"); }

    void reply(const char *method, const char *path, int status, const QByteArray &body) const
    {
        _service->server().reply(method, path, status, body.toStdString());
    }
    // Without a position QTest clicks the centre of the button. A disabled button ignores the
    // click, which several cases rely on.
    void click(QPushButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }
    void wait_idle() const
    {
        // Idle means that no worker of the page is left, so this also covers follow-up requests
        // such as the user fetch after a login.
        testenv::wait_until([this] { return _page->workers().is_idle(); });
    }
    void wait_running(int count) const
    {
        // Waits for exactly `count` workers. With two running, wait_running(1) returns once one of
        // them has ended and the other is still held.
        testenv::wait_until([this, count] { return _page->workers().workers().size() == count; });
    }
    std::vector<RecordedRequest> requests_to(const std::string &path) const
    {
        return _service->requests_to(path);
    }
    // Brings the page into a running cooldown whose timer no longer fires by itself; callers
    // trigger the ticks.
    void send_code_successfully();

    // Members are destroyed in reverse order, so the page goes before the session store whose
    // manager it was given. Keep `_page` declared after `_store`.
    std::unique_ptr<ScriptedAccountService> _service;
    std::unique_ptr<StoredSession> _store;
    std::unique_ptr<LoginPage> _page;
};

void TestLoginPage::initTestCase()
{
    // Created once for all cases; init() resets it instead of starting another server.
    _service = std::make_unique<ScriptedAccountService>();
}

void TestLoginPage::init()
{
    // Cases compare exact request counts, so nothing recorded or scripted for an earlier row may
    // carry over.
    _service->reset();
    _store = std::make_unique<StoredSession>();
    // The client's token is global rather than part of the page or the store; a row that logs in
    // leaves its token behind, and the next one must start without it.
    api::clear_token();
    _page = std::make_unique<LoginPage>(_store->manager());
    _page->resize(300, 560);
    // Shown at a fixed size so that the layout gives the buttons real geometry for the simulated
    // clicks.
    _page->show();
}

void TestLoginPage::cleanup()
{
    // Workers must have ended before the page they belong to is destroyed.
    wait_idle();
    _page.reset();
    // Objects passed to deleteLater() normally wait for an event loop to delete them. Sending
    // those events here, with a null receiver meaning all objects, makes them go within the case
    // that created them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestLoginPage::rejected_input_sends_nothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("code_text");
    QTest::addColumn<bool>("use_login");
    QTest::addColumn<QString>("expected");
    const QString invalid = QString::fromUtf8(INVALID_EMAIL);
    QTest::newRow("send: no @") << "user.example.com"
                                << "" << false << invalid;
    QTest::newRow("send: only spaces") << "   "
                                       << "" << false << invalid;
    QTest::newRow("login: empty address") << ""
                                          << "123456" << true << invalid;
    // Both inputs are bad here, and the address message must win: the login checks the address
    // before the code.
    QTest::newRow("login: address checked first") << "abc"
                                                  << "" << true << invalid;
    // "a@b" passes the address check, so the empty code is what stops the login.
    QTest::newRow("login: empty code") << "a@b"
                                       << "" << true << QStringLiteral("请输入验证码");
    QTest::newRow("login: code of spaces") << "a@b"
                                           << "   " << true << QStringLiteral("请输入验证码");
}

void TestLoginPage::rejected_input_sends_nothing()
{
    QFETCH(QString, address);
    QFETCH(QString, code_text);
    QFETCH(bool, use_login);
    QFETCH(QString, expected);
    email()->setText(address);
    code()->setText(code_text);

    click(use_login ? login_button() : send_button());

    QCOMPARE(status()->text(), expected);
    QVERIFY(status()->styleSheet().contains(QLatin1String("#E74C3C")));
    // Checked straight after the click, without waiting: a worker started by the click handler
    // would still be listed here.
    QVERIFY2(_page->workers().is_idle(), "no request may be started");
    QVERIFY(send_button()->isEnabled());
    QVERIFY(login_button()->isEnabled());
    QCOMPARE(login_button()->text(), QStringLiteral("登录"));
}

void TestLoginPage::accepted_input_is_trimmed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("sent_address");
    QTest::newRow("one character each side") << "a@b" << QByteArray("a@b");
    // The address check asks for no more than an @ somewhere in the trimmed text, so even this one
    // goes out to the service.
    QTest::newRow("a lone @") << "@" << QByteArray("@");
    QTest::newRow("surrounding spaces") << "  amy@example.com \t" << QByteArray("amy@example.com");
}

void TestLoginPage::accepted_input_is_trimmed()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, sent_address);
    reply("POST", SEND_PATH, 200, envelope(200));
    // The refusal in the body ends the login after this one call, so no user fetch has to be
    // scripted.
    reply("POST", LOGIN_PATH, 200, envelope(404));
    email()->setText(address);
    code()->setText(QStringLiteral("  654321 "));

    click(send_button());
    // Lets the code request finish first, so that the two requests are recorded one after the
    // other and neither overlaps the login click.
    wait_idle();
    click(login_button());
    wait_idle();

    const auto sent = requests_to(SEND_PATH);
    QCOMPARE(sent.size(), size_t(1));
    const Json send_body = Json::parse(sent.front().body);
    QCOMPARE(QByteArray::fromStdString(send_body.at("email").get<std::string>()), sent_address);
    QCOMPARE(send_body.at("code_type").get<std::string>(), std::string("login"));
    const auto logins = requests_to(LOGIN_PATH);
    QCOMPARE(logins.size(), size_t(1));
    const Json login_body = Json::parse(logins.front().body);
    QCOMPARE(QByteArray::fromStdString(login_body.at("email").get<std::string>()), sent_address);
    QCOMPARE(login_body.at("code").get<std::string>(), std::string("654321"));
}

void TestLoginPage::send_code_successfully()
{
    reply("POST", SEND_PATH, 200, envelope(200));
    email()->setText(QStringLiteral("amy@example.com"));
    click(send_button());
    // The click returns before the answer has been handled, because that needs the event loop. The
    // intermediate state can therefore be checked here without a race.
    QVERIFY(!send_button()->isEnabled());
    QCOMPARE(status()->text(), QStringLiteral("发送中..."));
    testenv::wait_until([this] { return status()->text() != QStringLiteral("发送中..."); });
    QCOMPARE(status()->text(), QString::fromUtf8(SENT));
    QVERIFY(cooldown()->isActive());
    // Also checked on a second call for the same page, after the line below has set the interval
    // to a day. The page therefore has to set one second at each start of the cooldown and not
    // just once.
    QCOMPARE(cooldown()->interval(), 1000);
    // From here on the test drives the ticks itself; the real timer must not add any.
    cooldown()->setInterval(24 * 60 * 60 * 1000);
}

void TestLoginPage::code_sent_starts_cooldown()
{
    send_code_successfully();
    QVERIFY(status()->styleSheet().contains(QLatin1String("#27AE60")));
    QVERIFY(!send_button()->isEnabled());
    // The label keeps its normal text until the first tick; only the disabled state shows that the
    // cooldown has begun.
    QCOMPARE(send_button()->text(), QStringLiteral("发送验证码"));

    const auto tick = [this] {
        // Calls the slot by name through the meta-object system, which works whatever its access
        // level. It returns false if the slot is renamed, and runs at once because the page lives
        // in this thread.
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "_on_cooldown_tick"));
    };
    tick();
    QCOMPARE(send_button()->text(), QStringLiteral("59s"));
    QVERIFY(!send_button()->isEnabled());
    // One tick is already done, so ticks 2 to 59 bring the total to 59 and the count from 60 down
    // to 1. The 60th tick below reaches zero, which restores the text, enables the button and
    // stops the timer.
    for (int second = 2; second <= 59; ++second)
        tick();
    QCOMPARE(send_button()->text(), QStringLiteral("1s"));
    QVERIFY(!send_button()->isEnabled());
    tick();
    QCOMPARE(send_button()->text(), QStringLiteral("发送验证码"));
    QVERIFY(send_button()->isEnabled());
    QVERIFY(!cooldown()->isActive());
}

void TestLoginPage::code_request_failures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("429") << 429 << QStringLiteral("发送频率过高，请稍后再试");
    QTest::newRow("500") << 500 << QStringLiteral("发送失败（500）");
    // A negative code stands for a request that gets no HTTP answer at all; the page shows it in
    // the same text as other unlisted codes.
    QTest::newRow("unreachable") << -1 << QStringLiteral("发送失败（-1）");
}

void TestLoginPage::code_request_failures()
{
    QFETCH(int, code);
    QFETCH(QString, expected);
    // Declared outside the branch so that the override lasts until the function returns, and with
    // it through the whole request. It stays null for rows with a real answer.
    std::unique_ptr<EnvOverride> offline;
    if (code < 0)
        offline =
            std::make_unique<EnvOverride>("TARVELO_BASE_URL", testenv::unreachable_base_url());
    else
        reply("POST", SEND_PATH, code, envelope(code));
    email()->setText(QStringLiteral("amy@example.com"));

    click(send_button());
    wait_idle();

    QCOMPARE(status()->text(), expected);
    QVERIFY(status()->styleSheet().contains(QLatin1String("#E74C3C")));
    QVERIFY(send_button()->isEnabled());
    QCOMPARE(send_button()->text(), QStringLiteral("发送验证码"));
    // A failed request must not start the cooldown, so the user can try again at once.
    QVERIFY(!cooldown()->isActive());
}

void TestLoginPage::reset_during_cooldown()
{
    send_code_successfully();
    QVERIFY(QMetaObject::invokeMethod(_page.get(), "_on_cooldown_tick"));
    QCOMPARE(send_button()->text(), QStringLiteral("59s"));
    code()->setText(QStringLiteral("1234"));

    _page->reset();

    QVERIFY(!cooldown()->isActive());
    QVERIFY(send_button()->isEnabled());
    QCOMPARE(send_button()->text(), QStringLiteral("发送验证码"));
    QCOMPARE(email()->text(), QString());
    QCOMPARE(code()->text(), QString());
    QCOMPARE(status()->text(), QString());
    // A fresh cooldown counts from 60 again.
    send_code_successfully();
    // Had the count carried on from the earlier 59, this tick would show "58s".
    QVERIFY(QMetaObject::invokeMethod(_page.get(), "_on_cooldown_tick"));
    QCOMPARE(send_button()->text(), QStringLiteral("59s"));
}

void TestLoginPage::code_result_after_reset_is_dropped()
{
    // The first request will succeed, the one after the reset is refused.
    HeldAnswers held(_service->server(), "POST", SEND_PATH,
                     {{200, envelope(200)}, {429, envelope(429)}});
    email()->setText(QStringLiteral("amy@example.com"));
    click(send_button());
    held.wait_for_arrivals(1);
    // Leaving the account switch and entering it again.
    _page->reset();
    // The first request is still held at this point; the reset frees the button without waiting
    // for it.
    QVERIFY(send_button()->isEnabled());
    email()->setText(QStringLiteral("amy@example.com"));
    click(send_button());
    // The click before has disabled the button again, so this one must send nothing. The count of
    // two below is one request from before the reset and one from after it.
    click(send_button());
    held.wait_for_arrivals(2);
    QCOMPARE(requests_to(SEND_PATH).size(), size_t(2));

    held.release_next();
    // The first worker ending means its 200 has reached the page's side, while the second request
    // is still held. If that old result were not dropped, the cooldown would be running and the
    // status would have changed.
    wait_running(1);
    QVERIFY2(!cooldown()->isActive(), "a request from before the reset started the cooldown");
    QVERIFY(!send_button()->isEnabled());
    QCOMPARE(status()->text(), QStringLiteral("发送中..."));

    held.release_next();
    wait_idle();
    QCOMPARE(status()->text(), QStringLiteral("发送频率过高，请稍后再试"));
    QVERIFY(send_button()->isEnabled());
    QCOMPARE(send_button()->text(), QStringLiteral("发送验证码"));
    QVERIFY(!cooldown()->isActive());
    // Counted again at the end, so that a request started while the results were handled would
    // show up too.
    QCOMPARE(requests_to(SEND_PATH).size(), size_t(2));
}

void TestLoginPage::login_failures_data()
{
    QTest::addColumn<int>("http_status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("401") << 401 << envelope(401)
                         << QStringLiteral("当前账号已达到登录设备上限，请先删除设备");
    QTest::newRow("404") << 404 << envelope(404) << QStringLiteral("验证码错误");
    // HTTP 200 with 410 in the body: the page goes by the code in the envelope and not by the HTTP
    // status.
    QTest::newRow("410 in the body")
        << 200 << envelope(410) << QStringLiteral("账号不存在，请先绑定邮箱");
    QTest::newRow("other") << 403 << envelope(403) << QStringLiteral("登录失败，请重试（403）");
    QTest::newRow("unreachable") << -1 << QByteArray() << QStringLiteral("登录失败，请重试（-1）");
    // A success code without a token, or with an empty one as in the next row, is still a failed
    // login.
    QTest::newRow("no token") << 200 << envelope(200) << QStringLiteral("登录失败：Token 为空");
    QTest::newRow("empty token") << 200 << envelope(200, R"("encrypted_token": "")")
                                 << QStringLiteral("登录失败：Token 为空");
}

void TestLoginPage::login_failures()
{
    QFETCH(int, http_status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    std::unique_ptr<EnvOverride> offline;
    if (http_status < 0)
        offline =
            std::make_unique<EnvOverride>("TARVELO_BASE_URL", testenv::unreachable_base_url());
    else
        reply("POST", LOGIN_PATH, http_status, body);
    QSignalSpy success(_page.get(), &LoginPage::login_success);
    email()->setText(QStringLiteral("amy@example.com"));
    code()->setText(QStringLiteral("123456"));

    click(login_button());
    QVERIFY(!login_button()->isEnabled());
    QCOMPARE(login_button()->text(), QStringLiteral("登录中..."));
    wait_idle();

    QCOMPARE(status()->text(), expected);
    QVERIFY(login_button()->isEnabled());
    QCOMPARE(login_button()->text(), QStringLiteral("登录"));
    QCOMPARE(success.count(), 0);
    QVERIFY(!_store->manager()->is_logged_in());
    // No user fetch may follow a failed login, since there is no token to ask with.
    QVERIFY(requests_to(ME_PATH).empty());
}

// The welcome is due when "already_free_vip" is present and is not true: false and null both count
// as due, while true or a missing key does not. A missing "is_bind" reads as false.
void TestLoginPage::login_finishes_data()
{
    QTest::addColumn<int>("me_status");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("show_welcome");
    QTest::addColumn<bool>("is_bind");

    QTest::newRow("free membership due, bound")
        << 200 << QByteArray(R"({"uuid": "u-1", "already_free_vip": false, "is_bind": true})")
        << true << true;
    QTest::newRow("free membership null, unbound")
        << 200 << QByteArray(R"({"uuid": "u-1", "already_free_vip": null})") << true << false;
    QTest::newRow("already received")
        << 200 << QByteArray(R"({"uuid": "u-1", "already_free_vip": true, "is_bind": true})")
        << false << true;
    QTest::newRow("key absent") << 200 << QByteArray(R"({"uuid": "u-1"})") << false << false;
    // The token alone completes the login. Without the user object it still succeeds, with no
    // welcome, unbound and with an empty user id.
    QTest::newRow("user object fetch fails") << 500 << QByteArray() << false << false;
}

void TestLoginPage::login_finishes()
{
    QFETCH(int, me_status);
    QFETCH(QByteArray, user);
    QFETCH(bool, show_welcome);
    QFETCH(bool, is_bind);
    reply("POST", LOGIN_PATH, 200, envelope(200, R"("encrypted_token": "tok-email")"));
    // For a row with a user the object becomes the "data" member of a 200 envelope; for the empty
    // one the body just repeats the failing status.
    reply("GET", ME_PATH, me_status,
          user.isEmpty() ? envelope(me_status) : envelope(200, "\"data\": " + user));
    reply("PATCH", CLAIM_PATH, 200, envelope(200));
    QSignalSpy success(_page.get(), &LoginPage::login_success);
    email()->setText(QStringLiteral("amy@example.com"));
    code()->setText(QStringLiteral("123456"));

    click(login_button());
    wait_idle();

    QCOMPARE(success.count(), 1);
    // The signal's first argument is the welcome flag and the second the bound flag.
    QCOMPARE(success.at(0).at(0).toBool(), show_welcome);
    QCOMPARE(success.at(0).at(1).toBool(), is_bind);
    QVERIFY(login_button()->isEnabled());
    QCOMPARE(email()->text(), QStringLiteral("amy@example.com"));

    // The user object was asked for with the new token.
    const auto me = requests_to(ME_PATH);
    QCOMPARE(me.size(), size_t(1));
    QCOMPARE(me.front().header("Authorization"), std::string("Bearer tok-email"));
    // The membership is claimed exactly when the welcome is announced: one PATCH if it is due,
    // none otherwise.
    QCOMPARE(requests_to(CLAIM_PATH).size(), size_t(show_welcome ? 1 : 0));

    QVERIFY(_store->manager()->is_logged_in());
    QCOMPARE(_store->manager()->session()->token, QStringLiteral("tok-email"));
    QCOMPARE(_store->manager()->session()->user_id,
             user.isEmpty() ? QString() : QStringLiteral("u-1"));
    QCOMPARE(_store->manager()->session()->is_bind, is_bind);
    // The session must have reached the disk as well as memory, and the client's global token must
    // follow it.
    QVERIFY(QFile::exists(_store->manager()->session_file_path()));
    QCOMPARE(api::token(), QStringLiteral("tok-email"));
}

void TestLoginPage::guest_login_data()
{
    QTest::addColumn<int>("http_status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    // A successful guest login leaves the progress text in the label, so the expected text is the
    // same one that shows while it runs.
    QTest::newRow("created") << 200 << envelope(200, R"("encrypted_token": "tok-guest")")
                             << QStringLiteral("正在创建游客账号...");
    QTest::newRow("no token") << 200 << envelope(200) << QStringLiteral("游客登录失败");
    QTest::newRow("refused") << 500 << envelope(500) << QStringLiteral("游客登录失败（500）");
}

void TestLoginPage::guest_login()
{
    QFETCH(int, http_status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    reply("POST", GUEST_PATH, http_status, body);
    reply("GET", ME_PATH, 200,
          envelope(200, R"("data": {"username": "guest_9", "already_free_vip": false})"));
    reply("PATCH", CLAIM_PATH, 200, envelope(200));
    QSignalSpy success(_page.get(), &LoginPage::login_success);

    // Address and code are left empty on purpose: the guest login does not check them.
    click(guest_button());
    QCOMPARE(status()->text(), QStringLiteral("正在创建游客账号..."));
    QVERIFY(!login_button()->isEnabled());
    QVERIFY(!guest_button()->isEnabled());
    wait_idle();

    QCOMPARE(status()->text(), expected);
    QVERIFY(login_button()->isEnabled());
    QVERIFY(guest_button()->isEnabled());
    // Derives the outcome from the expected text, since the progress text remains only in the
    // "created" row.
    const bool created = expected == QStringLiteral("正在创建游客账号...");
    QCOMPARE(success.count(), created ? 1 : 0);
    QCOMPARE(_store->manager()->is_logged_in(), created);
    if (created) {
        QCOMPARE(success.at(0).at(0).toBool(), true);
        QCOMPARE(_store->manager()->session()->username, QStringLiteral("guest_9"));
        QCOMPARE(requests_to(CLAIM_PATH).size(), size_t(1));
    }
}

void TestLoginPage::switch_mode_toggles_buttons()
{
    // isHidden() reports the button's own hidden flag, whereas isVisible() would also depend on
    // the page being on screen.
    QVERIFY(back_button()->isHidden());
    QVERIFY(!guest_button()->isHidden());

    QSignalSpy back(_page.get(), &LoginPage::back_requested);
    _page->set_switch_mode(true);
    QVERIFY(!back_button()->isHidden());
    QVERIFY(guest_button()->isHidden());
    click(back_button());
    QCOMPARE(back.count(), 1);

    _page->set_switch_mode(false);
    QVERIFY(back_button()->isHidden());
    QVERIFY(!guest_button()->isHidden());

    // reset() brings the guest button back even if switch mode hid it.
    _page->set_switch_mode(true);
    _page->reset();
    QVERIFY(!guest_button()->isHidden());
}

void TestLoginPage::one_login_at_a_time_data()
{
    QTest::addColumn<bool>("guest");
    QTest::newRow("guest login running") << true;
    QTest::newRow("code login running") << false;
}

void TestLoginPage::one_login_at_a_time()
{
    QFETCH(bool, guest);
    // Both paths are held, so a second login of either kind would be counted by arrived() and
    // could not finish before the check.
    HeldAnswers held_guest(_service->server(), "POST", GUEST_PATH, {{500, envelope(500)}});
    HeldAnswers held_login(_service->server(), "POST", LOGIN_PATH, {{500, envelope(500)}});
    email()->setText(QStringLiteral("amy@example.com"));
    // Valid input in both rows, so that the input checks cannot be what stops the extra login
    // attempts below.
    code()->setText(QStringLiteral("123456"));

    click(guest ? guest_button() : login_button());
    (guest ? held_guest : held_login).wait_for_arrivals(1);
    QVERIFY(!login_button()->isEnabled());
    QVERIFY(!guest_button()->isEnabled());
    // Further clicks, and Return in the code field, start nothing.
    click(guest_button());
    click(login_button());
    QTest::keyClick(code(), Qt::Key_Return);
    // Keeps the event loop turning for a moment, so that a request started by mistake has time to
    // reach the server before the count.
    QTest::qWait(50);
    QCOMPARE(held_guest.arrived() + held_login.arrived(), size_t(1));
    // The cast is there because QCOMPARE wants both sides to have the same type.
    QCOMPARE(int(_page->workers().workers().size()), 1);

    (guest ? held_guest : held_login).release_next();
    wait_idle();
    QCOMPARE(status()->text(), guest ? QStringLiteral("游客登录失败（500）")
                                     : QStringLiteral("登录失败，请重试（500）"));
    QVERIFY(login_button()->isEnabled());
    QVERIFY(guest_button()->isEnabled());
}

// `held_path` names the call that is running when the page is left. Back is tried with the code
// login alone, because the switch mode that shows the back button hides the guest button.
void TestLoginPage::reset_or_back_drops_pending_login_data()
{
    QTest::addColumn<bool>("guest");
    QTest::addColumn<QByteArray>("held_path");
    QTest::addColumn<bool>("back");
    QTest::newRow("reset during the login call") << false << QByteArray(LOGIN_PATH) << false;
    QTest::newRow("reset during the user fetch") << false << QByteArray(ME_PATH) << false;
    QTest::newRow("back during the login call") << false << QByteArray(LOGIN_PATH) << true;
    QTest::newRow("back during the user fetch") << false << QByteArray(ME_PATH) << true;
    QTest::newRow("reset during the guest call") << true << QByteArray(GUEST_PATH) << false;
    QTest::newRow("reset during the guest's user fetch") << true << QByteArray(ME_PATH) << false;
}

void TestLoginPage::reset_or_back_drops_pending_login()
{
    QFETCH(bool, guest);
    QFETCH(QByteArray, held_path);
    QFETCH(bool, back);
    // Another account is logged in while this page logs in a new one.
    _store->manager()->save_from_login(QStringLiteral("tok-old"), Json{{"uuid", "u-old"}});
    const QByteArray token_answer = envelope(200, R"("encrypted_token": "tok-new")");
    const QByteArray user =
        envelope(200, R"("data": {"uuid": "u-new", "already_free_vip": false})");
    // QByteArray compares its content with the C string here, not the pointers.
    const bool hold_me = held_path == ME_PATH;
    reply("POST", LOGIN_PATH, 200, token_answer);
    reply("POST", GUEST_PATH, 200, token_answer);
    reply("GET", ME_PATH, 200, user);
    reply("PATCH", CLAIM_PATH, 200, envelope(200));
    // This path also has a plain answer from the lines above. The wait for one arrival below needs
    // the held route to be the one that takes the request.
    HeldAnswers held(_service->server(), hold_me ? "GET" : "POST", held_path.constData(),
                     {{200, hold_me ? user : token_answer}});
    QSignalSpy success(_page.get(), &LoginPage::login_success);
    QSignalSpy back_spy(_page.get(), &LoginPage::back_requested);
    // The back button is hidden outside switch mode, so the rows that click it need this on.
    _page->set_switch_mode(back);
    email()->setText(QStringLiteral("amy@example.com"));
    code()->setText(QStringLiteral("123456"));

    click(guest ? guest_button() : login_button());
    held.wait_for_arrivals(1);
    if (hold_me) {
        // The user object is asked for with the new token, while the service client still
        // holds the token of the session in force.
        QCOMPARE(requests_to(ME_PATH).front().header("Authorization"),
                 std::string("Bearer tok-new"));
        QCOMPARE(api::token(), QStringLiteral("tok-old"));
    }
    if (back)
        click(back_button());
    else
        _page->reset();
    QCOMPARE(back_spy.count(), back ? 1 : 0);
    // The buttons are free again although the old request is still held; leaving the page does not
    // wait for it.
    QVERIFY(login_button()->isEnabled());
    QVERIFY(guest_button()->isEnabled());

    // The late answer is a full success, and its user is due the free membership. If it were not
    // dropped, it would emit login_success, replace the old session and send a claim, which the
    // checks below rule out one by one.
    held.release_next();
    wait_idle();
    QCOMPARE(success.count(), 0);
    QCOMPARE(_store->manager()->session()->token, QStringLiteral("tok-old"));
    QCOMPARE(_store->manager()->session()->user_id, QStringLiteral("u-old"));
    QCOMPARE(api::token(), QStringLiteral("tok-old"));
    QVERIFY(requests_to(CLAIM_PATH).empty());
    // The reset or the back click cleared the label, and the late result must not write to it
    // again.
    QCOMPARE(status()->text(), QString());
    QCOMPARE(login_button()->text(), QStringLiteral("登录"));
    QVERIFY(login_button()->isEnabled());
    QVERIFY(guest_button()->isEnabled());
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestLoginPage)
#include "test_login_page.moc"
