// The window's own flow: start-up login, the welcome dialog, account switching, the node and
// user refreshes, the expired login and the device kick. Mostly against the local account
// service; a scripted server plays the answers that service never gives.
#include "api/ApiClient.h"
#include "session/SessionManager.h"
#include "support/AnswerGate.h"
#include "support/DialogScript.h"
#include "support/EnvOverride.h"
#include "support/EventWait.h"
#include "support/LocalAccountService.h"
#include "support/LoopbackValues.h"
#include "support/ScriptedAccountService.h"
#include "support/SlotCall.h"
#include "support/StoredSession.h"
#include "support/WindowHarness.h"
#include "tunnel/core/VpnManager.h"
#include "ui/dialogs/WelcomeDialog.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/LoginPage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/window/MainWindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The same address gets a bind code and then a login code.
const QStringList NO_CODE_INTERVAL = {QStringLiteral("--code-interval"), QStringLiteral("0")};

// Collects text from nested labels too, since findChildren searches the whole tree. Buttons are
// not QLabels, so their text is missing here; tests compare the returned list as a whole, order
// included.
QStringList label_texts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// The window on a session store and a VPN manager of its own, with what these tests add.
struct Harness : WindowHarness
{
    // A guest account of this device stored as the session, then the window with its list.
    MainWindow &open_as_guest(const LocalAccountService &service, std::size_t node_count = 4)
    {
        // The token is stored with an empty user object, so anything else about the account has to
        // come from the window's own fetch. It must be saved before open(), which starts from
        // whatever session the store holds.
        store.manager()->save_from_login(service.guest(store.device_id()), Json::object());
        MainWindow &w = open();
        // The list is waited for before idleness: right after opening, workers may be idle simply
        // because the fetch has not begun. Four is the size of the local service's list when no
        // --nodes file is given.
        testenv::wait_until([&w, node_count] { return w.nodes().size() == node_count; });
        wait_until_idle();
        return w;
    }
    QPushButton *login_button(const char *name) const
    {
        // Looks the button up by its Qt object name, such as "guestButton". A name that matches
        // nothing gives null, and the callers use the result without a check.
        return window->login_page()->findChild<QPushButton *>(QLatin1String(name));
    }
};

// Builds a node file for the local account service.
QString write_nodes(const QTemporaryDir &dir, const Json &nodes)
{
    // The file lives in the caller's temporary directory, which therefore has to outlive the
    // service reading it. QFile closes on return, so the content is complete before the path is
    // handed on.
    const QString path = dir.filePath(QStringLiteral("nodes.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(nodes.dump()));
    return path;
}

// An e-mail login made for `device` from outside the client; the token.
QString email_login(LocalAccountService &service, const QString &email, const QString &device)
{
    // The login takes two calls: one makes the service issue a code for the address, the other
    // trades that code for a token. Both carry the same code_type and the same device.
    const Json send = {{"email", email.toStdString()}, {"code_type", "login"}};
    // A refused code ends the attempt with a null string, which callers detect through isEmpty().
    if (service.call("POST", "/code/sendVerifyCode", {}, device, send).status != 200)
        return {};
    const Json login = {{"code", service.take_code(email).toStdString()},
                        {"email", email.toStdString()},
                        {"code_type", "login"}};
    // A reply that is not an object, or has no encrypted_token, also ends up as an empty string,
    // so every failure looks the same to the caller.
    const Json body = service.call("POST", "/users/login/email", {}, device, login).json();
    return body.is_object() ? QString::fromStdString(body.value("encrypted_token", std::string()))
                            : QString();
}

// With nobody logged in there is no session object; an empty string stands for that, so tests can
// compare tokens without testing a pointer first.
QString session_token(const SessionManager *manager)
{
    const UserSession *session = manager->session();
    return session ? session->token : QString();
}

} // namespace

// Each slot builds its own service, store and window, so the tests share no state and can run
// alone. Where a test has both, the service is declared before the harness: destruction runs in
// reverse, and the window goes while its service still exists. A slot ending in _data supplies the
// rows that the slot of the same name reads with QFETCH.
class TestWindowFlow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stored_session_enters_main_and_fetches_both();
    void unreachable_service_shows_login_without_message();
    void fresh_guest_is_claimed_and_welcomed();
    void user_object_without_free_vip_key_gives_no_welcome();
    void slow_claim_is_followed_by_user_refresh();
    void welcome_dialog_variants_data();
    void welcome_dialog_variants();
    void account_switch_then_back_keeps_everything();
    void login_after_switch_replaces_session_on_same_tab();
    void expired_login_clears_session_then_timers_call_nothing();
    void device_kick_deletes_session_and_shows_login();
    void device_list_without_kick_data();
    void device_list_without_kick();
    void smart_entry_becomes_random_real_node();
    void node_list_without_real_node_selects_nothing();
    void result_of_replaced_account_is_dropped();
    void refreshes_never_pile_up();
    void back_drops_login_in_flight();
    void logout_during_switch_shows_normal_login_page_data();
    void logout_during_switch_shows_normal_login_page();
};

void TestWindowFlow::stored_session_enters_main_and_fetches_both()
{
    LocalAccountService service;
    QVERIFY(service.start());
    Harness h;
    const QString token = service.guest(h.store.device_id());
    QVERIFY(!token.isEmpty());
    // An empty user object leaves the session without a user id, which is what makes the later
    // check on user_id proof of a completed fetch.
    h.store.manager()->save_from_login(token, Json::object());

    MainWindow &w = h.open();
    // Checked before anything runs the event loop, because the move to the main page happens
    // during the wait below. The cast gives QCOMPARE the same type on both sides.
    QCOMPARE(h.root(), int(MainWindow::ROOT_LOADING));
    h.wait_for_root(MainWindow::ROOT_MAIN);
    // Both lists arrive without any click: the nodes, and the user object merged into the
    // session (the stored one had no user id).
    testenv::wait_until([&] { return w.nodes().size() == 4; });
    testenv::wait_until([&] { return !h.store.session()->user_id.isEmpty(); });
    // A node has been picked along with the arrival of the list, without a click.
    QVERIFY(w.selected_node().is_object());
    // The merged user object must reach the session file as well as memory, or the next start
    // would read a session without the id.
    QCOMPARE(h.store.file().value("user_id", std::string()),
             h.store.session()->user_id.toStdString());
}

void TestWindowFlow::unreachable_service_shows_login_without_message()
{
    // Declared ahead of the harness so that the address is in force before the window opens and
    // stays so until the window is gone.
    EnvOverride base_url("TARVELO_BASE_URL", testenv::unreachable_base_url());
    DialogScript script;
    Harness h;
    h.open();
    h.wait_for_root(MainWindow::ROOT_LOGIN);
    h.wait_until_idle();
    // isVisibleTo() asks whether the button would show if the window did, so the answer does not
    // depend on the window being on screen.
    QVERIFY(h.login_button("guestButton")->isVisibleTo(h.window.get()));
    QVERIFY(!h.login_button("backButton")->isVisibleTo(h.window.get()));
    // A failed start-up login stays silent. If a dialog did appear, its title or text is put into
    // the failure message by joining what the script saw.
    QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(", ")));
    QVERIFY(!h.store.manager()->is_logged_in());
}

// Nothing is stored beforehand, so start-up has to obtain a guest account itself. The test follows
// that account through the main page, the delayed welcome and the claim of the free membership,
// then asks the service for the outcome.
void TestWindowFlow::fresh_guest_is_claimed_and_welcomed()
{
    LocalAccountService service;
    QVERIFY(service.start());
    Harness h;
    // Started when the main page first appears and read when the dialog does; the difference is
    // the delay under test.
    QElapsedTimer since_main;
    QStringList welcome_texts;
    qint64 opened_after = -1;
    DialogScript script;
    // Runs while the dialog is up, so it has to press the button for the flow to go on. Texts are
    // copied here because the dialog may be gone once the wait returns.
    script.then([&](QWidget *modal) {
        opened_after = since_main.elapsed();
        QVERIFY(qobject_cast<WelcomeDialog *>(modal));
        welcome_texts = label_texts(modal);
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("我知道了")), Qt::LeftButton);
    });
    MainWindow &w = h.open();
    // Connecting after open() is early enough, since the window is still on the loading page then.
    // isValid() is false until the first start, so a later return to the main page cannot reset
    // the clock.
    connect(w.root_stack(), &QStackedWidget::currentChanged, this, [&](int index) {
        if (index == MainWindow::ROOT_MAIN && !since_main.isValid())
            since_main.start();
    });
    testenv::wait_until([&] { return script.done(); });

    // A guest account has no e-mail: the hint is the fourth line.
    QCOMPARE(welcome_texts, (QStringList{"🎁", "感谢选择塔维洛！", "🎉 已为您赠送 30 分钟免费会员",
                                         "绑定邮箱后可随时找回账号，避免会员权益丢失。"}));
    // Qt's precise timers never fire early; allow for the clock's granularity only.
    QVERIFY2(opened_after >= MainWindow::WELCOME_DELAY_MS - 20,
             qPrintable(QString::number(opened_after)));
    QVERIFY(script.unexpected().isEmpty());

    // The token in memory and the one in the file must agree, or a restart would lose the guest
    // account.
    const QString token = session_token(h.store.manager());
    QVERIFY(!token.isEmpty());
    QCOMPARE(h.store.file().value("token", std::string()), token.toStdString());
    // The claim reached the service: the account now has its free membership.
    testenv::wait_until([&] { return service.me(token).value("already_free_vip", false); });
    // A missing vip_timer defaults to a null Json, which is not a string, so this also fails when
    // the key is absent.
    QVERIFY(service.me(token).value("vip_timer", Json()).is_string());
}

// A user object without already_free_vip must not be read as one that says false. False means the
// gift is still due and leads to a claim and a welcome; a missing key says nothing, so neither may
// follow.
void TestWindowFlow::user_object_without_free_vip_key_gives_no_welcome()
{
    ScriptedAccountService stub;
    stub.server().reply("POST", "/users/guest", 200,
                        R"({"code": 200, "msg": "ok", "encrypted_token": "tok-guest"})");
    // Only uuid and is_bind are sent; the absent key is the point of the test.
    stub.answer("GET", "/users/me", 200, Json{{"uuid", "u1"}, {"is_bind", false}});
    DialogScript script;
    Harness h;
    h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    // The start-up fetch and the refresh after it.
    testenv::wait_until([&] { return stub.requests_to("/users/me").size() >= 2; });
    h.wait_until_idle();
    // Proving that no dialog comes takes time: the wait outlasts the welcome delay by 200 ms, so a
    // dialog on its timer would have been seen.
    QTest::qWait(MainWindow::WELCOME_DELAY_MS + 200);
    QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(", ")));
    QVERIFY(stub.requests_to("/users/claimVip").empty());
    QCOMPARE(session_token(h.store.manager()), QStringLiteral("tok-guest"));
}

// The refresh that follows start-up can overtake the claim and bring back an object without
// membership. Traced: the first two /users/me answers say already_free_vip false, then the claim
// succeeds, and only a further fetch can bring vip_timer. Without that one the session would stay
// non-VIP.
void TestWindowFlow::slow_claim_is_followed_by_user_refresh()
{
    ScriptedAccountService stub;
    // Atomic because the server's handlers set and read it on their own threads while the test
    // thread polls it.
    std::atomic<bool> claimed{false};
    stub.server().reply("POST", "/users/guest", 200,
                        R"({"code": 200, "msg": "ok", "encrypted_token": "tok-new"})");
    stub.server().route("GET", "/users/me", [&](const httplib::Request &, httplib::Response &res) {
        Json me = {{"uuid", "u1"}, {"already_free_vip", claimed.load()}, {"is_bind", true}};
        // The expiry appears only after the claim, and lies far enough ahead for is_vip() to hold
        // whenever the test runs.
        if (claimed)
            me["vip_timer"] = "2099-12-31T00:00:00";
        res.set_content(Json{{"code", 200}, {"msg", "ok"}, {"data", me}}.dump(),
                        "application/json");
    });
    // The claim answers only after the refresh that follows the start-up has come back.
    stub.server().route(
        "PATCH", "/users/claimVip", [&](const httplib::Request &, httplib::Response &res) {
            // Holds the claim until two user requests have been recorded. The stopping() check
            // lets the handler finish when the server shuts down, so a failed test does not hang
            // here.
            while (stub.requests_to("/users/me").size() < 2 && !stub.server().stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The count shows that the second request was made, not that its answer was handled;
            // the pause gives that answer time to arrive first.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Set before the answer goes out, so a refresh triggered by the answer already finds
            // the new state.
            claimed = true;
            res.set_content(R"({"code": 200, "msg": "ok"})", "application/json");
        });
    DialogScript script;
    script.then_click(QStringLiteral("我知道了"));
    Harness h;
    h.open();
    // The flag alone is not enough, as it turns true before the client has its answer. Idle
    // workers on top of it mean the refresh after the claim has finished too.
    testenv::wait_until([&] { return claimed.load() && h.window->workers().is_idle(); });
    QVERIFY(h.store.session()->is_vip());
    testenv::wait_until([&] { return script.done(); });
}

// The rows differ in one line: an account without a bound e-mail gets the hint to bind one, a
// bound account does not. That gives four texts against five, the button's included.
void TestWindowFlow::welcome_dialog_variants_data()
{
    QTest::addColumn<bool>("is_bind");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("bound") << true
                           << QStringList{"🎁", "感谢选择塔维洛！", "🎉 已为您赠送 30 分钟免费会员",
                                          "我知道了"};
    QTest::newRow("not bound") << false
                               << QStringList{
                                      "🎁", "感谢选择塔维洛！", "🎉 已为您赠送 30 分钟免费会员",
                                      "绑定邮箱后可随时找回账号，避免会员权益丢失。", "我知道了"};
}

void TestWindowFlow::welcome_dialog_variants()
{
    QFETCH(bool, is_bind);
    QFETCH(QStringList, texts);
    WelcomeDialog dialog(is_bind);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("欢迎使用塔维洛"));
    QCOMPARE(dialog.width(), 260);
    QStringList shown;
    for (int i = 0; i < dialog.layout()->count(); ++i) {
        // Walking the layout instead of the children checks the visual order and includes the
        // button. Spacers have no widget; qobject_cast turns that null into null, so they are
        // skipped.
        QWidget *item = dialog.layout()->itemAt(i)->widget();
        if (auto *label = qobject_cast<QLabel *>(item))
            shown << label->text();
        else if (auto *button = qobject_cast<QPushButton *>(item))
            shown << button->text();
    }
    QCOMPARE(shown, texts);
    // The close control ends the dialog like the button: nothing else depends on the result.
    dialog.show();
    // close() returns true only if the dialog accepted the close event.
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
}

void TestWindowFlow::account_switch_then_back_keeps_everything()
{
    LocalAccountService service;
    QVERIFY(service.start());
    Harness h;
    MainWindow &w = h.open_as_guest(service);
    // These are copies, so the comparison at the end is against the state before the switch and
    // not against the window's live data.
    const Json nodes = w.nodes();
    const Json selected = w.selected_node();
    const QString token = session_token(h.store.manager());

    // The signal is emitted directly in place of a click on the settings page. The login page must
    // be up by the time it returns, hence no wait before the next check.
    Q_EMIT w.settings_page()->switch_account();
    QCOMPARE(h.root(), int(MainWindow::ROOT_LOGIN));
    QVERIFY(h.login_button("backButton")->isVisibleTo(&w));
    QVERIFY(!h.login_button("guestButton")->isVisibleTo(&w));
    // The old account stays in force meanwhile.
    QCOMPARE(session_token(h.store.manager()), token);

    QTest::mouseClick(h.login_button("backButton"), Qt::LeftButton);
    QCOMPARE(h.root(), int(MainWindow::ROOT_MAIN));
    // Back leads to tab 2, although this test never selected a tab itself.
    QCOMPARE(w.page_stack()->currentIndex(), 2);
    QCOMPARE(session_token(h.store.manager()), token);
    QCOMPARE(w.nodes(), nodes);
    QCOMPARE(w.selected_node(), selected);
    // The back button belongs to the switch and must go away with it.
    QVERIFY(!h.login_button("backButton")->isVisibleTo(&w));
}

void TestWindowFlow::login_after_switch_replaces_session_on_same_tab()
{
    LocalAccountService service(NO_CODE_INTERVAL);
    QVERIFY(service.start());
    const QString email = QStringLiteral("switch@example.test");
    // Registers the account from another device. Binding the address already makes the service
    // issue one code, which matters further down.
    QVERIFY(!service.bound_guest(QStringLiteral("Desktop_00000000AB01"), email).isEmpty());
    Harness h;
    h.store.manager()->save_from_login(service.guest(h.store.device_id()), Json::object());
    MainWindow &w = h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    h.wait_until_idle();
    const QString old_token = session_token(h.store.manager());
    // The slot is reached by name through call_slot, so renaming it in the window shows up here at
    // run time and not when compiling.
    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 2));
    Q_EMIT w.settings_page()->switch_account();

    LoginPage *page = w.login_page();
    page->findChild<QLineEdit *>(QStringLiteral("emailInput"))->setText(email);
    // The binding's code is read before a new one is requested, so that the wait below can tell
    // the two apart. Otherwise the old code could be typed into the login form.
    const QString bind_code = service.take_code(email);
    QTest::mouseClick(h.login_button("sendCodeButton"), Qt::LeftButton);
    QString code;
    // The click merely starts the request, so the code is polled for. The assignment inside the
    // condition keeps exactly the value that ended the wait.
    testenv::wait_until([&] { return (code = service.take_code(email)) != bind_code; });
    page->findChild<QLineEdit *>(QStringLiteral("codeInput"))->setText(code);
    QTest::mouseClick(h.login_button("loginButton"), Qt::LeftButton);

    h.wait_for_root(MainWindow::ROOT_MAIN);
    QCOMPARE(w.page_stack()->currentIndex(), 2);
    const QString new_token = session_token(h.store.manager());
    // Checking for a change of token matters: the main page alone would also be reached by going
    // back to the old account.
    QVERIFY(!new_token.isEmpty() && new_token != old_token);
    QCOMPARE(h.store.session()->email, email);
    // Both refreshes ran for the new account.
    testenv::wait_until([&] { return w.nodes().size() == 4; });
    h.wait_until_idle();
    // The id must be the one the service holds for the new token; a leftover from the guest
    // account would differ.
    QCOMPARE(h.store.session()->user_id.toStdString(),
             service.me(new_token).value("uuid", std::string()));
}

void TestWindowFlow::expired_login_clears_session_then_timers_call_nothing()
{
    LocalAccountService service;
    QVERIFY(service.start());
    Harness h;
    // The service does not know this token, so the start-up fetch is refused although the store
    // looks logged in.
    h.store.manager()->save_from_login(QStringLiteral("a-token-the-service-never-gave"),
                                       Json::object());
    bool file_gone_while_shown = false;
    QStringList texts;
    DialogScript script;
    script.then([&](QWidget *modal) {
        texts = label_texts(modal);
        // The session has to be gone before the message opens, not after it is dismissed: a modal
        // dialog keeps the event loop running, so timers can still fire beneath it. The flag
        // starts false and stays so if no dialog comes.
        file_gone_while_shown = !QFile::exists(h.store.file_path());
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
    });
    h.open();
    testenv::wait_until([&] { return script.done(); });
    QCOMPARE(texts, QStringList{"登录已过期，请重新登录。"});
    QVERIFY(file_gone_while_shown);
    h.wait_for_root(MainWindow::ROOT_LOGIN);
    QVERIFY(!h.store.manager()->is_logged_in());
    // The API layer holds a token of its own; left in place, it would still go out with later
    // requests.
    QVERIFY(api::token().isEmpty());

    // Logged out: the refreshes have nobody to fetch for.
    h.wait_until_idle();
    // The three slots are called directly, without waiting for a timer or a click. Idleness is
    // checked straight afterwards, before a started worker could have finished unnoticed.
    testenv::call_slot(h.window.get(), "_auto_refresh_nodes");
    testenv::call_slot(h.window.get(), "_auto_refresh_user");
    testenv::call_slot(h.window.get(), "_manual_refresh");
    QVERIFY(h.window->workers().is_idle());
    QVERIFY(script.unexpected().isEmpty());
}

// The account is registered on one device and used here through an e-mail login. When the
// registering device lifts this one, the next user refresh no longer lists it, and the window must
// log out, explain why and show the login page.
void TestWindowFlow::device_kick_deletes_session_and_shows_login()
{
    LocalAccountService service(NO_CODE_INTERVAL);
    QVERIFY(service.start());
    const QString owner_device = QStringLiteral("Desktop_00000000AB02");
    const QString email = QStringLiteral("kick@example.test");
    const QString owner_token = service.bound_guest(owner_device, email);
    QVERIFY(!owner_token.isEmpty());
    Harness h;
    const QString token = email_login(service, email, h.store.device_id());
    QVERIFY(!token.isEmpty());
    h.store.manager()->save_from_login(token, Json::object());
    MainWindow &w = h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    h.wait_until_idle();
    // The device has to be listed first; otherwise its absence later would not show that the lift
    // caused the logout.
    QVERIFY(h.store.session()->login_devices.contains(h.store.device_id()));

    // The registering device logs this one out.
    const Json lift = {{"device", h.store.device_id().toStdString()}};
    QCOMPARE(service.call("POST", "/bound/lift", owner_token, owner_device, lift).status, 200);
    QStringList texts;
    bool file_gone_while_shown = false;
    QString home_state;
    DialogScript script;
    script.then([&](QWidget *modal) {
        texts = label_texts(modal);
        file_gone_while_shown = !QFile::exists(h.store.file_path());
        // Read while the message is up, so the power button must already be off by then and not
        // merely after the dialog closes.
        home_state = w.home_page()->power_button()->state();
        QCOMPARE(modal->windowTitle(), QStringLiteral("账号异常"));
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
    });
    testenv::call_slot(&w, "_auto_refresh_user");
    testenv::wait_until([&] { return script.done(); });
    QCOMPARE(texts, QStringList{"您的账号已在其他设备登录，当前设备已被退出，请重新登录。"});
    QVERIFY(file_gone_while_shown);
    QCOMPARE(home_state, QStringLiteral("disconnected"));
    h.wait_for_root(MainWindow::ROOT_LOGIN);
    QVERIFY(!h.store.manager()->is_logged_in());
}

// An empty list and a missing one both say nothing about this device, so neither counts as a kick.
// A non-empty list that lacks the device does, as the "device kicked" row of the switch test
// shows.
void TestWindowFlow::device_list_without_kick_data()
{
    QTest::addColumn<Json>("me");
    QTest::newRow("empty list") << Json{{"uuid", "u1"}, {"login_device", Json::array()}};
    QTest::newRow("no list") << Json{{"uuid", "u1"}};
}

void TestWindowFlow::device_list_without_kick()
{
    QFETCH(Json, me);
    ScriptedAccountService stub;
    stub.answer("GET", "/users/me", 200, me);
    DialogScript script;
    Harness h;
    h.store.manager()->save_from_login(QStringLiteral("tok"), Json::object());
    h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    testenv::wait_until([&] { return !stub.requests_to("/users/me").empty(); });
    h.wait_until_idle();
    QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(", ")));
    QVERIFY(h.store.manager()->is_logged_in());
    // Shows that the user object was really processed; without this, the missing dialog could just
    // mean the answer was ignored.
    QCOMPARE(h.store.session()->user_id, QStringLiteral("u1"));
    QCOMPARE(h.root(), int(MainWindow::ROOT_MAIN));
}

// The smart entry is a placeholder that lasts until the next node refresh, which replaces it with
// a node from the list. The choice is random, so the test checks membership in the list and not a
// particular node.
void TestWindowFlow::smart_entry_becomes_random_real_node()
{
    LocalAccountService service;
    QVERIFY(service.start());
    Harness h;
    MainWindow &w = h.open_as_guest(service);

    Q_EMIT w.nodes_page()->node_selected(widgets::smart_node());
    QVERIFY(widgets::is_smart_node(w.selected_node()));
    QCOMPARE(w.home_page()->node_name()->text(), QStringLiteral("智能选择"));

    testenv::call_slot(&w, "_auto_refresh_nodes");
    testenv::wait_until([&] { return !widgets::is_smart_node(w.selected_node()); });
    const Json chosen = w.selected_node();
    // None of the service's four nodes is filtered out, so each of them is a possible choice.
    QVERIFY(widgets::real_nodes(w.nodes()).get<std::vector<Json>>().size() == 4);
    QVERIFY(std::find(w.nodes().begin(), w.nodes().end(), chosen) != w.nodes().end());
    // The window, the home page and the nodes page each report a selection; all three have to name
    // the same node.
    QCOMPARE(w.home_page()->selected_node(), chosen);
    QCOMPARE(w.nodes_page()->selected_id(), chosen.at("id"));
}

void TestWindowFlow::node_list_without_real_node_selects_nothing()
{
    QTemporaryDir dir;
    // Each entry fails in one way: the first has an address but a negative id, the second a valid
    // id but no address. Neither may be selected.
    const Json nodes = Json::array({Json{{"id", -1}, {"url", "vless://x@h:1"}, {"tag", "智能"}},
                                    Json{{"id", 3}, {"url", ""}, {"tag", "JP"}}});
    LocalAccountService service({QStringLiteral("--nodes"), write_nodes(dir, nodes)});
    QVERIFY(service.start());
    Harness h;
    h.store.manager()->save_from_login(service.guest(h.store.device_id()), Json::object());
    MainWindow &w = h.open();
    // Both entries still arrive in the list; it is the selection that leaves them out.
    testenv::wait_until([&] { return w.nodes().size() == 2; });
    QVERIFY(w.selected_node().is_null());
    QCOMPARE(w.home_page()->node_name()->text(), QStringLiteral("智能选择"));
    QVERIFY(w.nodes_page()->selected_id().is_null());
}

// An answer belongs to the account that asked. Here the old account's 410 is held back until
// another account is stored; acting on it then would show the expiry message and delete the new
// login.
void TestWindowFlow::result_of_replaced_account_is_dropped()
{
    ScriptedAccountService stub;
    AnswerGate gate(stub.server());
    stub.server().route("GET", "/users/me", gate.hold(410, R"({"code": 410, "msg": "expired"})"));
    DialogScript script;
    Harness h;
    h.store.manager()->save_from_login(QStringLiteral("old-account"), Json::object());
    h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    // The request must be out with the old token before the session is replaced, or the refresh
    // would simply run for the new account.
    testenv::wait_until([&] { return !stub.requests_to("/users/me").empty(); });
    // Another account logs in while the old account's refresh is under way.
    h.store.manager()->save_from_login(QStringLiteral("new-account"), Json::object());
    gate.open();
    h.wait_until_idle();
    // Idle workers may still have left signals in the queue; the short wait delivers them, so a
    // late message would be noticed.
    QTest::qWait(50);
    QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(", ")));
    QCOMPARE(session_token(h.store.manager()), QStringLiteral("new-account"));
    QCOMPARE(h.root(), int(MainWindow::ROOT_MAIN));
}

// A service that answers a byte at a time, each inside the silence limit, holds a refresh for
// minutes: the timers and the refresh button must not start more of the same meanwhile.
void TestWindowFlow::refreshes_never_pile_up()
{
    ScriptedAccountService service;
    HttpsTestServer &server = service.server();
    AnswerGate gate(server);
    // Builds a handler that sends one blank every 100 ms until the gate opens, then the real
    // answer. JSON allows leading whitespace, so the padded body still parses.
    const auto trickle = [&server, &gate](std::string answer) {
        // The answer is captured by value because the handler outlives this call; server and gate
        // are references and must outlive the handler.
        return [&server, &gate, answer](const httplib::Request &, httplib::Response &response) {
            response.set_chunked_content_provider(
                "application/octet-stream",
                [&server, &gate, answer](std::size_t, httplib::DataSink &sink) {
                    while (!gate.is_open() && !server.stopping()) {
                        // A failed write means the client has gone; returning false ends the
                        // transfer.
                        if (!sink.write(" ", 1))
                            return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    sink.write(answer.data(), answer.size());
                    sink.done();
                    return true;
                });
        };
    };
    server.route("GET", "/nodes/", trickle(R"({"code":200,"data":""})"));
    server.route("GET", "/users/me", trickle(R"({"code":200,"data":{"username":"u1"}})"));
    Harness h;
    h.store.login(Json{{"username", "u1"}});
    MainWindow &w = h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    // Both fetches have to be under way before the rounds begin, so that each later call meets a
    // running one.
    testenv::wait_until([&] {
        return service.requests_to("/nodes/").size() == 1 &&
               service.requests_to("/users/me").size() == 1;
    });

    // Five rounds of three slots make fifteen calls, none of which may add a request. The pause in
    // each round gives a wrongly started one time to reach the server and be counted.
    for (int round = 0; round < 5; ++round) {
        testenv::call_slot(&w, "_auto_refresh_nodes");
        testenv::call_slot(&w, "_auto_refresh_user");
        testenv::call_slot(&w, "_manual_refresh");
        QTest::qWait(50);
    }
    QCOMPARE(service.requests_to("/nodes/").size(), std::size_t(1));
    QCOMPARE(service.requests_to("/users/me").size(), std::size_t(1));
    // One worker for the nodes and one for the user object.
    QCOMPARE(int(w.workers().workers().size()), 2);

    // What was asked meanwhile is fetched once, after the call that ran.
    gate.open();
    h.wait_until_idle();
    // One request that was running plus one follow-up makes two, however many calls came in
    // between.
    QCOMPARE(service.requests_to("/nodes/").size(), std::size_t(2));
    QCOMPARE(service.requests_to("/users/me").size(), std::size_t(2));
}

// A login is complete only once its user object has arrived. The test holds that object back,
// leaves the page with the back button and then releases it: the late answer must change neither
// session, token, file nor page.
void TestWindowFlow::back_drops_login_in_flight()
{
    ScriptedAccountService stub;
    AnswerGate gate(stub.server());
    stub.server().reply("POST", "/users/login/email", 200,
                        R"({"code": 200, "msg": "ok", "encrypted_token": "tok-new"})");
    // The old account's user object comes at once; the new one's only when the test says so.
    stub.server().route(
        "GET", "/users/me", [&](const httplib::Request &req, httplib::Response &res) {
            // The header tells the accounts apart, so refreshes of the old one are answered even
            // while the new one's request is held.
            const bool new_account = req.get_header_value("Authorization") == "Bearer tok-new";
            if (new_account)
                gate.wait();
            // The new object says already_free_vip false, which would bring a welcome if the login
            // went through. The old one lacks the key, so any dialog could only come from the
            // dropped login.
            const Json me = new_account ? Json{{"uuid", "u-new"}, {"already_free_vip", false}}
                                        : Json{{"uuid", "u-old"}, {"username", "old"}};
            res.set_content(Json{{"code", 200}, {"msg", "ok"}, {"data", me}}.dump(),
                            "application/json");
        });
    DialogScript script;
    Harness h;
    h.store.manager()->save_from_login(QStringLiteral("tok-old"), Json::object());
    MainWindow &w = h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    h.wait_until_idle();
    QCOMPARE(h.store.session()->user_id, QStringLiteral("u-old"));

    Q_EMIT w.settings_page()->switch_account();
    w.login_page()->findChild<QLineEdit *>(QStringLiteral("emailInput"))->setText("b@example.test");
    w.login_page()->findChild<QLineEdit *>(QStringLiteral("codeInput"))->setText("123456");
    QTest::mouseClick(h.login_button("loginButton"), Qt::LeftButton);
    // Searches the whole record, because the old account's requests to the same path are in it
    // too.
    const auto fetching_new_user = [&] {
        for (const RecordedRequest &request : stub.requests_to("/users/me"))
            if (request.header("Authorization") == "Bearer tok-new")
                return true;
        return false;
    };
    testenv::wait_until(fetching_new_user);
    // A refresh while the new user object is on its way still runs as the old account.
    QCOMPARE(api::token(), QStringLiteral("tok-old"));
    // Counted before the refresh, so the wait ends on the new request and back() below refers to
    // it.
    const std::size_t before = stub.requests_to("/users/me").size();
    testenv::call_slot(&w, "_auto_refresh_user");
    testenv::wait_until([&] { return stub.requests_to("/users/me").size() > before; });
    QCOMPARE(stub.requests_to("/users/me").back().header("Authorization"),
             std::string("Bearer tok-old"));
    // The login page has workers of its own, so the window's can become idle while the held login
    // is still waiting.
    testenv::wait_until([&] { return h.window->workers().is_idle(); });
    QCOMPARE(h.store.session()->user_id, QStringLiteral("u-old"));

    // Back comes before the gate opens; the other way round the login could complete normally and
    // nothing would be left to drop.
    QTest::mouseClick(h.login_button("backButton"), Qt::LeftButton);
    QCOMPARE(h.root(), int(MainWindow::ROOT_MAIN));
    gate.open();
    testenv::wait_until([&] { return w.login_page()->workers().is_idle(); });
    // Outlasts the welcome delay, so a dialog scheduled by the dropped login would have appeared.
    QTest::qWait(MainWindow::WELCOME_DELAY_MS + 100);
    h.wait_until_idle();

    // The old account is still the one in force, and nobody was welcomed.
    QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(", ")));
    QCOMPARE(session_token(h.store.manager()), QStringLiteral("tok-old"));
    QCOMPARE(api::token(), QStringLiteral("tok-old"));
    QCOMPARE(h.store.session()->user_id, QStringLiteral("u-old"));
    QCOMPARE(h.store.file().value("token", std::string()), std::string("tok-old"));
    QVERIFY(stub.requests_to("/users/claimVip").empty());
    QCOMPARE(h.root(), int(MainWindow::ROOT_MAIN));
}

void TestWindowFlow::logout_during_switch_shows_normal_login_page_data()
{
    QTest::addColumn<bool>("expired");
    QTest::newRow("login expired (410)") << true;
    QTest::newRow("device kicked") << false;
}

// Switching shows the login page with a way back to the old account. If that account is logged out
// meanwhile, the way back leads nowhere, so the page has to change to its normal form while it is
// already on screen.
void TestWindowFlow::logout_during_switch_shows_normal_login_page()
{
    QFETCH(bool, expired);
    ScriptedAccountService stub;
    // No device list and no error, so start-up finishes without a logout; the answer that causes
    // one is set later.
    stub.answer("GET", "/users/me", 200, Json{{"uuid", "u1"}});
    DialogScript script;
    script.then_click(QStringLiteral("确定"));
    Harness h;
    h.store.manager()->save_from_login(QStringLiteral("tok"), Json::object());
    MainWindow &w = h.open();
    h.wait_for_root(MainWindow::ROOT_MAIN);
    h.wait_until_idle();
    Q_EMIT w.settings_page()->switch_account();
    QVERIFY(h.login_button("backButton")->isVisibleTo(&w));

    // Replaced once the workers are idle, so that the next refresh is the one to meet it. The kick
    // comes as an ordinary 200 whose list names just another device.
    if (expired)
        stub.server().reply("GET", "/users/me", 410, R"({"code": 410, "msg": "expired"})");
    else
        stub.answer("GET", "/users/me", 200,
                    Json{{"uuid", "u1"}, {"login_device", {"Desktop_0000000000FF"}}});
    testenv::call_slot(&w, "_auto_refresh_user");
    testenv::wait_until([&] { return script.done(); });
    // The login page was already showing because of the switch, so this holds either way; the
    // session and the buttons below are what prove the logout.
    h.wait_for_root(MainWindow::ROOT_LOGIN);
    QVERIFY(!h.store.manager()->is_logged_in());
    // Nothing to go back to: the page offers the guest login instead.
    QVERIFY(!h.login_button("backButton")->isVisibleTo(&w));
    QVERIFY(h.login_button("guestButton")->isVisibleTo(&w));
    // Being visible is not enough: the guest login must also be ready to click after the switch
    // was cut short.
    QVERIFY(h.login_button("guestButton")->isEnabled());
}

// Provides main() with an application object, runs the slots and returns the result. The moc file
// has to be included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TestWindowFlow)
#include "test_window_flow.moc"
