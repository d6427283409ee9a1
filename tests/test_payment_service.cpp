// Buying a plan from the local account service end to end: the order, the payment made on the
// service's own payment page, the checks of the order while its dialog is open, the notice and
// the membership on the card.
#include "api/ApiClient.h"
#include "support/ChildProcess.h"
#include "support/DialogScript.h"
#include "support/EventWait.h"
#include "support/LocalAccountService.h"
#include "support/UrlRecorder.h"
#include "support/VipPageHarness.h"
#include "ui/dialogs/QrImageLoader.h"
#include "ui/dialogs/QrPayDialog.h"
#include "ui/pages/vip/VipUserCard.h"
#include "ui/payment/PayCheckDialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Reads a QR code the way a phone would: from the picture alone (zbarimg).
QString scan(const QPixmap &image)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qr.png"));
    if (image.isNull() || !image.save(path))
        return QString();
    return QString::fromUtf8(
               ChildProcess::output_of(QStringLiteral("zbarimg"), {"--quiet", "--raw", path}))
        .trimmed();
}

} // namespace

class TestPaymentService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paid_while_the_dialog_is_open_data();
    void paid_while_the_dialog_is_open();
    void failed_query_keeps_the_dialog_open_data();
    void failed_query_keeps_the_dialog_open();
    void closing_the_dialog_stops_the_checks_data();
    void closing_the_dialog_stops_the_checks();

private:
    // A guest account on `harness`, as the start-up login makes one; false on failure.
    static bool log_in_as_guest(VipPageHarness &harness);
};

namespace {

const QString UNPAID = QStringLiteral("尚未收到付款，到账后将自动更新");

void add_dialog_rows()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("confirm");
    QTest::newRow("in the browser") << QStringList() << "已完成支付";
    QTest::newRow("by QR code") << QStringList{"--pay-qr"} << "我已完成支付";
}

// The payment page's address as the user reaches it: in the browser, or from the QR code.
QString page_url_of(QWidget *modal, const UrlRecorder &browser)
{
    if (auto *qr = qobject_cast<QrPayDialog *>(modal))
        return qr->content();
    return browser.opened().isEmpty() ? QString() : browser.opened().last().toString();
}

} // namespace

bool TestPaymentService::log_in_as_guest(VipPageHarness &harness)
{
    const ApiResult guest = api::post_guest();
    if (!is_success(guest))
        return false;
    const Json &body = std::get<ApiSuccess>(guest).data;
    const bool saved = harness.store.manager()->save_from_login(
        json::to_qstring(body.value("encrypted_token", std::string())), Json::object());
    harness.page._update_vip_card();
    return saved;
}

void TestPaymentService::paid_while_the_dialog_is_open_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("asked_first");
    for (const bool asked_first : {false, true}) {
        const QString how = asked_first ? QStringLiteral(", confirmed before paying") : QString();
        QTest::newRow(qPrintable(QStringLiteral("in the browser") + how))
            << QStringList() << "已完成支付" << asked_first;
        QTest::newRow(qPrintable(QStringLiteral("by QR code") + how))
            << QStringList{"--pay-qr"} << "我已完成支付" << asked_first;
    }
}

// The user pays on the service's payment page and leaves the dialog alone: it closes by itself
// with the real pacing, and the notice names the new expiry.
void TestPaymentService::paid_while_the_dialog_is_open()
{
    QFETCH(QStringList, options);
    QFETCH(QString, confirm);
    QFETCH(bool, asked_first);
    LocalAccountService service(options);
    QVERIFY(service.start());
    UrlRecorder browser;
    VipPageHarness harness;
    QVERIFY(log_in_as_guest(harness));
    const QString before = harness.store.manager()->session()->vip_timer;
    harness.wait_until_idle();
    QCOMPARE(harness.page.products().size(), std::size_t(4));
    QCOMPARE(harness.page.products().at(harness.page.selected_index()).label,
             QStringLiteral("quarter"));

    QString qr_content;
    QString qr_text; // what the QR code on show reads as, to a scanner
    QString unpaid_line;
    bool open_when_unpaid = false;
    QString notice_title;
    QString notice;
    DialogScript script;
    script.then_click(QStringLiteral("💚  微信支付"))
        .then([&](QWidget *modal) {
            auto *dialog = qobject_cast<PayCheckDialog *>(modal);
            QVERIFY(dialog);
            if (auto *qr = qobject_cast<QrPayDialog *>(modal)) {
                // The loader deletes itself once its answer has been delivered.
                const QPointer<QrImageLoader> loader = qr->loader();
                testenv::wait_until([&loader] { return loader.isNull(); });
                qr_text = scan(qr->image());
                qr_content = qr->content();
            }
            if (asked_first) {
                QPushButton *button = DialogScript::button(modal, confirm);
                QTest::mouseClick(button, Qt::LeftButton);
                testenv::wait_until([button] { return button->isEnabled(); });
                open_when_unpaid = dialog->isVisible();
                unpaid_line = dialog->status_line()->text();
            }
            QCOMPARE(service.pay(page_url_of(modal, browser)), 303);
            // Nothing more is pressed: a check by itself finds the payment.
        })
        .then([&](QWidget *modal) {
            notice_title = modal->windowTitle();
            notice = modal->findChild<QLabel *>()->text();
            QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
        });
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });

    QVERIFY(script.unexpected().isEmpty());
    if (!options.isEmpty()) {
        QVERIFY(qr_content.startsWith(QStringLiteral("https://127.0.0.1:")));
        QCOMPARE(qr_text, qr_content);
    }
    if (asked_first) {
        QVERIFY(open_when_unpaid);
        QCOMPARE(unpaid_line, UNPAID);
    }
    const UserSession *session = harness.store.manager()->session();
    QVERIFY(session->vip_timer != before);
    QVERIFY(session->is_vip());
    const QString membership = harness.page.user_card()->membership_label()->text();
    QCOMPARE(membership, session->vip_display());
    // A quarter bought today lasts about ninety days, and the notice says until when.
    const QDate expiry = QDate::fromString(membership.mid(5), QStringLiteral("yyyy-MM-dd"));
    QVERIFY2(expiry.isValid(), qPrintable(membership));
    QVERIFY(QDate::currentDate().daysTo(expiry) >= 89);
    QCOMPARE(notice_title, QStringLiteral("支付成功"));
    QCOMPARE(notice, QStringLiteral("支付已到账\n会员") + membership);
    // The service was asked: refused while unpaid, answered once paid.
    QVERIFY(service.logged_requests("GET", "/pays/query") >= (asked_first ? 2 : 1));
}

void TestPaymentService::failed_query_keeps_the_dialog_open_data()
{
    add_dialog_rows();
}

// The service goes away while the dialog is open: "已完成支付" says that it could not ask.
void TestPaymentService::failed_query_keeps_the_dialog_open()
{
    QFETCH(QStringList, options);
    QFETCH(QString, confirm);
    LocalAccountService service(options);
    QVERIFY(service.start());
    UrlRecorder browser;
    VipPageHarness harness;
    harness.page.set_payment_pacing({24 * 60 * 60 * 1000, 2 * 24 * 60 * 60 * 1000});
    QVERIFY(log_in_as_guest(harness));
    harness.wait_until_idle();

    QString line;
    bool open = false;
    DialogScript script;
    script.then_click(QStringLiteral("💙  支付宝")).then([&](QWidget *modal) {
        auto *dialog = qobject_cast<PayCheckDialog *>(modal);
        service.stop();
        QPushButton *button = DialogScript::button(modal, confirm);
        QTest::mouseClick(button, Qt::LeftButton);
        testenv::wait_until([button] { return button->isEnabled(); });
        open = dialog->isVisible();
        line = dialog->status_line()->text();
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("取消")), Qt::LeftButton);
    });
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });

    QVERIFY(open);
    QCOMPARE(line, QStringLiteral("支付结果查询失败，请稍后重试"));
    QVERIFY(script.unexpected().isEmpty());
    QVERIFY(!harness.store.manager()->session()->is_vip());
}

void TestPaymentService::closing_the_dialog_stops_the_checks_data()
{
    add_dialog_rows();
}

// Counted where the load falls: in the service's own log of the requests it answered.
void TestPaymentService::closing_the_dialog_stops_the_checks()
{
    QFETCH(QStringList, options);
    LocalAccountService service(options);
    QVERIFY(service.start());
    UrlRecorder browser;
    VipPageHarness harness;
    harness.page.set_payment_pacing({50, 60 * 60 * 1000});
    QVERIFY(log_in_as_guest(harness));
    harness.wait_until_idle();

    const auto queries = [&service] { return service.logged_requests("GET", "/pays/query"); };
    DialogScript script;
    script.then_click(QStringLiteral("💚  微信支付")).then([&](QWidget *modal) {
        testenv::wait_until([&] { return queries() >= 3; });
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("取消")), Qt::LeftButton);
    });
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });
    // The service logs a request once it has answered it: one on its way at the close is in.
    QTest::qWait(200);
    const int at_close = queries();
    // Long enough for twenty more checks, were any still running.
    QTest::qWait(1000);

    QVERIFY(at_close >= 3);
    QCOMPARE(queries(), at_close);
    QVERIFY(script.unexpected().isEmpty());
}

QTEST_MAIN(TestPaymentService)
#include "test_payment_service.moc"
