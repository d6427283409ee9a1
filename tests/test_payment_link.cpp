// Which addresses of an order answer reach the desktop.
#include "ui/pages/vip/PaymentLink.h"

#include <QtTest>

using payment_link::Field;

// Checks payment_link::may_open against a table of addresses, asking about each one as a PayUrl
// and as a UrlScheme. Qt Test runs the _data slot first, then the slot of the same name once per
// row, so the two must be renamed together. An https address with a host passes for both fields, a
// payment app's scheme for UrlScheme alone, and the remaining rows for neither.
class TestPaymentLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void only_https_and_payment_apps_are_opened_data();
    void only_https_and_payment_apps_are_opened();
};

void TestPaymentLink::only_https_and_payment_apps_are_opened_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("as_payurl");
    QTest::addColumn<bool>("as_urlscheme");

    QTest::newRow("https page") << "https://pay.example.com/p/1?a=1&b=2" << true << true;
    QTest::newRow("https, upper-case scheme") << "HTTPS://pay.example.com/p" << true << true;
    QTest::newRow("https to a loopback address") << "https://127.0.0.1:8443/pay/T1" << true << true;
    QTest::newRow("https without a host") << "https:///pay" << false << false;
    // Without the slashes, pay.example.com parses as a path and the host stays empty.
    QTest::newRow("https without slashes") << "https:pay.example.com" << false << false;
    QTest::newRow("plain http") << "http://pay.example.com/p" << false << false;
    QTest::newRow("local file") << "file:///C:/Windows/System32/calc.exe" << false << false;
    QTest::newRow("network share") << "\\\\host\\share\\setup.exe" << false << false;
    QTest::newRow("network share as a file URL") << "file://host/share/setup.exe" << false << false;
    QTest::newRow("diagnostics handler")
        << "ms-msdt:/id PCWDiagnostic /skip force" << false << false;
    QTest::newRow("search handler")
        << "search-ms:query=setup&crumb=location:\\\\host\\share" << false << false;
    QTest::newRow("script") << "javascript:alert(1)" << false << false;
    QTest::newRow("alipays app") << "alipays://platformapi/startapp?appId=1" << false << true;
    QTest::newRow("alipay app") << "alipay://pay?x=1" << false << true;
    QTest::newRow("weixin app") << "weixin://wxpay/bizpayurl?pr=abc" << false << true;
    // A hyphen is legal in a scheme, so this one is "alipays-evil"; matching on the prefix
    // "alipays" would let it through.
    QTest::newRow("look-alike app scheme") << "alipays-evil://x" << false << false;
    QTest::newRow("relative path") << "pay/p/1" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestPaymentLink::only_https_and_payment_apps_are_opened()
{
    QFETCH(QString, address);
    QFETCH(bool, as_payurl);
    QFETCH(bool, as_urlscheme);
    // A failed QCOMPARE leaves the function, so the UrlScheme result of that row then goes
    // unreported.
    QCOMPARE(payment_link::may_open(Field::PayUrl, address), as_payurl);
    QCOMPARE(payment_link::may_open(Field::UrlScheme, address), as_urlscheme);
}

QTEST_GUILESS_MAIN(TestPaymentLink)
#include "test_payment_link.moc"
