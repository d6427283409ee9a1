#include "support/AnswerGate.h"
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/ScriptedAccountService.h"
#include "support/SlotCall.h"
#include "support/StoredSession.h"
#include "support/StyleProbe.h"
#include "ui/dialogs/BindEmailDialog.h"
#include "ui/pages/MenuRow.h"
#include "ui/pages/SettingsPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

constexpr char SEND_PATH[] = "/code/sendVerifyCode";
constexpr char BIND_PATH[] = "/bound/email";
// Compared as exact strings with the probed label colour, so the upper-case hex digits matter.
constexpr char GREEN[] = "#27AE60";
constexpr char RED[] = "#FF5370";

// An account without an address: email is null and is_bind is false. Tests copy this and change
// single fields, so whatever they leave alone, uuid included, stays the same between accounts.
Json guest_user()
{
    return Json{{"uuid", "u-7"},
                {"username", "guest_7"},
                {"email", nullptr},
                {"is_bind", false},
                {"login_device", Json::array()}};
}

// The dialog's widgets, found the way a user finds them: by what they are.
struct BindForm
{
    // The widgets are looked up once by object name, and findChild gives null when none matches,
    // so a renamed widget shows up as a null pointer at first use. The pointers are borrowed: a
    // form must not be used after its dialog is deleted.
    explicit BindForm(QWidget *dialog)
        : email(dialog->findChild<QLineEdit *>(QStringLiteral("emailInput"))),
          code(dialog->findChild<QLineEdit *>(QStringLiteral("codeInput"))),
          send(dialog->findChild<QPushButton *>(QStringLiteral("sendButton"))),
          bind(dialog->findChild<QPushButton *>(QStringLiteral("bindButton"))),
          cancel(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))),
          status(dialog->findChild<QLabel *>(QStringLiteral("statusLabel"))),
          timer(dialog->findChild<QTimer *>(QStringLiteral("cooldownTimer")))
    {}

    void fill(const QString &address, const QString &code_text) const
    {
        email->setText(address);
        code->setText(code_text);
    }

    QLineEdit *email;
    QLineEdit *code;
    QPushButton *send;
    QPushButton *bind;
    QPushButton *cancel;
    QLabel *status;
    QTimer *timer;
};

QString body_of(const RecordedRequest &request)
{
    return QString::fromStdString(request.body);
}

// Reads the file rather than the session in memory. The key must exist and hold a string, since
// at() and get() throw otherwise; an account without an address is therefore expected to be stored
// as an empty string, not as null.
QString stored_email(const StoredSession &store)
{
    return json::to_qstring(store.file().at("email").get<std::string>());
}

} // namespace

class TestBindEmail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void blank_fields_do_nothing();
    void blank_fields_do_nothing_data();
    void sent_code_starts_the_cooldown();
    void cooldown_holds_the_send_button();
    void failed_send_reenables_at_once();
    void failed_send_after_a_success_keeps_green();
    void failed_bind_shows_text_for_code();
    void failed_bind_shows_text_for_code_data();
    void successful_bind_stores_address_and_hides_row();
    void bind_finishing_after_close_is_still_stored();
    void bind_of_a_logged_out_account_is_not_stored_data();
    void bind_of_a_logged_out_account_is_not_stored();

private:
    void send_and_wait(BindEmailDialog &dialog, const QString &expected_status);

    // Declared before the store, so that even without the cleanup calls the store would be
    // destroyed first and the service last.
    std::unique_ptr<ScriptedAccountService> _service;
    std::unique_ptr<StoredSession> _store;
};

void TestBindEmail::initTestCase()
{
    _service = std::make_unique<ScriptedAccountService>();
}

// Runs before every test and every data row. Tests count requests from zero, as in size() == 1,
// and so rely on the service being reset here.
void TestBindEmail::init()
{
    _service->reset();
    _store = std::make_unique<StoredSession>();
    _store->login(guest_user());
}

void TestBindEmail::cleanup()
{
    _store.reset();
}

void TestBindEmail::cleanupTestCase()
{
    _service.reset();
}

// Clicks send and waits for the answer. The button has to be disabled as soon as the click
// returns, before any answer can be handled. Counting requests relative to the number before lets
// a test call this twice. A failed check here returns only from this helper: the test is marked as
// failed, but the caller carries on.
void TestBindEmail::send_and_wait(BindEmailDialog &dialog, const QString &expected_status)
{
    const BindForm form(&dialog);
    const std::size_t before = _service->requests_to(SEND_PATH).size();
    QTest::mouseClick(form.send, Qt::LeftButton);
    QVERIFY(!form.send->isEnabled());
    testenv::wait_until([&] { return !dialog.has_running_calls(); });
    QCOMPARE(_service->requests_to(SEND_PATH).size(), before + 1);
    QCOMPARE(form.status->text(), expected_status);
}

// Where a row needs a second field, that field is valid, so only the blank one can be what stops
// the call. Tabs and spaces count as blank, just like an empty string.
void TestBindEmail::blank_fields_do_nothing_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("press_send");
    QTest::newRow("send, empty address") << QString() << QString() << true;
    QTest::newRow("send, blank address") << QStringLiteral(" \t ") << "123456" << true;
    QTest::newRow("bind, empty address") << QString() << "123456" << false;
    QTest::newRow("bind, blank code") << "a@example.com" << QStringLiteral("   ") << false;
}

void TestBindEmail::blank_fields_do_nothing()
{
    QFETCH(QString, email);
    QFETCH(QString, code);
    QFETCH(bool, press_send);
    // Both paths would answer with success, so a call that should not happen would be recorded
    // instead of failing unnoticed.
    _service->answer_post(SEND_PATH, 200, 200);
    _service->answer_post(BIND_PATH, 200, 200);

    BindEmailDialog dialog(_store->manager());
    dialog.show();
    const BindForm form(&dialog);
    form.fill(email, code);
    QTest::mouseClick(press_send ? form.send : form.bind, Qt::LeftButton);

    // Checked straight after the click, without waiting: no call may even have begun.
    QVERIFY(!dialog.has_running_calls());
    QVERIFY(form.send->isEnabled());
    QVERIFY(form.status->text().isEmpty());
    QVERIFY(dialog.isVisible());
    QVERIFY(_service->server().requests().empty());
}

void TestBindEmail::sent_code_starts_the_cooldown()
{
    _service->answer_post(SEND_PATH, 200, 200);
    BindEmailDialog dialog(_store->manager());
    dialog.show();
    const BindForm form(&dialog);
    // The spaces around the address must be gone from the request body checked below.
    form.fill(QStringLiteral("  new@example.com "), QString());

    send_and_wait(dialog, QStringLiteral("验证码已发送"));
    const RecordedRequest request = _service->requests_to(SEND_PATH).front();
    // The body is compared as raw text, so the order of the keys and the absence of spaces are
    // part of the check.
    QCOMPARE(body_of(request),
             QStringLiteral(R"({"email":"new@example.com","code_type":"bound"})"));
    QCOMPARE(request.header("Authorization"), std::string("Bearer token-of-the-test"));

    QCOMPARE(testenv::text_colour(form.status), QString::fromLatin1(GREEN));
    QVERIFY(form.timer->isActive());
    QCOMPARE(form.timer->interval(), 1000);
    // Until the first tick the disabled button still reads "发送".
    QCOMPARE(form.send->text(), QStringLiteral("发送"));
    QVERIFY(!form.send->isEnabled());

    // Everything below runs without the event loop, so only these ticks count.
    for (int remaining = 59; remaining >= 1; --remaining) {
        // The cooldown starts at 60, so the first tick shows "59s" and the 59th shows "1s". The
        // 60th, after the loop, restores the caption, enables the button and stops the timer.
        testenv::call_slot(&dialog, "_tick_cooldown");
        QCOMPARE(form.send->text(), QStringLiteral("%1s").arg(remaining));
        QVERIFY(!form.send->isEnabled());
    }
    testenv::call_slot(&dialog, "_tick_cooldown");
    QCOMPARE(form.send->text(), QStringLiteral("发送"));
    QVERIFY(form.send->isEnabled());
    QVERIFY(!form.timer->isActive());
}

void TestBindEmail::cooldown_holds_the_send_button()
{
    // However the cooldown is started (the gallery starts it directly), the button waits for it.
    BindEmailDialog dialog(_store->manager());
    const BindForm form(&dialog);
    QVERIFY(form.send->isEnabled());
    testenv::call_slot(&dialog, "_start_cooldown", Q_ARG(int, BindEmailDialog::COOLDOWN_SECONDS));
    QVERIFY(!form.send->isEnabled());
    // 18 ticks from 60 leave 42.
    for (int tick = 0; tick < 18; ++tick)
        testenv::call_slot(&dialog, "_tick_cooldown");
    QCOMPARE(form.send->text(), QStringLiteral("42s"));
    QVERIFY(!form.send->isEnabled());
}

void TestBindEmail::failed_send_reenables_at_once()
{
    // The service sends its own message along, but the status is expected to show the dialog's
    // text with the code, not those words.
    _service->answer_post(SEND_PATH, 429, 429, "请求过于频繁");
    BindEmailDialog dialog(_store->manager());
    dialog.show();
    const BindForm form(&dialog);
    form.fill(QStringLiteral("new@example.com"), QString());

    send_and_wait(dialog, QStringLiteral("发送失败（429）"));
    QCOMPARE(testenv::text_colour(form.status), QString::fromLatin1(RED));
    QVERIFY(form.send->isEnabled());
    QCOMPARE(form.send->text(), QStringLiteral("发送"));
    QVERIFY(!form.timer->isActive());
    QCOMPARE(dialog.cooldown(), 0);
}

void TestBindEmail::failed_send_after_a_success_keeps_green()
{
    _service->answer_post(SEND_PATH, 200, 200);
    BindEmailDialog dialog(_store->manager());
    dialog.show();
    const BindForm form(&dialog);
    form.fill(QStringLiteral("new@example.com"), QString());
    send_and_wait(dialog, QStringLiteral("验证码已发送"));
    // Runs the whole cooldown down. Without this the button would still be disabled, and the
    // second click would send nothing.
    for (int tick = 0; tick < BindEmailDialog::COOLDOWN_SECONDS; ++tick)
        testenv::call_slot(&dialog, "_tick_cooldown");
    QVERIFY(form.send->isEnabled());

    _service->answer_post(SEND_PATH, 500, 500);
    send_and_wait(dialog, QStringLiteral("发送失败（500）"));
    // Only the text changes on this second answer. The colour stays that of the earlier success,
    // unlike a first failed send, which is red.
    QCOMPARE(testenv::text_colour(form.status), QString::fromLatin1(GREEN));
    QVERIFY(form.send->isEnabled());
}

// 409, 404 and 400 have texts of their own; 500 and 403 stand for the remaining codes, which share
// one text with the number in brackets.
void TestBindEmail::failed_bind_shows_text_for_code_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("409") << 409 << QStringLiteral("该邮箱已被其他账号绑定");
    QTest::newRow("404") << 404 << QStringLiteral("验证码错误或已过期");
    QTest::newRow("400") << 400 << QStringLiteral("请求参数错误，请重试");
    QTest::newRow("500") << 500 << QStringLiteral("绑定失败（500）");
    QTest::newRow("403") << 403 << QStringLiteral("绑定失败（403）");
}

void TestBindEmail::failed_bind_shows_text_for_code()
{
    QFETCH(int, code);
    _service->answer_post(SEND_PATH, 200, 200);
    _service->answer_post(BIND_PATH, code, code, "service words");
    BindEmailDialog dialog(_store->manager());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    const BindForm form(&dialog);
    // A green send status first: a bind failure must still turn the line red.
    form.fill(QStringLiteral("new@example.com"), QStringLiteral("123456"));
    send_and_wait(dialog, QStringLiteral("验证码已发送"));

    QTest::mouseClick(form.bind, Qt::LeftButton);
    testenv::wait_until([&] { return !dialog.has_running_calls(); });
    QTEST(form.status->text(), "text");
    QCOMPARE(testenv::text_colour(form.status), QString::fromLatin1(RED));
    QVERIFY(dialog.isVisible());
    QCOMPARE(accepted.count(), 0);
    // A refused bind must leave both copies of the account alone, the one in memory and the one in
    // the file.
    QVERIFY(_store->session()->email.isEmpty());
    QCOMPARE(stored_email(*_store), QString());
}

void TestBindEmail::successful_bind_stores_address_and_hides_row()
{
    _service->answer_post(BIND_PATH, 200, 200);
    Json user = guest_user();
    // Makes this device the one the account was registered on. The device row is expected to be
    // still visible after the bind, when the email row has gone.
    user["register_device"] = json::to_std(_store->device_id());
    _store->login(user);
    SettingsPage page(_store->manager());
    page.refresh_ui();
    QVERIFY(!page.bind_email_row()->isHidden());

    bool left_open = false;
    Qt::WindowModality modality = Qt::NonModal;
    DialogScript script;
    // Queued before the row is pressed, because the press returns only when the dialog has closed.
    // Results are carried out in local variables and checked after that.
    script.then([&](QWidget *modal) {
        // Like every other pop-up, it blocks only its own window.
        modality = modal->windowModality();
        const BindForm form(modal);
        form.fill(QStringLiteral("  new@example.com\t"), QStringLiteral(" 654321 "));
        QTest::mouseClick(form.bind, Qt::LeftButton);
        auto *dialog = qobject_cast<BindEmailDialog *>(modal);
        testenv::wait_until([dialog] { return !dialog->has_running_calls(); });
        // A bind that did not accept would leave the test waiting for ever: close it instead.
        left_open = dialog->isVisible();
        if (left_open)
            dialog->reject();
    });
    QTest::mousePress(page.bind_email_row(), Qt::LeftButton);
    QVERIFY2(!left_open, "a successful bind accepts the dialog");
    QCOMPARE(modality, Qt::WindowModal);

    const auto requests = _service->requests_to(BIND_PATH);
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(body_of(requests.front()),
             QStringLiteral(R"({"code":"654321","email":"new@example.com","code_type":"bound"})"));
    QCOMPARE(_store->session()->email, QStringLiteral("new@example.com"));
    QCOMPARE(stored_email(*_store), QStringLiteral("new@example.com"));
    // The bind changes the address but leaves is_bind false in the file, so the row's
    // disappearance cannot be read from that flag.
    QVERIFY(!_store->file().at("is_bind").get<bool>());
    QVERIFY(page.bind_email_row()->isHidden());
    QVERIFY(!page.device_row()->isHidden());
}

void TestBindEmail::bind_finishing_after_close_is_still_stored()
{
    AnswerGate gate(_service->server());
    _service->server().route("POST", BIND_PATH, gate.hold(200, R"({"code":200})"));

    QWidget host;
    QPointer<BindEmailDialog> dialog = new BindEmailDialog(_store->manager(), &host);
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    dialog->show();
    const BindForm form(dialog);
    form.fill(QStringLiteral("late@example.com"), QStringLiteral("111111"));
    QTest::mouseClick(form.bind, Qt::LeftButton);
    testenv::wait_until([&] { return _service->requests_to(BIND_PATH).size() == 1; });
    QTest::mouseClick(form.cancel, Qt::LeftButton);
    dialog->release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(dialog, "the dialog lives while its call runs");

    gate.open();
    testenv::wait_until([&] { return dialog.isNull(); });
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(_store->session()->email, QStringLiteral("late@example.com"));
    QCOMPARE(stored_email(*_store), QStringLiteral("late@example.com"));
}

void TestBindEmail::bind_of_a_logged_out_account_is_not_stored_data()
{
    QTest::addColumn<bool>("closed_first");
    // Still open, the dialog closes as after any successful bind; closed, it stays closed.
    QTest::newRow("dialog open") << false;
    QTest::newRow("dialog closed") << true;
}

void TestBindEmail::bind_of_a_logged_out_account_is_not_stored()
{
    QFETCH(bool, closed_first);
    AnswerGate gate(_service->server());
    _service->server().route("POST", BIND_PATH, gate.hold(200, R"({"code":200})"));

    QWidget host;
    QPointer<BindEmailDialog> dialog = new BindEmailDialog(_store->manager(), &host);
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    dialog->show();
    const BindForm form(dialog);
    form.fill(QStringLiteral("old@example.com"), QStringLiteral("111111"));
    QTest::mouseClick(form.bind, Qt::LeftButton);
    testenv::wait_until([&] { return _service->requests_to(BIND_PATH).size() == 1; });
    if (closed_first)
        QTest::mouseClick(form.cancel, Qt::LeftButton);
    dialog->release();

    // The account is logged out elsewhere and another one logs in before the answer comes.
    _store->manager()->clear();
    Json other = guest_user();
    other["username"] = "guest_8";
    QVERIFY(_store->manager()->save_from_login(QStringLiteral("token-of-another"), other));
    gate.open();
    testenv::wait_until([&] { return !dialog || !dialog->has_running_calls(); });

    QCOMPARE(accepted.count(), closed_first ? 0 : 1);
    QVERIFY(!dialog || !dialog->isVisible());
    QCOMPARE(_store->session()->username, QStringLiteral("guest_8"));
    QVERIFY(_store->session()->email.isEmpty());
    QCOMPARE(stored_email(*_store), QString());
    if (dialog)
        testenv::wait_until([&] { return dialog.isNull(); });
}

QTEST_MAIN(TestBindEmail)
#include "test_bind_email.moc"
