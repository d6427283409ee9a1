// Buying a plan from the local account service end to end: the order, the payment made on the
// service's own payment page, the confirmation, and the membership on the card.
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
    void paid_plan_shows_on_the_card_data();
    void paid_plan_shows_on_the_card();
};

void TestPaymentService::paid_plan_shows_on_the_card_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("confirm");
    QTest::newRow("in the browser") << QStringList() << "已完成支付";
    QTest::newRow("by QR code") << QStringList{"--pay-qr"} << "我已完成支付";
}

void TestPaymentService::paid_plan_shows_on_the_card()
{
    QFETCH(QStringList, options);
    QFETCH(QString, confirm);
    LocalAccountService service(options);
    QVERIFY(service.start());
    UrlRecorder browser;
    VipPageHarness harness;

    // A guest account, as the start-up login makes one.
    const ApiResult guest = api::post_guest();
    QVERIFY(is_success(guest));
    const Json &body = std::get<ApiSuccess>(guest).data;
    QVERIFY(harness.store.manager()->save_from_login(
        json::to_qstring(body.value("encrypted_token", std::string())), Json::object()));
    harness.page._update_vip_card();
    const QString before = harness.store.manager()->session()->vip_timer;

    harness.wait_until_idle();
    QCOMPARE(harness.page.products().size(), std::size_t(4));
    QCOMPARE(harness.page.products().at(harness.page.selected_index()).label,
             QStringLiteral("quarter"));

    QString qr_content;
    QString qr_text; // what the QR code on show reads as, to a scanner
    DialogScript script;
    script.then_click(QStringLiteral("💚  微信支付")).then([&](QWidget *modal) {
        QString page_url;
        if (auto *qr = qobject_cast<QrPayDialog *>(modal)) {
            // The loader deletes itself once its answer has been delivered.
            const QPointer<QrImageLoader> loader = qr->loader();
            testenv::wait_until([&loader] { return loader.isNull(); });
            qr_text = scan(qr->image());
            qr_content = qr->content();
            page_url = qr->content();
        } else {
            QCOMPARE(browser.opened().size(), 1);
            page_url = browser.opened().first().toString();
        }
        QCOMPARE(service.pay(page_url), 303);
        QTest::mouseClick(DialogScript::button(modal, confirm), Qt::LeftButton);
    });
    QTest::mouseClick(harness.page.buy_button(), Qt::LeftButton);
    testenv::wait_until([&] { return script.done() && harness.page.workers().is_idle(); });

    QVERIFY(script.unexpected().isEmpty());
    if (!options.isEmpty()) {
        QVERIFY(qr_content.startsWith(QStringLiteral("https://127.0.0.1:")));
        QCOMPARE(qr_text, qr_content);
    }
    const UserSession *session = harness.store.manager()->session();
    QVERIFY(session->vip_timer != before);
    QVERIFY(session->is_vip());
    const QString membership = harness.page.user_card()->membership_label()->text();
    QCOMPARE(membership, session->vip_display());
    // A quarter bought today lasts about ninety days.
    const QDate expiry = QDate::fromString(membership.mid(5), QStringLiteral("yyyy-MM-dd"));
    QVERIFY2(expiry.isValid(), qPrintable(membership));
    QVERIFY(QDate::currentDate().daysTo(expiry) >= 89);
}

QTEST_MAIN(TestPaymentService)
#include "test_payment_service.moc"
