// The account service failing in the middle of a run: it stops answering, answers slowly,
// resets connections or is gone. Background refreshes fail silently and leave the session and
// the node list as they were, and the next refresh works once the service is back; a failed
// start-up guest login leads to the login page without a message.
#include "api/ApiClient.h"
#include "support/FaultyAccountService.h"
#include "support/SlotCall.h"
#include "support/WindowHarness.h"
#include "tunnel/core/VpnManager.h"
#include "ui/window/MainWindow.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTest>

#include <memory>

using Fault = FaultyAccountService::Fault;
Q_DECLARE_METATYPE(Fault)

namespace {

constexpr int WAIT_MS = 30000;

Json member()
{
    return {{"uuid", "u-1"},
            {"username", "tester"},
            {"vip_timer", "2099-01-01T00:00:00Z"},
            {"already_free_vip", true}};
}

} // namespace

class TestServiceFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refresh_failures_change_nothing_data();
    void refresh_failures_change_nothing();
    void startup_guest_failure_shows_login_without_message_data();
    void startup_guest_failure_shows_login_without_message();

private:
    bool wait_until_idle() const;

    std::unique_ptr<FaultyAccountService> _service;
    std::unique_ptr<WindowHarness> _harness;
};

void TestServiceFaults::initTestCase()
{
    qputenv("TARVELO_PAYLOAD_KEY", FaultyAccountService::KEY_HEX);
    // A silent service is given up after 3 s instead of 15; the slow one still answers in 2 s.
    api::set_timeout_ms(3000);
}

void TestServiceFaults::init()
{
    _service = std::make_unique<FaultyAccountService>();
    _harness = std::make_unique<WindowHarness>();
}

void TestServiceFaults::cleanup()
{
    const bool idle = !_harness || !_harness->window || wait_until_idle();
    _harness.reset();
    _service.reset();
    QVERIFY2(idle, "a service call outlived its time-out");
}

bool TestServiceFaults::wait_until_idle() const
{
    return QTest::qWaitFor([this] { return _harness->window->workers().is_idle(); }, WAIT_MS);
}

void TestServiceFaults::refresh_failures_change_nothing_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("service stops answering") << FaultyAccountService::Silent;
    QTest::newRow("slow HTML error page") << FaultyAccountService::SlowHtml;
    QTest::newRow("connections reset") << FaultyAccountService::Reset;
    QTest::newRow("service gone") << FaultyAccountService::Refused;
}

void TestServiceFaults::refresh_failures_change_nothing()
{
    QFETCH(Fault, fault);
    _service->answer_normally(2, member());
    _harness->store.login(member());
    _harness->open();
    QTRY_VERIFY_WITH_TIMEOUT(_harness->window->nodes() == FaultyAccountService::nodes_of(2),
                             WAIT_MS);
    QVERIFY(wait_until_idle());
    const Json stored = _harness->store.file();

    _service->inject(fault);
    testenv::call_slot(_harness->window.get(), "_manual_refresh");
    QVERIFY(!_harness->window->workers().is_idle());
    QVERIFY(wait_until_idle());
    if (fault != FaultyAccountService::Refused)
        QVERIFY2(_service->calls_seen() > 0, "the calls never reached the failing service");

    QVERIFY(_harness->window->nodes() == FaultyAccountService::nodes_of(2));
    QVERIFY(_harness->store.manager()->is_logged_in());
    QVERIFY(_harness->store.file() == stored);
    QCOMPARE(_harness->window->root_stack()->currentIndex(), int(MainWindow::ROOT_MAIN));
    QVERIFY2(!QApplication::activeModalWidget(), "a background failure showed a message");

    // The service is back: the next refresh works without anything else.
    _service->answer_normally(3, member());
    testenv::call_slot(_harness->window.get(), "_manual_refresh");
    QTRY_VERIFY_WITH_TIMEOUT(_harness->window->nodes() == FaultyAccountService::nodes_of(3),
                             WAIT_MS);
}

void TestServiceFaults::startup_guest_failure_shows_login_without_message_data()
{
    refresh_failures_change_nothing_data();
}

void TestServiceFaults::startup_guest_failure_shows_login_without_message()
{
    QFETCH(Fault, fault);
    _service->inject(fault);
    _harness->open();
    QTRY_COMPARE_WITH_TIMEOUT(_harness->window->root_stack()->currentIndex(),
                              int(MainWindow::ROOT_LOGIN), WAIT_MS);
    QVERIFY(!_harness->store.manager()->is_logged_in());
    // The fault was met: the guest login reached the service, where the fault lets it read
    // which call came; a reset one only counts connections, and a refused one sees nothing.
    if (fault == FaultyAccountService::Silent || fault == FaultyAccountService::SlowHtml)
        QVERIFY2(_service->calls_to("/users/guest") > 0,
                 "the guest login never reached the failing service");
    else if (fault == FaultyAccountService::Reset)
        QVERIFY2(_service->calls_seen() > 0, "no call reached the failing service");
    QVERIFY2(!QApplication::activeModalWidget(), "a failed guest login showed a message");
}

QTEST_MAIN(TestServiceFaults)
#include "test_service_faults.moc"
