// The payment flow of the membership page and the QR payment dialog.
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/ScriptedAccountService.h"
#include "support/UrlRecorder.h"
#include "support/VipPageHarness.h"
#include "ui/dialogs/PayMethodDialog.h"
#include "ui/dialogs/QrImageLoader.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/pages/vip/PlanCard.h"
#include "ui/pages/vip/VipUserCard.h"

#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace {

// The captions are handed to the dialog script as the button to click, so the emoji and the two
// spaces after it are part of the text to be matched.
const QString WXPAY = QStringLiteral("💚  微信支付");
const QString ALIPAY = QStringLiteral("💙  支付宝");
// Used both to register the route and to look up its requests; the query string with size and data
// is not part of it.
const QString QR_PATH = QStringLiteral("/v1/create-qr-code/");
// UrlRecorder is given the schemes of the payment links it should catch, so the links a case opens
// can be read back with opened(). A case with a link of another scheme needs that scheme added
// here.
const QStringList URL_SCHEMES = {"http", "https", "alipays", "weixin"};

// The picture is built in memory at 240x240, the size the dialog asks the QR service for. It is
// deliberately not the 200x200 that shows_image expects, so passing that check also proves the
// scaling.
std::string png_bytes()
{
    QImage image(240, 240, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The conversion goes by length, so the zero bytes inside a PNG do not cut it short.
    return bytes.toStdString();
}

// Rejects whatever dialog it is given, as its "取消" or its close button would.
void reject(QWidget *modal)
{
    // The modal has to be a QDialog: for any other widget the cast gives null.
    qobject_cast<QDialog *>(modal)->reject();
}

// A route that holds its answer until `release` is set (or the server stops).
HttpsTestServer::Handler held_until(std::atomic<bool> &release, HttpsTestServer &server, int status,
                                    std::string body, std::string type)
{
    // The handler runs on a server thread after this function has returned, so body and type are
    // moved into it. release and server are only referenced and must outlive any request that is
    // still being held.
    return [&release, &server, status, body = std::move(body),
            type = std::move(type)](const httplib::Request &, httplib::Response &response) {
        // Asking stopping() as well lets the server shut down when a case ended early and never
        // set release; otherwise the held request would keep its thread in this loop.
        while (!release && !server.stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        response.status = status;
        response.set_content(body, type.c_str());
    };
}

// Waits until the dialog's image download has ended and its answer has been delivered: the
// loader deletes itself only after that.
void wait_for_qr_answer(QrPayDialog &dialog)
{
    // The QPointer turns null when the loader is destroyed, which is what the wait looks for. The
    // loader must still exist on entry. A failing QVERIFY here returns from this helper only; the
    // calling case goes on, already marked as failed.
    const QPointer<QrImageLoader> loader = dialog.loader();
    QVERIFY(loader);
    testenv::wait_until([&loader] { return loader.isNull(); });
}

// A null pixmap means no image was set. The size check tells the scaled picture from the 240x240
// original that png_bytes delivers.
bool shows_image(const QrPayDialog &dialog)
{
    const QPixmap image = dialog.image();
    return !image.isNull() && image.size() == QSize(200, 200);
}

} // namespace

// Qt Test runs the private slots as cases: a slot ending in _data fills the table, and the slot of
// the same name runs once for each row. init runs before every row, so the request counts a case
// checks are those of a single row.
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
    void confirmation_queries_once_data();
    void confirmation_queries_once();
    void later_order_replaces_the_trade_number();
    void enter_in_the_waiting_dialog_checks_nothing_data();
    void enter_in_the_waiting_dialog_checks_nothing();
    void paid_order_refreshes_the_card_silently_data();
    void paid_order_refreshes_the_card_silently();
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

    // One service serves the whole run: initTestCase creates it, and init resets it between rows
    // instead of starting a new one.
    std::unique_ptr<ScriptedAccountService> _service;
};

void TestPayment::initTestCase()
{
    _service = std::make_unique<ScriptedAccountService>();
}

void TestPayment::init()
{
    _service->reset();
    // One price has a single decimal and the other is a whole number, so the order body shows both
    // brought to two decimals: 19.9 is sent as "19.90" and 30 as "30.00". The order matters too:
    // card 0 is the month plan.
    _service->offer_products(Json::parse(R"([
        {"label": "month", "value": "月卡", "price": 19.9, "average": 0.66},
        {"label": "quarter", "value": "季卡", "price": 30, "average": 0.33}
    ])"));
}

void TestPayment::buy(VipPageHarness &harness, DialogScript &script)
{
    // The plans come from a service call, and without them there is nothing to order. The count
    // checked next has to match the products offered in init.
    harness.wait_until_idle();
    QCOMPARE(harness.page.products().size(), std::size_t(2));
    // The method dialog is driven to its end inside this click, so the script must have been
    // filled before buy is called.
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    // Both conditions are needed. The script is done as soon as the last button is clicked, but
    // that click may itself start calls, such as the pay query after "已完成支付" and the profile read
    // that follows it.
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });
}

void TestPayment::order_carries_selected_plan_and_method_data()
{
    QTest::addColumn<int>("click");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("body");
    // With -1 no card is clicked, so this row shows the plan the page selects on its own.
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
    _service->answer("POST", "/pays/", 200, {{"trade_no", "T-1"}});
    VipPageHarness harness;
    // The cards must be there before at(click) picks one, since an index beyond the list is not
    // allowed.
    harness.wait_until_idle();
    if (click >= 0)
        QTest::mouseClick(harness.page.plan_cards().at(click), Qt::LeftButton);

    DialogScript script;
    script.then_click(method);
    buy(harness, script);

    const auto orders = _service->requests_to("/pays/");
    QCOMPARE(orders.size(), std::size_t(1));
    // The body is compared byte by byte, so the order of the keys, the missing spaces and the
    // money sent as a string are all part of the check.
    QCOMPARE(QByteArray::fromStdString(orders[0].body), body);
    QCOMPARE(script.seen(), QStringList{"PayMethodDialog"});
    QCOMPARE(harness.page.current_trade_no(), QStringLiteral("T-1"));
    QVERIFY(harness.page.buy_button()->isEnabled());
}

void TestPayment::order_button_is_disabled_until_the_answer_data()
{
    QTest::addColumn<QByteArray>("answer");
    // This order has a trade number but neither a link nor a QR text, so no payment dialog follows
    // that the script would have to drive.
    QTest::newRow("order created") << QByteArray(R"({"code":200,"data":{"trade_no":"T-2"}})");
    // The refusal is in the JSON code only: the route below answers both rows with HTTP status
    // 200.
    QTest::newRow("order refused") << QByteArray(R"({"code":500,"msg":"订单创建失败"})");
}

void TestPayment::order_button_is_disabled_until_the_answer()
{
    QFETCH(QByteArray, answer);
    std::atomic<bool> release{false};
    HttpsTestServer &server = _service->server();
    // Holding the answer keeps the order in flight for as long as the case needs, so the disabled
    // button is seen without depending on timing.
    server.route("POST", "/pays/",
                 held_until(release, server, 200, answer.toStdString(), "application/json"));
    VipPageHarness harness;
    harness.wait_until_idle();

    DialogScript script;
    script.then_click(WXPAY);
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    // Once the server has recorded the request, the order is certainly under way, and it stays so
    // until release is set. Checking the button earlier could look at it before the order was
    // sent.
    testenv::wait_until([this] { return !_service->requests_to("/pays/").empty(); });
    QVERIFY(!harness.page.buy_button()->isEnabled());

    release = true;
    harness.wait_until_idle();
    QVERIFY(harness.page.buy_button()->isEnabled());
    // No message about the order either way.
    QVERIFY(script.unexpected().isEmpty());
}

void TestPayment::closing_method_dialog_orders_nothing()
{
    VipPageHarness harness;
    harness.wait_until_idle();
    // The expected value is an empty string, so the variable starts with another text; otherwise a
    // script step that never ran would pass the check.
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
        dialog->close();
    });
    // The click returns only after the script has closed the method dialog, so script.done() can
    // be checked right after it without waiting.
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);

    QVERIFY(script.done());
    QCOMPARE(pay_type, QString());
    harness.wait_until_idle();
    QVERIFY(_service->requests_to("/pays/").empty());
    QVERIFY(harness.page.buy_button()->isEnabled());
}

void TestPayment::order_shows_payment_by_precedence_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QStringList>("dialogs");
    // Both lists begin with the method dialog; the second entry tells which way of paying the
    // order led to.
    const QStringList browser{"PayMethodDialog", "PayWaitDialog"};
    const QStringList qr{"PayMethodDialog", "QrPayDialog"};
    QTest::newRow("payurl before qrcode")
        << QByteArray(R"({"trade_no":"T","payurl":"https://pay.test/p/1","qrcode":"q"})")
        << "https://pay.test/p/1" << browser;
    // This order carries three ways to pay and only the first may be used: payurl goes before
    // urlscheme, and urlscheme before qrcode.
    QTest::newRow("payurl before urlscheme")
        << QByteArray(R"({"payurl":"https://pay.test/p/2","urlscheme":"alipays://x","qrcode":"q"})")
        << "https://pay.test/p/2" << browser;
    QTest::newRow("urlscheme alone")
        << QByteArray(R"({"trade_no":"T","urlscheme":"alipays://pay?a=1"})") << "alipays://pay?a=1"
        << browser;
    // An empty payurl counts as absent, so the choice falls to the next field instead of opening
    // an empty link.
    QTest::newRow("empty payurl, urlscheme")
        << QByteArray(R"({"payurl":"","urlscheme":"weixin://wxpay/x","qrcode":"q"})")
        << "weixin://wxpay/x" << browser;
    QTest::newRow("qrcode alone") << QByteArray(R"({"trade_no":"T","qrcode":"weixin://q/1"})")
                                  << QString() << qr;
    QTest::newRow("nothing to show")
        << QByteArray(R"({"trade_no":"T"})") << QString() << QStringList{"PayMethodDialog"};
    // Here data is JSON null rather than an object, so reading fields from it must not fail and,
    // as in the row above, nothing is shown.
    QTest::newRow("no data at all")
        << QByteArray("null") << QString() << QStringList{"PayMethodDialog"};
}

void TestPayment::order_shows_payment_by_precedence()
{
    QFETCH(QByteArray, order);
    QFETCH(QString, opened);
    QFETCH(QStringList, dialogs);
    _service->answer("POST", "/pays/", 200, Json::parse(order.toStdString()));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    QWidget *owner = nullptr;

    DialogScript script;
    script.then_click(WXPAY);
    // The loop starts at 1 because then_click has already dealt with entry 0, the method dialog.
    // For a list of one entry it adds no step, and any further dialog would not match the expected
    // list.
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
    // A QR order or one with nothing to show must not open the browser; the other rows open
    // exactly one link.
    QCOMPARE(urls.opened().size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(urls.opened().first().toString(), opened);
    // The waiting dialog belongs to the top-level window, the QR dialog to the page.
    if (dialogs.size() > 1)
        QCOMPARE(owner, dialogs.last() == "PayWaitDialog" ? &harness.window
                                                          : static_cast<QWidget *>(&harness.page));
    // Cancelling asks the service nothing.
    QVERIFY(_service->requests_to("/pays/query").empty());
}

void TestPayment::order_answered_after_leaving_the_page_shows_nothing_data()
{
    QTest::addColumn<bool>("came_back");
    QTest::addColumn<QByteArray>("order");
    const QByteArray browser =
        R"({"code":200,"data":{"trade_no":"T-L","payurl":"https://pay.test/l"}})";
    const QByteArray qr = R"({"code":200,"data":{"trade_no":"T-L","qrcode":"weixin://q/l"}})";
    QTest::newRow("left, browser payment") << false << browser;
    QTest::newRow("left, QR payment") << false << qr;
    // The page is visible again when the answer arrives, yet nothing may open: it counts that the
    // page was left in between, not whether it can be seen now.
    QTest::newRow("left and opened again") << true << browser;
}

void TestPayment::order_answered_after_leaving_the_page_shows_nothing()
{
    QFETCH(bool, came_back);
    QFETCH(QByteArray, order);
    std::atomic<bool> release{false};
    HttpsTestServer &server = _service->server();
    server.route("POST", "/pays/",
                 held_until(release, server, 200, order.toStdString(), "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.wait_until_idle();

    DialogScript script;
    script.then_click(WXPAY);
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    // The page may be left only once the order has reached the server; hiding it earlier would not
    // test an answer that comes late.
    testenv::wait_until([this] { return !_service->requests_to("/pays/").empty(); });
    // The window shows another page, as after "返回", and maybe this one again.
    harness.page.hide();
    if (came_back)
        harness.page.show();
    release = true;
    harness.wait_until_idle();
    // Delivers what is still queued after the calls have ended, so a dialog or link opened late
    // would be caught by the checks below.
    QCoreApplication::sendPostedEvents();

    // Neither the browser nor a payment dialog; the page can take a new order.
    QCOMPARE(script.seen(), QStringList{"PayMethodDialog"});
    QVERIFY(urls.opened().isEmpty());
    QVERIFY(harness.page.buy_button()->isEnabled());
    // The late order is dropped as a whole: its trade number T-L is not kept either.
    QCOMPARE(harness.page.current_trade_no(), QString());
}

// Hidden to the tray and shown again, the window still shows the page the order came from.
void TestPayment::order_answered_after_the_window_was_shown_again_is_shown()
{
    std::atomic<bool> release{false};
    HttpsTestServer &server = _service->server();
    const std::string order =
        R"({"code":200,"data":{"trade_no":"T-W","payurl":"https://pay.test/w"}})";
    server.route("POST", "/pays/", held_until(release, server, 200, order, "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    harness.wait_until_idle();

    DialogScript script;
    // Unlike in the case above, a waiting dialog is expected here, so the script needs a second
    // step to close it.
    script.then_click(WXPAY).then_click(QStringLiteral("取消"));
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([this] { return !_service->requests_to("/pays/").empty(); });
    // Hiding the window makes the page invisible too, but in Qt the page itself does not become
    // explicitly hidden, as it does after page.hide(). A page that dropped its order whenever it
    // turned invisible would fail here.
    harness.window.hide();
    harness.window.show();
    release = true;
    harness.wait_until_idle();

    QCOMPARE(script.seen(), QStringList({"PayMethodDialog", "PayWaitDialog"}));
    QCOMPARE(urls.opened(), QList<QUrl>{QUrl(QStringLiteral("https://pay.test/w"))});
    QCOMPARE(harness.page.current_trade_no(), QStringLiteral("T-W"));
}

void TestPayment::qr_request_percent_encodes_the_text()
{
    // The text mixes characters that would break a query string with some that may stay as they
    // are. An unescaped "&" would end the data parameter after "id=1", and the QR code would hold
    // only part of the link.
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T"}, {"qrcode", "https://pay.test/qr?id=1&sig=a b:c/é~_.-"}});
    _service->server().reply("GET", QR_PATH.toStdString(), 200, png_bytes(), "image/png");
    VipPageHarness harness;
    bool image_shown = false;
    QString text_while_shown = QStringLiteral("unset");

    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        auto *dialog = qobject_cast<QrPayDialog *>(modal);
        QVERIFY(dialog);
        // The wait happens inside the script step, while the dialog is still open, because a
        // dialog that is closed first no longer takes the image. The results go into variables of
        // the case and are checked after buy.
        wait_for_qr_answer(*dialog);
        image_shown = shows_image(*dialog);
        text_while_shown = dialog->image_area()->text();
        reject(modal);
    });
    buy(harness, script);

    const auto requests = _service->requests_to(QR_PATH.toStdString());
    QCOMPARE(requests.size(), std::size_t(1));
    // In the data value "?" becomes %3F, "=" %3D, "&" %26, ":" %3A and the space %20, not "+". The
    // "é" is sent as its two UTF-8 bytes, %C3%A9, while "/" and "~_.-" stay unescaped.
    QCOMPARE(QString::fromStdString(requests[0].target),
             QStringLiteral("/v1/create-qr-code/?size=240x240&data="
                            "https%3A//pay.test/qr%3Fid%3D1%26sig%3Da%20b%3Ac/%C3%A9~_.-"));
    QVERIFY(image_shown);
    QCOMPARE(text_while_shown, QString());
}

void TestPayment::confirmation_queries_once_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("queries");
    // The space and the "&" in the trade number are there to check its escaping in the query: "T
    // 7&x" has to arrive as T%207%26x.
    const QByteArray browser = R"({"trade_no":"T 7&x","payurl":"https://pay.test/p"})";
    const QByteArray qr = R"({"trade_no":"T 7&x","qrcode":"weixin://q"})";
    QTest::newRow("browser, paid") << browser << "已完成支付" << 1;
    QTest::newRow("browser, cancelled") << browser << "取消" << 0;
    QTest::newRow("QR, paid") << qr << "我已完成支付" << 1;
    QTest::newRow("QR, cancelled") << qr << "取消" << 0;
    QTest::newRow("no trade number")
        << QByteArray(R"({"payurl":"https://pay.test/p"})") << "已完成支付" << 0;
}

void TestPayment::confirmation_queries_once()
{
    QFETCH(QByteArray, order);
    QFETCH(QString, button);
    QFETCH(int, queries);
    _service->answer("POST", "/pays/", 200, Json::parse(order.toStdString()));
    // The order stays unpaid whichever button is clicked, so the rows differ only in whether the
    // service is asked at all.
    _service->answer("GET", "/pays/query", 400, nullptr, "订单未支付");
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("tok"),
                                                     {{"username", "u1"}, {"vip_timer", nullptr}}));
    // The account was saved directly through the session manager, so the card is refreshed by hand
    // before its label is noted for the comparison at the end.
    harness.page._update_vip_card();
    const QString membership = harness.page.user_card()->membership_label()->text();

    DialogScript script;
    script.then_click(WXPAY).then_click(button);
    buy(harness, script);

    const auto sent = _service->requests_to("/pays/query");
    QCOMPARE(int(sent.size()), queries);
    // The cancelled rows and the one without a trade number send no query, so there is no sent[0]
    // to look at.
    if (queries > 0)
        QCOMPARE(QString::fromStdString(sent[0].target),
                 QStringLiteral("/pays/query?trade_no=T%207%26x"));
    // An unpaid order changes nothing and says nothing.
    QVERIFY(_service->requests_to("/users/me").empty());
    QVERIFY(script.unexpected().isEmpty());
    QCOMPARE(harness.page.user_card()->membership_label()->text(), membership);
}

void TestPayment::later_order_replaces_the_trade_number()
{
    std::atomic<int> orders{0};
    _service->server().route(
        "POST", "/pays/", [&orders](const httplib::Request &, httplib::Response &response) {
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

    {
        // The block ends the first script before the second is created, so the two never wait for
        // dialogs at the same time.
        DialogScript first;
        first.then_click(WXPAY).then_click(QStringLiteral("取消"));
        buy(harness, first);
    }
    DialogScript second;
    second.then_click(ALIPAY).then_click(QStringLiteral("已完成支付"));
    buy(harness, second);

    QCOMPARE(urls.opened().size(), 2);
    const auto sent = _service->requests_to("/pays/query");
    // The first order was cancelled and asks nothing, so the single query has to name T-2; T-1
    // would mean the page kept the old number.
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(sent[0].target), QStringLiteral("/pays/query?trade_no=T-2"));
}

void TestPayment::enter_in_the_waiting_dialog_checks_nothing_data()
{
    // The field name becomes a key of the order: the same text as payurl leads to the browser's
    // waiting dialog, and as qrcode to the QR dialog.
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
    _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    QStringList defaults;
    bool open_after_enter = false;

    DialogScript script;
    script.then_click(WXPAY).then([&](QWidget *modal) {
        // In a QDialog, Enter clicks the default button, and a push button can become the default
        // without being asked to. Any caption collected here would be one that Enter might
        // trigger.
        for (QPushButton *button : modal->findChildren<QPushButton *>()) {
            if (button->isDefault())
                defaults << button->text();
        }
        // The order can be checked only once: a stray Enter must not spend that check.
        QWidget *focus = modal->focusWidget() ? modal->focusWidget() : modal;
        // Return and the keypad's Enter are separate keys in Qt. Both go to the focused widget,
        // and Return also to the dialog itself, in case the focused widget keeps the key for
        // itself.
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
        QTest::keyClick(modal, Qt::Key_Return);
        // Noted before "取消" is clicked, since afterwards the dialog is closed in any case.
        open_after_enter = modal->isVisible();
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("取消")), Qt::LeftButton);
    });
    buy(harness, script);

    QCOMPARE(script.seen(), QStringList({"PayMethodDialog", waiting_dialog}));
    QCOMPARE(defaults, QStringList());
    QVERIFY(open_after_enter);
    QVERIFY(_service->requests_to("/pays/query").empty());
}

void TestPayment::paid_order_refreshes_the_card_silently_data()
{
    QTest::addColumn<int>("me_code");
    QTest::addColumn<QString>("membership");
    QTest::newRow("profile read") << 200 << "有效期至：2099-05-06";
    // A failed profile read leaves the card as it was before the payment and shows no message.
    QTest::newRow("profile read fails") << 500 << "未开通会员";
}

void TestPayment::paid_order_refreshes_the_card_silently()
{
    QFETCH(int, me_code);
    QFETCH(QString, membership);
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-P"}, {"payurl", "https://pay.test/p"}});
    _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    // The same profile is passed for both rows, so the code alone decides whether it is taken
    // over.
    _service->answer("GET", "/users/me", me_code,
                     {{"username", "u1"}, {"vip_timer", "2099-05-06T00:00:00.000Z"}});
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    QVERIFY(harness.store.manager()->save_from_login(QStringLiteral("tok"), {{"username", "u1"}}));
    harness.page._update_vip_card();
    // The starting label is checked first: without it, the failing row could not tell an unchanged
    // card from one that was reset.
    QCOMPARE(harness.page.user_card()->membership_label()->text(), QStringLiteral("未开通会员"));

    DialogScript script;
    script.then_click(WXPAY).then_click(QStringLiteral("已完成支付"));
    buy(harness, script);

    QCOMPARE(_service->requests_to("/pays/query").size(), std::size_t(1));
    QCOMPARE(_service->requests_to("/users/me").size(), std::size_t(1));
    QCOMPARE(harness.page.user_card()->membership_label()->text(), membership);
    QVERIFY(script.unexpected().isEmpty());
    // The new membership is in the session file too.
    QFile file(harness.store.manager()->session_file_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json stored = Json::parse(file.readAll().toStdString());
    // Two truth values are compared, so the check works both ways: with 200 the file must hold the
    // new time, with 500 it must not. A missing key reads as an empty string.
    QCOMPARE(stored.value("vip_timer", std::string()) == "2099-05-06T00:00:00.000Z",
             me_code == 200);
}

void TestPayment::payment_of_a_logged_out_account_changes_nothing_data()
{
    QTest::addColumn<QString>("held");
    QTest::newRow("logged out during the pay query") << "/pays/query";
    QTest::newRow("logged out during the profile read") << "/users/me";
}

void TestPayment::payment_of_a_logged_out_account_changes_nothing()
{
    QFETCH(QString, held);
    // The year 2099 and the device occur only in this profile, so either of them turning up in the
    // second account's session shows that the answer was written to the wrong account.
    const Json paid_profile = {{"username", "u1"},
                               {"vip_timer", "2099-05-06T00:00:00.000Z"},
                               {"login_device", Json::array({"Desktop_0A1B2C3D4E5F"})}};
    _service->answer("POST", "/pays/", 200,
                     {{"trade_no", "T-A"}, {"payurl", "https://pay.test/a"}});
    _service->answer("GET", "/pays/query", 200, {{"status", "paid"}});
    _service->answer("GET", "/users/me", 200, paid_profile);
    std::atomic<bool> release{false};
    HttpsTestServer &server = _service->server();
    const Json held_data =
        held == QLatin1String("/users/me") ? paid_profile : Json{{"status", "paid"}};
    // Registered after the plain answers because it takes the place of one of them. When the pay
    // query is held, /users/me can still be answered, so a profile read that should not happen
    // would succeed and be counted.
    server.route("GET", held.toStdString(),
                 held_until(release, server, 200, Json{{"code", 200}, {"data", held_data}}.dump(),
                            "application/json"));
    UrlRecorder urls(URL_SCHEMES);
    VipPageHarness harness;
    QVERIFY(
        harness.store.manager()->save_from_login(QStringLiteral("token-a"), {{"username", "u1"}}));
    harness.wait_until_idle();

    DialogScript script;
    script.then_click(WXPAY).then_click(QStringLiteral("已完成支付"));
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    // The first account's call must have reached the server before the switch; only then does its
    // answer arrive while the second account is logged in.
    testenv::wait_until([&] { return !_service->requests_to(held.toStdString()).empty(); });
    // The account is logged out elsewhere and someone else logs in before the answer comes.
    harness.store.manager()->clear();
    QVERIFY(
        harness.store.manager()->save_from_login(QStringLiteral("token-b"), {{"username", "u2"}}));
    // Shows the new account on the card before the answer is let go, so the label checked below is
    // the one a stale answer would have overwritten.
    harness.page._update_vip_card();
    release = true;
    harness.wait_until_idle();

    // The session is fetched only now, after the switch and the late answer, so that it is the
    // second account's.
    const UserSession *session = harness.store.manager()->session();
    QCOMPARE(session->username, QStringLiteral("u2"));
    QCOMPARE(session->vip_timer, QString());
    QVERIFY(session->login_devices.isEmpty());
    QCOMPARE(harness.page.user_card()->membership_label()->text(), QStringLiteral("未开通会员"));
    QFile file(harness.store.manager()->session_file_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("2099"));
    // A query answered for the old account reads no profile at all.
    if (held == QLatin1String("/pays/query"))
        QVERIFY(_service->requests_to("/users/me").empty());
}

void TestPayment::qr_dialog_handles_answers_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << "png" << true << QString();
    QTest::newRow("redirect to an image") << "redirect" << true << QString();
    // With status 200 but unreadable bytes the area ends up empty, with neither a picture nor a
    // message. The next two rows differ: another status leaves the loading text in place, and a
    // failed connection replaces it with the failure text.
    QTest::newRow("not an image") << "garbage" << false << QString();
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
        // The target is a full address on the same server, so the second request meets the same
        // certificate and only the following of the redirect is tested.
        server.route("GET", path, [&server](const httplib::Request &, httplib::Response &response) {
            response.set_redirect(server.base_url().toStdString() + "/images/qr.png", 302);
        });
        server.reply("GET", "/images/qr.png", 200, png_bytes(), "image/png");
    } else if (route == "garbage") {
        server.reply("GET", path, 200, "not a picture", "image/png");
    } else if (route == "404") {
        server.reply("GET", path, 404, R"({"error":"no"})");
    }
    // Held by a pointer declared outside the if, so that the override exists in this row only and
    // still lasts until the download has ended.
    std::unique_ptr<EnvOverride> closed;
    if (route == "closed")
        closed = std::make_unique<EnvOverride>("TARVELO_QR_SERVICE_URL", "https://127.0.0.1:1/");

    QrPayDialog dialog(QStringLiteral("weixin://q/1"));
    // No event loop has run since the dialog was created, so no answer can have been delivered yet
    // and the loading text must still be there.
    QCOMPARE(dialog.image_area()->text(), QStringLiteral("二维码加载中..."));
    dialog.show();
    wait_for_qr_answer(dialog);

    QCOMPARE(shows_image(dialog), image);
    QCOMPARE(dialog.image_area()->text(), text);
}

void TestPayment::qr_dialog_rejects_an_untrusted_certificate()
{
    TestCertificates certificates;
    HttpsTestServer untrusted(certificates.untrusted_cert_file(),
                              certificates.untrusted_key_file());
    // The server offers a good picture with status 200, so the certificate is the only thing left
    // that can make the download fail.
    untrusted.reply("GET", QR_PATH.toStdString(), 200, png_bytes(), "image/png");
    const EnvOverride address("TARVELO_QR_SERVICE_URL", untrusted.base_url().toUtf8());

    // The dialog is never shown: creating it is enough to start the download. The address
    // therefore has to be set before this line.
    QrPayDialog dialog(QStringLiteral("weixin://q/1"));
    wait_for_qr_answer(dialog);

    QCOMPARE(dialog.image_area()->text(), QStringLiteral("二维码加载失败"));
    QVERIFY(!shows_image(dialog));
}

void TestPayment::closed_qr_dialog_is_never_touched()
{
    std::atomic<bool> release{false};
    HttpsTestServer &server = _service->server();
    server.route("GET", QR_PATH.toStdString(),
                 held_until(release, server, 200, png_bytes(), "image/png"));

    QrPayDialog dialog(QStringLiteral("weixin://q/1"));
    QrImageLoader *loader = dialog.loader();
    // The spies are attached while the answer is still held, so no signal can be missed. They live
    // on after the loader has deleted itself, and the plain pointer is not used again after that.
    QSignalSpy loaded(loader, &QrImageLoader::loaded);
    QSignalSpy failed(loader, &QrImageLoader::failed);
    // Rejecting the dialog only after the server has the request makes sure that it is closed in
    // the middle of the download.
    testenv::wait_until([this] { return !_service->requests_to(QR_PATH.toStdString()).empty(); });
    dialog.reject();
    release = true;
    wait_for_qr_answer(dialog);

    QCOMPARE(loaded.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(dialog.image_area()->text(), QStringLiteral("二维码加载中..."));
    QVERIFY(!shows_image(dialog));

    // A dialog destroyed in the middle of a download leaves its thread to end on its own.
    release = false;
    auto *second = new QrPayDialog(QStringLiteral("weixin://q/2"));
    const QPointer<QrImageLoader> second_loader = second->loader();
    // Requests add up within a case, so the second dialog's download shows as a count of 2.
    testenv::wait_until(
        [this] { return _service->requests_to(QR_PATH.toStdString()).size() == 2; });
    delete second;
    // The loader must survive its dialog: destroying a QThread that is still running would end the
    // program.
    QVERIFY(second_loader);
    release = true;
    testenv::wait_until([&second_loader] { return second_loader.isNull(); });
}

void TestPayment::closing_the_qr_dialog_never_waits_for_its_download()
{
    // A download stuck where it cannot be cancelled, as in the system's proxy lookup: here,
    // reading a CA file that is a pipe nobody has written to yet.
    QTemporaryDir folder;
    const QByteArray pipe = QFile::encodeName(folder.filePath(QStringLiteral("ca.pem")));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // Set before the dialog is created, because the download starts with it. Opening a pipe for
    // reading blocks until someone opens it for writing.
    const EnvOverride ca_file("TARVELO_CA_FILE", pipe);

    auto *dialog = new QrPayDialog(QStringLiteral("weixin://q/stuck"));
    const QPointer<QrImageLoader> loader = dialog->loader();
    dialog->show();
    QTest::mouseClick(DialogScript::button(dialog, QStringLiteral("取消")), Qt::LeftButton);
    // If closing or destroying the dialog waited for the loader, the case would hang at this
    // point, since the pipe's only writer comes further down.
    delete dialog; // nothing here waits for the download
    QVERIFY(loader);
    QVERIFY(loader->isRunning());

    // Once the pipe has been written and closed, the download ends and the loader deletes
    // itself, touching nothing of the dialog.
    QFile writer(QFile::decodeName(pipe));
    // Opening the pipe for writing waits in turn until the loader has it open for reading. Closing
    // it without writing gives the loader an end of file, so it reads an empty CA file and can go
    // on.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.close();
    testenv::wait_until([&loader] { return loader.isNull(); });
}

void TestPayment::qr_download_times_out()
{
    std::atomic<bool> release{false};
    HttpsTestServer &server = _service->server();
    server.route("GET", QR_PATH.toStdString(),
                 held_until(release, server, 200, png_bytes(), "image/png"));

    // This loader is on the stack and started by hand, so the case waits for isFinished() instead
    // of for the object to disappear.
    QrImageLoader loader(QStringLiteral("x"), 200);
    QSignalSpy failed(&loader, &QrImageLoader::failed);
    QSignalSpy loaded(&loader, &QrImageLoader::loaded);
    loader.start();
    // The server holds its answer all this time, so only the loader's own time limit can end the
    // download. release is set afterwards just to free the server's thread.
    testenv::wait_until([&loader] { return loader.isFinished(); });
    release = true;

    QCOMPARE(failed.count(), 1);
    QCOMPARE(loaded.count(), 0);
}

// The moc file is included after this line because the Q_OBJECT class is declared in a .cpp and
// not in a header.
QTEST_MAIN(TestPayment)
#include "test_payment.moc"
