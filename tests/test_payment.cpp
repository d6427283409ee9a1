// The payment flow of the membership page and the QR payment dialog.
#include "support/AnswerGate.h"
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/ScriptedAccountService.h"
#include "support/UrlRecorder.h"
#include "support/VipPageHarness.h"
#include "ui/dialogs/PayMethodDialog.h"
#include "ui/dialogs/PayWaitDialog.h"
#include "ui/dialogs/QrImageLoader.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/pages/vip/PlanCard.h"
#include "ui/pages/vip/VipUserCard.h"
#include "ui/payment/PayCheckDialog.h"

#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// Texts of the method dialog's buttons. The scripts find the buttons by them, so emoji and spacing
// have to match the dialog.
const QString WXPAY = QStringLiteral("💚  微信支付");
const QString ALIPAY = QStringLiteral("💙  支付宝");
// Both the route served by the test server and the start of the request target that the encoding
// case compares.
const QString QR_PATH = QStringLiteral("/v1/create-qr-code/");
// Every scheme a test order sends, hostile ones included: none may reach a real handler (an
// address without a scheme, such as a network share, has the empty one).
const QStringList URL_SCHEMES = {"http",    "https",     "alipays",    "weixin", "file",
                                 "ms-msdt", "search-ms", "javascript", ""};
// Expected when the service says that the order is unpaid, either by HTTP status 402 or by a code
// such as 400 inside an answer with status 200.
const QString UNPAID = QStringLiteral("尚未收到付款，到账后将自动更新");
// Expected when a check gives no verdict on the order: a service fault, a gateway's page, an
// expired login or no connection.
const QString FAILED = QStringLiteral("支付结果查询失败，请稍后重试");
// No check by itself within any test's time: only the user's checks are sent.
const PaymentPacing QUIET{24 * 60 * 60 * 1000, 2 * 24 * 60 * 60 * 1000};

// A 240 × 240 image in `format`, padded with bytes after its end up to `padded_to` bytes
// (decoders read an image and stop).
std::string image_bytes(const char *format = "PNG", int padded_to = 0)
{
    // 240 × 240 is also the size the dialog asks for in its request.
    QImage image(240, 240, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    // Padding only adds bytes. A target at or below the encoded size, such as the default 0,
    // leaves the image as it is.
    if (padded_to > bytes.size())
        bytes.append(QByteArray(padded_to - bytes.size(), '\0'));
    return bytes.toStdString();
}

std::string png_bytes()
{
    return image_bytes();
}

// Rejects whatever dialog it is given, as its "取消" or its close button would.
void reject(QWidget *modal)
{
    // Ends the dialog's own event loop as well, which lets the code that opened the dialog go on.
    qobject_cast<QDialog *>(modal)->reject();
}

// Waits until the dialog's image download has ended and its answer has been delivered: the
// loader deletes itself only after that.
void wait_for_qr_answer(QrPayDialog &dialog)
{
    // The loader must still exist at the call. The pointer then turns null when the loader is
    // deleted, which needs the running event loop that wait_until provides.
    const QPointer<QrImageLoader> loader = dialog.loader();
    QVERIFY(loader);
    testenv::wait_until([&loader] { return loader.isNull(); });
}

// Runs `action` once, as soon as `ready` holds, in whatever event loop runs then (a dialog's).
void when(QObject *context, std::function<bool()> ready, std::function<void()> action)
{
    // A timer is used because the code that called exec() is blocked while a dialog is open: the
    // timer also fires in that nested loop. It belongs to `context`, so it ends with it even if
    // `ready` never held.
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context,
                     [timer, ready = std::move(ready), action = std::move(action)] {
                         if (!ready())
                             return;
                         // Stopped before the action runs. An action that enters an event loop
                         // itself would otherwise be started again by the next tick.
                         timer->stop();
                         action();
                     });
    timer->start(5);
}

bool shows_image(const QrPayDialog &dialog)
{
    // The test server's images measure 240 × 240, so the 200 × 200 asked for here also shows that
    // the dialog scaled the image.
    const QPixmap image = dialog.image();
    return !image.isNull() && image.size() == QSize(200, 200);
}

} // namespace

class TestPayment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void order_carries_selected_plan_and_method_data();
    void order_carries_selected_plan_and_method();
    void order_button_is_disabled_until_the_answer_data();
    void order_button_is_disabled_until_the_answer();
    void closing_method_dialog_orders_nothing();
    void order_shows_payment_by_precedence_data();
    void order_shows_payment_by_precedence();
    void order_answered_after_leaving_the_page_shows_nothing_data();
    void order_answered_after_leaving_the_page_shows_nothing();
    void order_answered_after_the_window_was_shown_again_is_shown();
    void qr_request_percent_encodes_the_text();
    void unpaid_confirmation_keeps_the_dialog_open_data();
    void unpaid_confirmation_keeps_the_dialog_open();
    void one_check_runs_at_a_time();
    void closing_the_dialog_stops_the_checks_data();
    void closing_the_dialog_stops_the_checks();
    void closed_dialog_that_lives_on_checks_nothing_data();
    void closed_dialog_that_lives_on_checks_nothing();
    void checks_end_at_the_time_limit();
    void order_without_trade_number_is_never_checked();
    void later_order_replaces_the_trade_number();
    void enter_in_the_waiting_dialog_checks_nothing_data();
    void enter_in_the_waiting_dialog_checks_nothing();
    void paid_order_closes_the_dialog_and_names_the_expiry_data();
    void paid_order_closes_the_dialog_and_names_the_expiry();
    void opening_the_page_again_checks_an_unpaid_order_once_data();
    void opening_the_page_again_checks_an_unpaid_order_once();
    void page_opened_during_its_check_asks_nothing_more();
    void logging_out_closes_the_dialog_and_stops_the_checks();
    void payment_of_a_logged_out_account_changes_nothing_data();
    void payment_of_a_logged_out_account_changes_nothing();

    void qr_dialog_handles_answers_data();
    void qr_dialog_handles_answers();
    void qr_dialog_rejects_an_untrusted_certificate();
    void closed_qr_dialog_is_never_touched();
    void closing_the_qr_dialog_never_waits_for_its_download();
    void qr_download_times_out();

private:
    // Clicks the buy button once the plans are in and waits until `script` has driven every
    // dialog and the page's service calls have ended.
    static void buy(VipPageHarness &harness, DialogScript &script);

    // One server for all cases, created once. init resets it each time, so the request counts that
    // the cases compare start from zero.
    std::unique_ptr<ScriptedAccountService> _service;
};

void TestPayment::initTestCase()
{
    _service = std::make_unique<ScriptedAccountService>();
}

void TestPayment::init()
{
    _service->reset();
    // The page asks for the plans when a harness is built, so they have to be offered first. One
    // price has a single decimal and one has none, which the order case needs to check the
    // two-decimal form.
    _service->offer_products(Json::parse(R"([
        {"label": "month", "value": "月卡", "price": 19.9, "average": 0.66},
        {"label": "quarter", "value": "季卡", "price": 30, "average": 0.33}
    ])"));
}

void TestPayment::buy(VipPageHarness &harness, DialogScript &script)
{
    // The plans have to be in before the click, since the order is made from the selected one.
    harness.wait_until_idle();
    QCOMPARE(harness.page.products().size(), std::size_t(2));
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    // Both conditions are needed. The click returns after the method dialog, while the payment
    // dialog opens only when the order's answer arrives, so idle calls alone or a finished script
    // alone would not show the end of the purchase.
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });
}

void TestPayment::order_carries_selected_plan_and_method_data()
{
    // The index of the plan card to click, or -1 to leave the page's own selection, which is the
    // quarter plan.
    QTest::addColumn<int>("click");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("body");
    // The body is compared byte for byte, key order included. Prices go out as text with two
    // decimals: 30 becomes "30.00" and 19.9 becomes "19.90".
    QTest::newRow("quarter preselected, WeChat")
        << -1 << WXPAY << QByteArray(R"({"money":"30.00","label":"quarter","pay_type":"wxpay"})");
    QTest::newRow("month clicked, Alipay")
        << 0 << ALIPAY << QByteArray(R"({"money":"19.90","label":"month","pay_type":"alipay"})");
}

void TestPayment::order_carries_selected_plan_and_method()
{
    QFETCH(int, click);
    QFETCH(QString, method);
    QFETCH(QByteArray, body);
    // An answer with nothing but a trade number gives the page nothing to show, so the script
    // needs no step for a payment dialog.
    _service->answer("POST", "/pays/", 200, {{"trade_no", "T-1"}});
    VipPageHarness harness;
    harness.wait_until_idle();
    if (click >= 0)
        QTest::mouseClick(harness.page.plan_cards().at(click), Qt::LeftButton);

    DialogScript script;
    script.then_click(method);
    buy(harness, script);

    const auto orders = _service->requests_to("/pays/");
    QCOMPARE(orders.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(orders[0].body), body);
    QCOMPARE(script.seen(), QStringList{"PayMethodDialog"});
    // The number is kept although no payment dialog appeared.
    QCOMPARE(harness.page.current_trade_no(), QStringLiteral("T-1"));
    QVERIFY(harness.page.buy_button()->isEnabled());
}

void TestPayment::order_button_is_disabled_until_the_answer_data()
{
    QTest::addColumn<QByteArray>("answer");
    // A created and a refused order must both release the button, and neither may bring up a
    // message.
    QTest::newRow("order created") << QByteArray(R"({"code":200,"data":{"trade_no":"T-2"}})");
    QTest::newRow("order refused") << QByteArray(R"({"code":500,"msg":"订单创建失败"})");
}

void TestPayment::order_button_is_disabled_until_the_answer()
{
    QFETCH(QByteArray, answer);
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    // The server takes the request and holds its answer until the gate opens, which freezes the
    // page in the state between order and answer.
    server.route("POST", "/pays/", gate.hold(200, answer.toStdString(), "application/json"));
    VipPageHarness harness;
    harness.wait_until_idle();

    DialogScript script;
    script.then_click(WXPAY);
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    // The request has reached the server, so the order is surely under way when the button is
    // looked at.
    testenv::wait_until([this] { return !_service->requests_to("/pays/").empty(); });
    QVERIFY(!harness.page.buy_button()->isEnabled());

    gate.open();
    harness.wait_until_idle();
    QVERIFY(harness.page.buy_button()->isEnabled());
    // No message about the order either way.
    QVERIFY(script.unexpected().isEmpty());
}

void TestPayment::closing_method_dialog_orders_nothing()
{
    VipPageHarness harness;
    harness.wait_until_idle();
    // Starts with a value the dialog never gives, so that the empty string compared below can only
    // have come from the dialog.
    QString pay_type = QStringLiteral("unset");
    DialogScript script;
    script.then([&](QWidget *modal) {
        auto *dialog = qobject_cast<PayMethodDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("选择支付方式"));
        QCOMPARE(dialog->size(), QSize(260, 170));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), &harness.page);
        pay_type = dialog->pay_type;
        // Closes the dialog as its window button would, without a method having been chosen.
        dialog->close();
    });
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);

    // No wait is needed here: the click runs the method dialog to its end before it returns.
    QVERIFY(script.done());
    QCOMPARE(pay_type, QString());
    harness.wait_until_idle();
    QVERIFY(_service->requests_to("/pays/").empty());
    QVERIFY(harness.page.buy_button()->isEnabled());
}

void TestPayment::order_shows_payment_by_precedence_data()
{
    // The rows expect this order: payurl, then urlscheme, then qrcode. A payurl is opened only
    // when it is https; a urlscheme may be https or one of the payment apps' schemes. Anything
    // else counts as absent, and if nothing remains no payment dialog appears.
    QTest::addColumn<QByteArray>("order");
    // The address handed to the system, or empty when nothing may be opened.
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QStringList>("dialogs");
    const QStringList browser{"PayMethodDialog", "PayWaitDialog"};
    const QStringList qr{"PayMethodDialog", "QrPayDialog"};
    QTest::newRow("payurl before qrcode")
        << QByteArray(R"({"trade_no":"T","payurl":"https://pay.test/p/1","qrcode":"q"})")
        << "https://pay.test/p/1" << browser;
    QTest::newRow("payurl before urlscheme")
        << QByteArray(R"({"payurl":"https://pay.test/p/2","urlscheme":"alipays://x","qrcode":"q"})")
        << "https://pay.test/p/2" << browser;
    QTest::newRow("urlscheme alone")
        << QByteArray(R"({"trade_no":"T","urlscheme":"alipays://pay?a=1"})") << "alipays://pay?a=1"
        << browser;
    // An empty payurl is treated like a missing one, so it does not block the field after it.
    QTest::newRow("empty payurl, urlscheme")
        << QByteArray(R"({"payurl":"","urlscheme":"weixin://wxpay/x","qrcode":"q"})")
        << "weixin://wxpay/x" << browser;
    QTest::newRow("qrcode alone") << QByteArray(R"({"trade_no":"T","qrcode":"weixin://q/1"})")
                                  << QString() << qr;
    QTest::newRow("nothing to show")
        << QByteArray(R"({"trade_no":"T"})") << QString() << QStringList{"PayMethodDialog"};
    // A field that fails its check is passed over for the next one.
    QTest::newRow("file payurl, app urlscheme")
        << QByteArray(R"({"trade_no":"T","payurl":"file:///C:/Windows/calc.exe",)"
                      R"("urlscheme":"alipays://pay?a=1","qrcode":"q"})")
        << "alipays://pay?a=1" << browser;
    QTest::newRow("plain http payurl, https urlscheme")
        << QByteArray(R"({"payurl":"http://pay.test/p","urlscheme":"https://pay.test/s"})")
        << "https://pay.test/s" << browser;
    QTest::newRow("handlers in both, qrcode")
        << QByteArray(R"({"trade_no":"T","payurl":"ms-msdt:/id PCWDiagnostic",)"
                      R"("urlscheme":"search-ms:query=x","qrcode":"weixin://q/2"})")
        << QString() << qr;
    // The delimiter js is needed because the script text contains a closing parenthesis followed
    // by a quote, which would end a plain raw string. The row also shows that an app scheme
    // accepted as urlscheme is refused as payurl.
    QTest::newRow("app scheme as payurl, script as urlscheme")
        << QByteArray(R"({"trade_no":"T","payurl":"weixin://wxpay/x",)"
                      R"js("urlscheme":"javascript:alert(1)"})js")
        << QString() << QStringList{"PayMethodDialog"};
    // The raw string holds JSON escapes, so each pair of backslashes is one in the decoded value:
    // the address starts with two and has one before each later part.
    QTest::newRow("network share")
        << QByteArray(R"({"trade_no":"T","payurl":"\\\\host\\share\\setup.exe"})") << QString()
        << QStringList{"PayMethodDialog"};
    QTest::newRow("no data at all")
        << QByteArray("null") << QString() << QStringList{"PayMethodDialog"};
}

void TestPayment::order_shows_payment_by_precedence()
{
    QFETCH(QByteArray, order);
    QFETCH(QString, opened);
    QFETCH(QStringList, dialogs);
    _service->answer("POST", "/pays/", 200, Json::parse(order.toStdString()));
    // Takes over the listed schemes before the page exists, so an address opened by the page is
    // recorded here and not passed to the desktop.
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);
    QWidget *owner = nullptr;

    DialogScript script;
    script.then_click(WXPAY);
    // The first entry is the method dialog, already handled by then_click. The loop adds one step
    // for each further dialog, so a list with one entry adds none and a payment dialog would then
    // be reported as unexpected.
    for (int i = 1; i < dialogs.size(); ++i) {
        script.then([&owner](QWidget *modal) {
            owner = modal->parentWidget();
            QCOMPARE(modal->windowModality(), Qt::WindowModal);
            reject(modal);
        });
    }
    buy(harness, script);

    QCOMPARE(script.seen(), dialogs);
    QVERIFY(script.unexpected().isEmpty());
    // Counts the opened addresses as well: opening payurl and then urlscheme too would be wrong
    // even if the first one matched.
    QCOMPARE(urls.opened().size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(urls.opened().first().toString(), opened);
    // The waiting dialog belongs to the top-level window, the QR dialog to the page.
    if (dialogs.size() > 1)
        QCOMPARE(owner, dialogs.last() == "PayWaitDialog" ? &harness.window
                                                          : static_cast<QWidget *>(&harness.page));
    // Cancelling asks the service nothing.
    QVERIFY(_service->requests_to("/pays/query").empty());
    // Whatever was shown, the order's trade number is kept for the result check.
    const Json answer = Json::parse(order.toStdString());
    // The row with null data has no object to read from, and value() throws on anything but an
    // object, hence the test before it. There, and in rows without trade_no, the expected number
    // is empty.
    QCOMPARE(harness.page.current_trade_no(),
             QString::fromStdString(answer.is_object() ? answer.value("trade_no", "") : ""));
}

void TestPayment::order_answered_after_leaving_the_page_shows_nothing_data()
{
    // Whether the page is visible again by the time the answer comes.
    QTest::addColumn<bool>("came_back");
    QTest::addColumn<QByteArray>("order");
    const QByteArray browser =
        R"({"code":200,"data":{"trade_no":"T-L","payurl":"https://pay.test/l"}})";
    const QByteArray qr = R"({"code":200,"data":{"trade_no":"T-L","qrcode":"weixin://q/l"}})";
    QTest::newRow("left, browser payment") << false << browser;
    QTest::newRow("left, QR payment") << false << qr;
    QTest::newRow("left and opened again") << true << browser;
}

void TestPayment::order_answered_after_leaving_the_page_shows_nothing()
{
    QFETCH(bool, came_back);
    QFETCH(QByteArray, order);
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    // Held at the server, so the page is certainly left before the answer exists.
    server.route("POST", "/pays/", gate.hold(200, order.toStdString(), "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.wait_until_idle();

    DialogScript script;
    script.then_click(WXPAY);
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([this] { return !_service->requests_to("/pays/").empty(); });
    // The window shows another page, as after "返回", and maybe this one again.
    harness.page.hide();
    // In this row the page is visible when the answer arrives and still must show nothing: having
    // been left in between is what counts, not the visibility at that moment.
    if (came_back)
        harness.page.show();
    gate.open();
    harness.wait_until_idle();
    // Runs what the answer may have queued, so that a dialog or a browser call posted for later
    // would show up in the checks below.
    QCoreApplication::sendPostedEvents();

    // Neither the browser nor a payment dialog; the page can take a new order.
    QCOMPARE(script.seen(), QStringList{"PayMethodDialog"});
    QVERIFY(urls.opened().isEmpty());
    QVERIFY(harness.page.buy_button()->isEnabled());
    // The number is dropped as well, so opening the page later has no order to ask about.
    QCOMPARE(harness.page.current_trade_no(), QString());
}

// Hidden to the tray and shown again, the window still shows the page the order came from.
void TestPayment::order_answered_after_the_window_was_shown_again_is_shown()
{
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    const std::string order =
        R"({"code":200,"data":{"trade_no":"T-W","payurl":"https://pay.test/w"}})";
    server.route("POST", "/pays/", gate.hold(200, order, "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.wait_until_idle();

    DialogScript script;
    // The second step cancels the waiting dialog, which is expected to appear in this case.
    script.then_click(WXPAY).then_click(QStringLiteral("取消"));
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([this] { return !_service->requests_to("/pays/").empty(); });
    // The top-level window is hidden, not the page. In Qt a child keeps its own shown state when
    // its window is hidden, so the page can tell this from being left through its own hide().
    harness.window.hide();
    harness.window.show();
    gate.open();
    harness.wait_until_idle();

    QCOMPARE(script.seen(), QStringList({"PayMethodDialog", "PayWaitDialog"}));
    QCOMPARE(urls.opened(), QList<QUrl>{QUrl(QStringLiteral("https://pay.test/w"))});
    QCOMPARE(harness.page.current_trade_no(), QStringLiteral("T-W"));
}

void TestPayment::qr_request_percent_encodes_the_text()
{
    // The text mixes characters that end or split a query (? & =), a space, a letter outside
    // ASCII, and the marks ~ _ . - that need no encoding.
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T"}, {"qrcode", "https://pay.test/qr?id=1&sig=a b:c/é~_.-"}});
    _service->server().reply("GET", QR_PATH.toStdString(), 200, png_bytes(), "image/png");
    VipPageHarness harness;
    bool image_shown = false;
    // A start value the image area never shows, so the empty text compared below proves that the
    // step ran to that point.
    QString text_while_shown = QStringLiteral("unset");

    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        auto *dialog = qobject_cast<QrPayDialog *>(modal);
        QVERIFY(dialog);
        // The image and the text are read only after the download's answer was delivered; before
        // that the dialog still shows its loading text.
        wait_for_qr_answer(*dialog);
        image_shown = shows_image(*dialog);
        text_while_shown = dialog->image_area()->text();
        reject(modal);
    });
    buy(harness, script);

    const auto requests = _service->requests_to(QR_PATH.toStdString());
    QCOMPARE(requests.size(), std::size_t(1));
    // A colon becomes %3A, ? becomes %3F, = becomes %3D, & becomes %26, a space %20 and not a plus
    // sign, and é its two UTF-8 bytes %C3%A9. The slash and the marks ~ _ . - stay. An & left as
    // it is would cut the text off at that point and start another parameter.
    QCOMPARE(QString::fromStdString(requests[0].target),
             QStringLiteral("/v1/create-qr-code/?size=240x240&data="
                            "https%3A//pay.test/qr%3Fid%3D1%26sig%3Da%20b%3Ac/%C3%A9~_.-"));
    QVERIFY(image_shown);
    QCOMPARE(text_while_shown, QString());
}

void TestPayment::unpaid_confirmation_keeps_the_dialog_open_data()
{
    // The order field that decides which dialog opens: payurl gives the waiting dialog, qrcode the
    // QR dialog.
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer"); // "unreachable": no service at all
    QTest::addColumn<QString>("line");
    const QByteArray unpaid = R"({"code":402,"msg":"订单未支付"})";
    QTest::newRow("browser, not paid yet") << "payurl" << 402 << unpaid << UNPAID;
    // The HTTP status alone does not decide: an answer with status 200 can carry the refusal in
    // its own code.
    QTest::newRow("browser, not paid, refused in the envelope")
        << "payurl" << 200 << QByteArray(R"({"code":400,"msg":"订单未支付"})") << UNPAID;
    QTest::newRow("QR, not paid yet") << "qrcode" << 402 << unpaid << UNPAID;
    QTest::newRow("browser, service fault")
        << "payurl" << 500 << QByteArray(R"({"code":500,"msg":"服务内部错误"})") << FAILED;
    QTest::newRow("QR, a gateway's page")
        << "qrcode" << 502 << QByteArray("<html><h1>502 Bad Gateway</h1></html>") << FAILED;
    // An expired login says nothing about the payment, so the line must not claim that the order
    // is unpaid.
    QTest::newRow("browser, login expired")
        << "payurl" << 200 << QByteArray(R"({"code":410,"msg":"登录已过期"})") << FAILED;
    // The status 0 is never sent. For this row the test points the application at a local port
    // without a service, so the route set up here is not reached.
    QTest::newRow("QR, service unreachable")
        << "qrcode" << 0 << QByteArray("unreachable") << FAILED;
}

void TestPayment::unpaid_confirmation_keeps_the_dialog_open()
{
    QFETCH(QString, field);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    // The trade number contains a space and an ampersand, which must arrive encoded as T%207%26x.
    // Unencoded, the ampersand would end the parameter after "T 7".
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T 7&x"}, {json::to_std(field), "https://pay.test/p"}});
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    server.route("GET", "/pays/query", gate.hold(status, answer.toStdString(), "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);
    QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("tok"),
                                                     {{"username", "u1"}, {"vip_timer", nullptr}}));
    harness.page._update_vip_card();
    // Remembered before the order, to show at the end that a check without a payment leaves the
    // membership as it was.
    const QString membership = harness.page.user_card()->membership_label()->text();
    // The two dialogs label the same button differently.
    const QString confirm_text =
        field == "payurl" ? QStringLiteral("已完成支付") : QStringLiteral("我已完成支付");

    // These values are collected inside the dialog and compared after it has closed. A failing
    // comparison in the step would return from the step alone, leaving the dialog open and its
    // event loop running.
    bool disabled_while_asking = false;
    QString line_while_asking;
    bool open_after_the_answer = false;
    QString shown;
    QString said_with_the_button;
    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        auto *dialog = qobject_cast<PayCheckDialog *>(modal);
        QVERIFY(dialog);
        QVERIFY(!dialog->status_line()->isVisible());
        // Set only now, after the order went through, so that the check fails and not the order.
        // It lasts until the end of this step, which covers the whole check.
        std::unique_ptr<EnvOverride> no_service;
        if (answer == "unreachable")
            no_service = std::make_unique<EnvOverride>("TARVELO_BASE_URL", "https://127.0.0.1:1");
        QPushButton *confirm = DialogScript::button(modal, confirm_text);
        QTest::mouseClick(confirm, Qt::LeftButton);
        // Read while the gate still holds the answer, together with the line shown meanwhile.
        disabled_while_asking = !confirm->isEnabled();
        line_while_asking = dialog->status_line()->text();
        gate.open();
        // The button is enabled again once the answer has been handled, so it marks the moment
        // when the final line can be read.
        testenv::wait_until([&] { return confirm->isEnabled(); });
        open_after_the_answer = dialog->isVisible();
        if (dialog->status_line()->isVisible())
            shown = dialog->status_line()->text();
        // Screen readers get the result through the button's description, which has to carry the
        // same line as the dialog.
        said_with_the_button = confirm->accessibleDescription();
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("取消")), Qt::LeftButton);
    });
    buy(harness, script);

    QVERIFY(disabled_while_asking);
    QCOMPARE(line_while_asking, QStringLiteral("正在查询支付结果..."));
    QVERIFY(open_after_the_answer);
    QCOMPARE(shown, line);
    QCOMPARE(said_with_the_button, line);
    const auto sent = _service->requests_to("/pays/query");
    // An unreachable service sees no request at all, so the encoded target is compared only in the
    // other rows.
    QCOMPARE(int(sent.size()), answer == "unreachable" ? 0 : 1);
    if (!sent.empty())
        QCOMPARE(QString::fromStdString(sent[0].target),
                 QStringLiteral("/pays/query?trade_no=T%207%26x"));
    // Nothing changed, and no other pop-up came.
    QVERIFY(_service->requests_to("/users/me").empty());
    QVERIFY(script.unexpected().isEmpty());
    QCOMPARE(harness.page.user_card()->membership_label()->text(), membership);
}

void TestPayment::one_check_runs_at_a_time()
{
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-1"}, {"payurl", "https://pay.test/1"}});
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    server.route("GET", "/pays/query",
                 gate.hold(402, R"({"code":402,"msg":"订单未支付"})", "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    // The first number is the interval between checks in milliseconds, the second the time after
    // which they stop. At 50 ms, the wait below spans ten intervals.
    harness.page.set_payment_pacing({50, 60 * 60 * 1000});

    std::size_t while_held = 0;
    bool disabled = false;
    QString shown;
    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        auto *dialog = qobject_cast<PayCheckDialog *>(modal);
        // A check by itself is on its way and held; the user asks meanwhile.
        testenv::wait_until([&] { return !_service->requests_to("/pays/query").empty(); });
        QPushButton *confirm = dialog->confirm_button();
        // The click must not send a second request. The button waits like after a check of its own
        // and takes over the answer of the one already under way.
        QTest::mouseClick(confirm, Qt::LeftButton);
        disabled = !confirm->isEnabled();
        // Many intervals pass; neither the user's check nor the next one by itself is sent.
        QTest::qWait(500);
        // Counted before the gate opens, because the checks by themselves go on afterwards and
        // would raise the number.
        while_held = _service->requests_to("/pays/query").size();
        gate.open();
        // The held check's answer is the one the user gets.
        testenv::wait_until([&] { return confirm->isEnabled(); });
        shown = dialog->status_line()->text();
        reject(modal);
    });
    buy(harness, script);

    QCOMPARE(while_held, std::size_t(1));
    QVERIFY(disabled);
    QCOMPARE(shown, UNPAID);
}

void TestPayment::closing_the_dialog_stops_the_checks_data()
{
    QTest::addColumn<QString>("field");
    // Whether the dialog is closed while an answer is held at the server or in the pause after an
    // answered check.
    QTest::addColumn<bool>("during_a_check");
    QTest::addColumn<bool>("by_escape");
    QTest::newRow("browser, between two checks") << "payurl" << false << false;
    QTest::newRow("browser, during a check") << "payurl" << true << false;
    QTest::newRow("QR, between two checks") << "qrcode" << false << false;
    QTest::newRow("QR, during a check, by Escape") << "qrcode" << true << true;
}

void TestPayment::closing_the_dialog_stops_the_checks()
{
    QFETCH(QString, field);
    QFETCH(bool, during_a_check);
    QFETCH(bool, by_escape);
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-C"}, {json::to_std(field), "https://pay.test/c"}});
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    // With the gate open from the start, every check is answered at once and the dialog gets into
    // its regular rhythm.
    if (!during_a_check)
        gate.open();
    server.route("GET", "/pays/query",
                 gate.hold(402, R"({"code":402,"msg":"订单未支付"})", "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing({20, 60 * 60 * 1000});

    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        // Checks by themselves, one after another (or one held).
        const std::size_t wanted = during_a_check ? 1 : 3;
        testenv::wait_until([&] { return _service->requests_to("/pays/query").size() >= wanted; });
        if (by_escape)
            QTest::keyClick(modal, Qt::Key_Escape);
        else
            QTest::mouseClick(DialogScript::button(modal, QStringLiteral("取消")), Qt::LeftButton);
    });
    buy(harness, script);
    // Counted before the gate opens. In the held rows the answer comes now, for a dialog already
    // closed, and must neither start another check nor bring up a message.
    const std::size_t at_close = _service->requests_to("/pays/query").size();
    gate.open();
    // Long enough for twenty-five more checks, were any still running.
    QTest::qWait(500);

    QCOMPARE(script.seen(),
             QStringList({"PayMethodDialog", field == "payurl" ? "PayWaitDialog" : "QrPayDialog"}));
    QCOMPARE(_service->requests_to("/pays/query").size(), at_close);
    QVERIFY(_service->requests_to("/users/me").empty());
    QVERIFY(script.unexpected().isEmpty());
}

void TestPayment::closed_dialog_that_lives_on_checks_nothing_data()
{
    QTest::addColumn<bool>("qr");
    QTest::newRow("waiting dialog") << false;
    QTest::newRow("QR dialog") << true;
}

// Shown without a nested event loop and only hidden when closed, as a dialog kept for later.
void TestPayment::closed_dialog_that_lives_on_checks_nothing()
{
    QFETCH(bool, qr);
    // No data, only the message: the order stays unpaid, so the checks have no reason to end by
    // themselves.
    _service->answer("GET", "/pays/query", 402, nullptr, "订单未支付");
    const PaymentPacing often{20, 60 * 60 * 1000};
    // The case owns the dialog, so rejecting it hides it but does not destroy it. Its checks must
    // end because it was closed, not because it was deleted.
    std::unique_ptr<PayCheckDialog> dialog;
    if (qr)
        dialog = std::make_unique<QrPayDialog>(QStringLiteral("weixin://q/k"),
                                               QStringLiteral("T-K"), nullptr, often);
    else
        dialog = std::make_unique<PayWaitDialog>(QStringLiteral("T-K"), nullptr, often);
    dialog->show();
    // Two requests show that the checks repeat before the dialog is closed.
    testenv::wait_until([this] { return _service->requests_to("/pays/query").size() >= 2; });
    dialog->reject();
    // A check sent just before the close may still reach the server, so the count is taken after a
    // short pause. The 400 ms that follow span twenty intervals, in which it must not grow.
    QTest::qWait(100);
    const std::size_t at_close = _service->requests_to("/pays/query").size();
    QTest::qWait(400);

    QCOMPARE(_service->requests_to("/pays/query").size(), at_close);
    QVERIFY(!dialog->watch().is_watching());
}

void TestPayment::checks_end_at_the_time_limit()
{
    _service->answer("POST", "/pays/", 200, {{"trade_no", "T-L"}, {"qrcode", "weixin://q/l"}});
    _service->answer("GET", "/pays/query", 402, nullptr, "订单未支付");
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    // A check every 20 ms and an end after 300 ms, short enough to see the limit pass within the
    // case.
    harness.page.set_payment_pacing({20, 300});

    std::size_t at_the_limit = 0;
    std::size_t a_while_later = 0;
    QString line_at_the_limit;
    QString line_after_asking;
    std::size_t after_asking = 0;
    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        auto *dialog = qobject_cast<PayCheckDialog *>(modal);
        const auto sent = [this] { return _service->requests_to("/pays/query").size(); };
        // Ended, or clearly past the limit.
        testenv::wait_until([&] { return !dialog->watch().is_watching() || sent() > 16; });
        // Read before the pause below, which covers fifteen more intervals and shows whether the
        // checks have really ended.
        at_the_limit = sent();
        line_at_the_limit = dialog->status_line()->text();
        QTest::qWait(300);
        a_while_later = _service->requests_to("/pays/query").size();
        // The user's own check still works, and starts the checks by themselves again.
        QTest::mouseClick(dialog->confirm_button(), Qt::LeftButton);
        // Enabled again means that the answer to the user's check has been handled and its line is
        // in place.
        testenv::wait_until([&] { return dialog->confirm_button()->isEnabled(); });
        line_after_asking = dialog->status_line()->text();
        after_asking = _service->requests_to("/pays/query").size();
        // Checked inside the step, since the dialog stops its watch when it closes.
        QVERIFY(dialog->watch().is_watching());
        reject(modal);
    });
    buy(harness, script);

    // A check every 20 ms for 300 ms: a few, and none after the limit.
    QVERIFY2(at_the_limit >= 2 && at_the_limit <= 16, qPrintable(QString::number(at_the_limit)));
    QCOMPARE(a_while_later, at_the_limit);
    QCOMPARE(line_at_the_limit, QStringLiteral("自动查询已停止，付款后请点击按钮"));
    // Exactly one more than at the limit: the user's own check.
    QCOMPARE(after_asking, at_the_limit + 1);
    QCOMPARE(line_after_asking, UNPAID);
}

void TestPayment::order_without_trade_number_is_never_checked()
{
    _service->answer("POST", "/pays/", 200, {{"payurl", "https://pay.test/n"}});
    // The service would report a payment, so any check sent by mistake would bring up a notice and
    // be noticed twice, in the request count and in the script.
    _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing({20, 60 * 60 * 1000});

    DialogScript script;
    script.then_click(WXPAY).then([](QWidget *modal) {
        // Ten intervals pass in which checks by themselves would have been sent.
        QTest::qWait(200);
        // Nothing can be asked about it: the button closes the dialog, as before.
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("已完成支付")),
                          Qt::LeftButton);
    });
    buy(harness, script);
    // Opening the page again is the other occasion for a check and must stay silent too when there
    // is no trade number.
    harness.page.hide();
    harness.page.show();
    harness.wait_until_idle();

    QVERIFY(script.done());
    QVERIFY(_service->requests_to("/pays/query").empty());
    QVERIFY(script.unexpected().isEmpty());
}

void TestPayment::later_order_replaces_the_trade_number()
{
    // The handler runs on a thread of the server, so the counter is atomic.
    std::atomic<int> orders{0};
    _service->server().route(
        "POST", "/pays/", [&orders](const httplib::Request &, httplib::Response &response) {
            // Numbers the orders from 1, so the first gets T-1 and the second T-2, each with its
            // own address.
            const int number = ++orders;
            const Json body = {{"code", 200},
                               {"data",
                                {{"trade_no", "T-" + std::to_string(number)},
                                 {"payurl", "https://pay.test/" + std::to_string(number)}}}};
            response.set_content(body.dump(), "application/json");
        });
    _service->answer("GET", "/pays/query", 400, nullptr, "订单未支付");
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);

    {
        // The inner block ends this script before the second one starts, so that only one of them
        // answers the dialogs at any time.
        DialogScript first;
        first.then_click(WXPAY).then_click(QStringLiteral("取消"));
        buy(harness, first);
    }
    DialogScript second;
    second.then_click(ALIPAY).then([](QWidget *modal) {
        auto *dialog = qobject_cast<PayCheckDialog *>(modal);
        QTest::mouseClick(dialog->confirm_button(), Qt::LeftButton);
        testenv::wait_until([dialog] { return dialog->confirm_button()->isEnabled(); });
        reject(modal);
    });
    buy(harness, second);

    QCOMPARE(urls.opened().size(), 2);
    // QUIET keeps the checks by themselves out, so the one request is the user's in the second
    // dialog, and it must name the second order.
    const auto sent = _service->requests_to("/pays/query");
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(sent[0].target), QStringLiteral("/pays/query?trade_no=T-2"));
}

void TestPayment::enter_in_the_waiting_dialog_checks_nothing_data()
{
    QTest::addColumn<QString>("order_field");
    QTest::addColumn<QString>("waiting_dialog");
    QTest::newRow("browser") << "payurl"
                             << "PayWaitDialog";
    QTest::newRow("QR code") << "qrcode"
                             << "QrPayDialog";
}

void TestPayment::enter_in_the_waiting_dialog_checks_nothing()
{
    QFETCH(QString, order_field);
    QFETCH(QString, waiting_dialog);
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-E"}, {json::to_std(order_field), "https://pay.test/e"}});
    // Reporting the order as paid makes a mistake visible: a check set off by Enter would close
    // the dialog and bring up the notice.
    _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);
    QStringList defaults;
    bool open_after_enter = false;

    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        // Collects the texts of default buttons rather than testing one, so a failure names the
        // button concerned.
        for (QPushButton *button : modal->findChildren<QPushButton *>()) {
            if (button->isDefault())
                defaults << button->text();
        }
        // No button is the default: only a press checks the order.
        QWidget *focus = modal->focusWidget() ? modal->focusWidget() : modal;
        // Enter can act in two ways: a focused button with autoDefault, which Qt sets for buttons
        // in dialogs, is clicked, and otherwise the dialog clicks its default button. So both keys
        // go to the focused widget, and one goes to the dialog itself.
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
        QTest::keyClick(modal, Qt::Key_Return);
        open_after_enter = modal->isVisible();
        // Ends the dialog without asking about the order, which keeps the request count below
        // meaningful.
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("取消")), Qt::LeftButton);
    });
    buy(harness, script);

    QCOMPARE(script.seen(), QStringList({"PayMethodDialog", waiting_dialog}));
    QCOMPARE(defaults, QStringList());
    QVERIFY(open_after_enter);
    QVERIFY(_service->requests_to("/pays/query").empty());
}

void TestPayment::paid_order_closes_the_dialog_and_names_the_expiry_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("confirmed"); // otherwise found by a check by itself
    // The code of the profile answer that follows the payment. With 500 the payment still counts,
    // but the new expiry date is not known.
    QTest::addColumn<int>("me_code");
    QTest::addColumn<QString>("membership");
    QTest::addColumn<QString>("notice");
    const QString read = QStringLiteral("支付已到账\n会员有效期至：2099-05-06");
    // Used when the profile could not be read: the notice confirms the payment and does not name a
    // date it does not have.
    const QString unread = QStringLiteral("支付已到账\n会员信息稍后更新");
    QTest::newRow("browser, confirmed")
        << "payurl" << true << 200 << "有效期至：2099-05-06" << read;
    QTest::newRow("browser, by itself, profile read fails")
        << "payurl" << false << 500 << "未开通会员" << unread;
    QTest::newRow("QR, by itself") << "qrcode" << false << 200 << "有效期至：2099-05-06" << read;
    QTest::newRow("QR, confirmed, profile read fails")
        << "qrcode" << true << 500 << "未开通会员" << unread;
}

void TestPayment::paid_order_closes_the_dialog_and_names_the_expiry()
{
    QFETCH(QString, field);
    QFETCH(bool, confirmed);
    QFETCH(int, me_code);
    QFETCH(QString, membership);
    QFETCH(QString, notice);
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-P"}, {json::to_std(field), "https://pay.test/p"}});
    // Paid from the start, so the first check already finds the payment. That is why exactly one
    // query is expected below.
    _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    _service->answer("GET", "/users/me", me_code,
                     {{"username", "u1"}, {"vip_timer", "2099-05-06T00:00:00.000Z"}});
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    // A confirmed row must get its query from the click, so the checks by themselves are put off.
    // The other rows do not click and need short intervals.
    harness.page.set_payment_pacing(confirmed ? QUIET : PaymentPacing{20, 60 * 60 * 1000});
    // The profile saved here has no vip_timer, so the card first shows that there is no
    // membership.
    QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("tok"), {{"username", "u1"}}));
    harness.page._update_vip_card();
    QCOMPARE(harness.page.user_card()->membership_label()->text(), QStringLiteral("未开通会员"));

    QString title;
    QString text;
    QWidget *notice_owner = nullptr;
    DialogScript script;
    script.then_click(WXPAY)
        .then([&](QWidget *modal) {
            // Left open, the dialog closes once a check by itself finds the payment.
            if (confirmed)
                QTest::mouseClick(qobject_cast<PayCheckDialog *>(modal)->confirm_button(),
                                  Qt::LeftButton);
        })
        .then([&](QWidget *modal) {
            // The third step meets the notice, which is a dialog of its own and opens after the
            // payment dialog has closed.
            title = modal->windowTitle();
            text = modal->findChild<QLabel *>()->text();
            notice_owner = modal->parentWidget();
            QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
        });
    buy(harness, script);

    QVERIFY(script.done());
    QVERIFY(script.unexpected().isEmpty());
    QCOMPARE(_service->requests_to("/pays/query").size(), std::size_t(1));
    QCOMPARE(_service->requests_to("/users/me").size(), std::size_t(1));
    QCOMPARE(title, QStringLiteral("支付成功"));
    QCOMPARE(text, notice);
    // The notice belongs to the window, not to the payment dialog that is being closed.
    QCOMPARE(notice_owner, &harness.window);
    // After a failed profile read the card keeps its old text, although the order counts as paid.
    QCOMPARE(harness.page.user_card()->membership_label()->text(), membership);
    QVERIFY(harness.page.last_order_paid());
    // The new membership is in the session file too.
    QFile file(harness.store.manager()->session_file_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json stored = Json::parse(file.readAll().toStdString());
    // The date must be in the file exactly when the profile was read. With me_code 500 the stored
    // value has to differ from it, so both sides of the comparison are false.
    QCOMPARE(stored.value("vip_timer", std::string()) == "2099-05-06T00:00:00.000Z",
             me_code == 200);
}

void TestPayment::opening_the_page_again_checks_an_unpaid_order_once_data()
{
    QTest::addColumn<bool>("paid");
    QTest::addColumn<bool>("other_account"); // logged in meanwhile
    QTest::newRow("still unpaid") << false << false;
    QTest::newRow("paid after the dialog was closed") << true << false;
    QTest::newRow("another account logged in meanwhile") << true << true;
}

void TestPayment::opening_the_page_again_checks_an_unpaid_order_once()
{
    QFETCH(bool, paid);
    QFETCH(bool, other_account);
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-O"}, {"payurl", "https://pay.test/o"}});
    // The order is unpaid while its dialog is open; a row may change this answer once the dialog
    // has been cancelled.
    _service->answer("GET", "/pays/query", 402, nullptr, "订单未支付");
    _service->answer("GET", "/users/me", 200,
                     {{"username", "u1"}, {"vip_timer", "2099-05-06T00:00:00.000Z"}});
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);
    QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("tok"), {{"username", "u1"}}));
    {
        DialogScript order;
        order.then_click(WXPAY).then_click(QStringLiteral("取消"));
        buy(harness, order);
    }
    // Cancelling does not ask, and QUIET excludes the checks by themselves, so later requests come
    // from opening the page.
    QVERIFY(_service->requests_to("/pays/query").empty());
    // Replaces the earlier answer: the payment arrives after the user has given up on the dialog.
    if (paid)
        _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    // The answer is "paid" in this row, so a check sent for the old account would also bring up a
    // notice, which the script without steps would report.
    if (other_account) {
        DialogScript no_notice;
        harness.store.manager()->clear();
        QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("tok-2"),
                                                         {{"username", "u2"}}));
        harness.page.hide();
        harness.page.show();
        harness.wait_until_idle();
        // Another account's order is never asked about.
        QVERIFY(_service->requests_to("/pays/query").empty());
        QVERIFY(no_notice.unexpected().isEmpty());
        return;
    }

    QString notice;
    DialogScript script;
    // Only a payment brings up a notice. For an unpaid order the script has no step, and any
    // dialog counts as unexpected.
    if (paid) {
        script.then([&notice](QWidget *modal) {
            notice = modal->findChild<QLabel *>()->text();
            reject(modal);
        });
    }
    // Back to the settings, and to the membership page again.
    harness.page.hide();
    harness.page.show();
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });
    QCOMPARE(_service->requests_to("/pays/query").size(), std::size_t(1));
    QCOMPARE(notice, paid ? QStringLiteral("支付已到账\n会员有效期至：2099-05-06") : QString());
    // This state decides whether the order is asked about when the page is opened the next time.
    QCOMPARE(harness.page.last_order_paid(), paid);
    QCOMPARE(harness.page.user_card()->membership_label()->text(),
             paid ? QStringLiteral("有效期至：2099-05-06") : QStringLiteral("未开通会员"));

    // Shown again with the window, the page was never left: nothing is asked.
    harness.window.hide();
    harness.window.show();
    harness.wait_until_idle();
    QCOMPARE(_service->requests_to("/pays/query").size(), std::size_t(1));
    // Opened once more: an unpaid order is checked again, a paid one never.
    harness.page.hide();
    harness.page.show();
    harness.wait_until_idle();
    // One request came from the first opening. An unpaid order adds a second one now, while the
    // paid one stays at one.
    QCOMPARE(_service->requests_to("/pays/query").size(), std::size_t(paid ? 1 : 2));
    QVERIFY(script.unexpected().isEmpty());
}

void TestPayment::page_opened_during_its_check_asks_nothing_more()
{
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-D"}, {"payurl", "https://pay.test/d"}});
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    // The gate keeps the first check unanswered, so the page is opened a second time while that
    // check is certainly still under way.
    server.route("GET", "/pays/query",
                 gate.hold(402, R"({"code":402,"msg":"订单未支付"})", "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);
    {
        DialogScript order;
        // The first order is cancelled, which leaves an unpaid number that the page asks about
        // when it opens.
        order.then_click(WXPAY).then_click(QStringLiteral("取消"));
        buy(harness, order);
    }
    harness.page.hide();
    harness.page.show();
    testenv::wait_until([this] { return !_service->requests_to("/pays/query").empty(); });
    // Left and opened again quickly, while the check is held.
    harness.page.hide();
    harness.page.show();
    // Gives a second request the time to reach the server, if the page were to send one, before
    // the first is answered.
    QTest::qWait(200);
    gate.open();
    harness.wait_until_idle();

    QCOMPARE(_service->requests_to("/pays/query").size(), std::size_t(1));
}

void TestPayment::logging_out_closes_the_dialog_and_stops_the_checks()
{
    _service->answer("POST", "/pays/", 200, {{"trade_no", "T-X"}, {"qrcode", "weixin://q/x"}});
    _service->answer("GET", "/pays/query", 402, nullptr, "订单未支付");
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    // Short intervals keep the checks going, so the dialog is busy when the session is cleared.
    harness.page.set_payment_pacing({20, 60 * 60 * 1000});
    QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("tok"), {{"username", "u1"}}));

    std::size_t at_logout = 0;
    bool closed_by_itself = false;
    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        testenv::wait_until([&] { return _service->requests_to("/pays/query").size() >= 2; });
        // Logged out elsewhere: the window clears the session.
        harness.store.manager()->clear();
        // Taken right after the session was cleared, as the base for the comparisons after the
        // dialog.
        at_logout = _service->requests_to("/pays/query").size();
        // Closed, or clearly still checking.
        testenv::wait_until([&] {
            return !modal->isVisible() ||
                   _service->requests_to("/pays/query").size() > at_logout + 10;
        });
        // Read before the reject below, which would close the dialog in any case.
        closed_by_itself = !modal->isVisible();
        // If the dialog stayed open, this ends its event loop, and the case fails on the flag
        // above instead of hanging.
        reject(modal);
    });
    buy(harness, script);
    // Lets a check that was already under way at the logout reach the server before the requests
    // are counted.
    QTest::qWait(300);

    QVERIFY(closed_by_itself);
    // At most the check already on its way when the session went.
    QVERIFY(_service->requests_to("/pays/query").size() <= at_logout + 1);
    // A second count after another fifteen intervals shows that the checks have stopped for good
    // and are not merely slow.
    const std::size_t after = _service->requests_to("/pays/query").size();
    QTest::qWait(300);
    QCOMPARE(_service->requests_to("/pays/query").size(), after);
    QVERIFY(script.unexpected().isEmpty());
}

void TestPayment::payment_of_a_logged_out_account_changes_nothing_data()
{
    QTest::addColumn<QString>("held");
    // The account changes before the answer that reports the payment, so the notice and the
    // profile read are still to come.
    QTest::newRow("logged out during the pay query") << "/pays/query";
    // The payment is already known here, and the answer that arrives late is the profile of the
    // old account.
    QTest::newRow("logged out during the profile read") << "/users/me";
}

void TestPayment::payment_of_a_logged_out_account_changes_nothing()
{
    QFETCH(QString, held);
    // An expiry date and a device that the second account does not have, so either of them turning
    // up in its session shows that the old answer was applied.
    const Json paid_profile = {{"username", "u1"},
                               {"vip_timer", "2099-05-06T00:00:00.000Z"},
                               {"login_device", Json::array({"Desktop_0A1B2C3D4E5F"})}};
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-A"}, {"payurl", "https://pay.test/a"}});
    _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    _service->answer("GET", "/users/me", 200, paid_profile);
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    // The gate replaces only the answer of the path under test; the other path answers at once.
    // The held data must therefore be what that path would give normally.
    const Json held_data =
        held == QLatin1String("/users/me") ? paid_profile : Json{{"status", "paid"}};
    server.route(
        "GET", held.toStdString(),
        gate.hold(200, Json{{"code", 200}, {"data", held_data}}.dump(), "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.page.set_payment_pacing(QUIET);
    QVERIFY(
        harness.store.manager()->save_from_login(QStringLiteral("token-a"), {{"username", "u1"}}));
    harness.wait_until_idle();

    // The account is logged out elsewhere and someone else logs in before the answer comes,
    // whichever dialog's event loop runs then.
    QObject context;
    // Waits until the held request has reached the server. Before that the page would not yet be
    // in the middle of the exchange that the row is about.
    when(
        &context, [&] { return !_service->requests_to(held.toStdString()).empty(); },
        [&] {
            // The order matters: the old session ends, the new account is saved and the card
            // redrawn, and the gate opens last. Opened sooner, the answer could arrive while the
            // old account was still logged in.
            harness.store.manager()->clear();
            QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("token-b"),
                                                             {{"username", "u2"}}));
            harness.page._update_vip_card();
            gate.open();
        });
    DialogScript script;
    // The user's confirmation sends the pay query. In the profile row its answer comes at once and
    // leads on to the profile read, which is then held.
    script.then_click(WXPAY).then([](QWidget *modal) {
        QTest::mouseClick(qobject_cast<PayCheckDialog *>(modal)->confirm_button(), Qt::LeftButton);
    });
    // buy() is not used, because the case has to wait for the account change and the open gate,
    // not only for the dialogs.
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([&] { return gate.is_open() && script.done(); });
    harness.wait_until_idle();
    // Handles what the late answer may have queued before the session is examined.
    QCoreApplication::sendPostedEvents();

    const UserSession *session = harness.store.manager()->session();
    // The session must be entirely the second account's: its name, no expiry date and no devices.
    QCOMPARE(session->username, QStringLiteral("u2"));
    QCOMPARE(session->vip_timer, QString());
    QVERIFY(session->login_devices.isEmpty());
    QCOMPARE(harness.page.user_card()->membership_label()->text(), QStringLiteral("未开通会员"));
    QFile file(harness.store.manager()->session_file_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The session in memory could be right while the file is not, so the file is searched for the
    // year of the old account's expiry date.
    QVERIFY(!file.readAll().contains("2099"));
    // No notice either, and a query answered for the old account reads no profile at all.
    QVERIFY(script.unexpected().isEmpty());
    // In the profile row the request was sent before the account changed, so its absence can be
    // required only for the other row.
    if (held == QLatin1String("/pays/query"))
        QVERIFY(_service->requests_to("/users/me").empty());
}

void TestPayment::qr_dialog_handles_answers_data()
{
    // A name for the server's behaviour, which the case turns into routes. "closed" sets up no
    // route and points the dialog at a port without a service.
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << "png" << true << QString();
    QTest::newRow("redirect to an image") << "redirect" << true << QString();
    // The bytes arrived but are no usable image, so the area ends up empty: neither a picture nor
    // a text.
    QTest::newRow("not an image") << "garbage" << false << QString();
    // Only a PNG is taken: another format's decoder never sees the bytes.
    QTest::newRow("a BMP image") << "bmp" << false << QString();
    QTest::newRow("a JPEG image") << "jpeg" << false << QString();
    // At most 1 MiB is read, as it arrives.
    QTest::newRow("a PNG of 1 MiB") << "png 1 MiB" << true << QString();
    QTest::newRow("a PNG over 1 MiB") << "png over 1 MiB" << false << QString();
    QTest::newRow("a PNG over 1 MiB, length not announced")
        << "png over 1 MiB, chunked" << false << QString();
    // An answer with another status leaves the loading text in place, while a failed connection
    // replaces it with the failure text.
    QTest::newRow("other status") << "404" << false << "二维码加载中...";
    QTest::newRow("service unreachable") << "closed" << false << "二维码加载失败";
}

void TestPayment::qr_dialog_handles_answers()
{
    QFETCH(QString, route);
    QFETCH(bool, image);
    QFETCH(QString, text);
    HttpsTestServer &server = _service->server();
    const std::string path = QR_PATH.toStdString();
    if (route == "png") {
        server.reply("GET", path, 200, png_bytes(), "image/png");
    } else if (route == "redirect") {
        // The redirect leads to a second path on the same server, so the image is shown only if
        // the loader follows it.
        server.route("GET", path, [&server](const httplib::Request &, httplib::Response &response) {
            response.set_redirect(server.base_url().toStdString() + "/images/qr.png", 302);
        });
        server.reply("GET", "/images/qr.png", 200, png_bytes(), "image/png");
    } else if (route == "garbage") {
        server.reply("GET", path, 200, "not a picture", "image/png");
    } else if (route == "bmp" || route == "jpeg") {
        // The content type claims PNG although the bytes are BMP or JPEG, so the check has to look
        // at the bytes and not at the header.
        server.reply("GET", path, 200, image_bytes(route == "bmp" ? "BMP" : "JPEG"), "image/png");
    } else if (route.startsWith("png ")) {
        // Exactly at the limit the image must still be shown, and one byte more must be refused.
        // The padding after the image's end makes up the size, so the picture itself is valid in
        // both cases.
        const int size = int(QrImageLoader::MAX_IMAGE_BYTES) + (route == "png 1 MiB" ? 0 : 1);
        const std::string bytes = image_bytes("PNG", size);
        // A chunked answer carries no length, so the limit can take effect only while the bytes
        // come in, not from a header.
        if (route.endsWith("chunked")) {
            server.route("GET", path, [bytes](const httplib::Request &, httplib::Response &res) {
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [bytes](std::size_t offset, httplib::DataSink &sink) {
                        // httplib calls the provider again and again with the offset reached so
                        // far. At the end, done() closes the answer.
                        if (offset >= bytes.size()) {
                            sink.done();
                            return true;
                        }
                        // Sends up to 64 KiB per call: 1 MiB and one byte is 16 full pieces and a
                        // last one of a single byte.
                        return sink.write(bytes.data() + offset,
                                          std::min<std::size_t>(64 * 1024, bytes.size() - offset));
                    });
            });
        } else {
            server.reply("GET", path, 200, bytes, "image/png");
        }
    } else if (route == "404") {
        server.reply("GET", path, 404, R"({"error":"no"})");
    }
    // Declared outside the condition so that the override lasts until the download has ended.
    std::unique_ptr<EnvOverride> closed;
    if (route == "closed")
        closed = std::make_unique<EnvOverride>("TARVELO_QR_SERVICE_URL", "https://127.0.0.1:1/");

    // With no trade number there is nothing to ask the pay service about, so the case sees the
    // image download alone.
    QrPayDialog dialog(QStringLiteral("weixin://q/1"), QString());
    // Answers are delivered by the event loop, which has not run since the dialog was built, so
    // this first text is the same in every row.
    QCOMPARE(dialog.image_area()->text(), QStringLiteral("二维码加载中..."));
    dialog.show();
    wait_for_qr_answer(dialog);

    QCOMPARE(shows_image(dialog), image);
    QCOMPARE(dialog.image_area()->text(), text);
}

void TestPayment::qr_dialog_rejects_an_untrusted_certificate()
{
    TestCertificates certificates;
    // A second server with its own certificate. It would answer with a valid PNG, so the
    // connection's certificate is the only thing that can make the download fail.
    HttpsTestServer untrusted(certificates.untrusted_cert_file(),
                              certificates.untrusted_key_file());
    untrusted.reply("GET", QR_PATH.toStdString(), 200, png_bytes(), "image/png");
    // Has to be set before the dialog is built, because the download starts with the dialog and
    // not when it is shown.
    const EnvOverride address("TARVELO_QR_SERVICE_URL", untrusted.base_url().toUtf8());

    QrPayDialog dialog(QStringLiteral("weixin://q/1"), QString());
    wait_for_qr_answer(dialog);

    QCOMPARE(dialog.image_area()->text(), QStringLiteral("二维码加载失败"));
    QVERIFY(!shows_image(dialog));
}

void TestPayment::closed_qr_dialog_is_never_touched()
{
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    server.route("GET", QR_PATH.toStdString(), gate.hold(200, png_bytes(), "image/png"));

    QrPayDialog dialog(QStringLiteral("weixin://q/1"), QString());
    QrImageLoader *loader = dialog.loader();
    // Both signals are watched from before the answer, since a closed dialog's loader must report
    // neither success nor failure.
    QSignalSpy loaded(loader, &QrImageLoader::loaded);
    QSignalSpy failed(loader, &QrImageLoader::failed);
    // The request is at the server, so the dialog is closed in the middle of the download and not
    // before it began.
    testenv::wait_until([this] { return !_service->requests_to(QR_PATH.toStdString()).empty(); });
    dialog.reject();
    gate.open();
    // Only when the loader has gone is it certain that no signal can follow, so the counts are
    // read after this.
    wait_for_qr_answer(dialog);

    QCOMPARE(loaded.count(), 0);
    QCOMPARE(failed.count(), 0);
    // The text from the beginning is still there: the late answer changed nothing in the dialog.
    QCOMPARE(dialog.image_area()->text(), QStringLiteral("二维码加载中..."));
    QVERIFY(!shows_image(dialog));

    // A dialog destroyed in the middle of a download leaves its thread to end on its own.
    gate.close();
    // Created on the heap so that the case can destroy it while its download is held.
    auto *second = new QrPayDialog(QStringLiteral("weixin://q/2"), QString());
    const QPointer<QrImageLoader> second_loader = second->loader();
    testenv::wait_until(
        [this] { return _service->requests_to(QR_PATH.toStdString()).size() == 2; });
    delete second;
    // The loader outlives its dialog, so it does not belong to it. It goes away by itself once the
    // gate lets the answer through.
    QVERIFY(second_loader);
    gate.open();
    testenv::wait_until([&second_loader] { return second_loader.isNull(); });
}

void TestPayment::closing_the_qr_dialog_never_waits_for_its_download()
{
    // A download stuck where it cannot be cancelled, as in the system's proxy lookup: here,
    // reading a CA file that is a pipe nobody has written to yet.
    QTemporaryDir folder;
    const QByteArray pipe = QFile::encodeName(folder.filePath(QStringLiteral("ca.pem")));
    // Opening a named pipe for reading blocks until someone opens it for writing. That holds the
    // download's thread at a point where no cancel request can reach it.
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    const EnvOverride ca_file("TARVELO_CA_FILE", pipe);

    auto *dialog = new QrPayDialog(QStringLiteral("weixin://q/stuck"), QString());
    // The dialog is deleted below, so the loader has to be taken from it first. The pointer tells
    // later whether the loader still exists.
    const QPointer<QrImageLoader> loader = dialog->loader();
    dialog->show();
    QTest::mouseClick(DialogScript::button(dialog, QStringLiteral("取消")), Qt::LeftButton);
    delete dialog; // nothing here waits for the download
    QVERIFY(loader);
    // Still running after the dialog is gone: neither closing nor deleting it waited for the
    // thread.
    QVERIFY(loader->isRunning());

    // Once the pipe has been written and closed, the download ends and the loader deletes
    // itself, touching nothing of the dialog.
    QFile writer(QFile::decodeName(pipe));
    // Opening the pipe for writing releases the reader, and closing it gives the reader an end of
    // file, so the CA file turns out to be empty and the download can end.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.close();
    testenv::wait_until([&loader] { return loader.isNull(); });
}

void TestPayment::qr_download_times_out()
{
    HttpsTestServer &server = _service->server();
    AnswerGate gate(server);
    server.route("GET", QR_PATH.toStdString(), gate.hold(200, png_bytes(), "image/png"));

    // The second argument is the time limit under test. The loader is used without a dialog, so
    // its signals can be counted directly.
    QrImageLoader loader(QStringLiteral("x"), 200);
    QSignalSpy failed(&loader, &QrImageLoader::failed);
    QSignalSpy loaded(&loader, &QrImageLoader::loaded);
    loader.start();
    testenv::wait_until([&loader] { return loader.isFinished(); });
    // Opened only after the loader has finished, so its end cannot come from an answer. It also
    // releases the request that the server still holds.
    gate.open();

    // Running out of time counts as a failure, reported exactly once and without an image.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(loaded.count(), 0);
}

// With QtWidgets linked, this macro creates the QApplication that the dialogs need. The .moc file
// is included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestPayment)
#include "test_payment.moc"
