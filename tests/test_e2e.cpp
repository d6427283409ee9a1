// A new user's first run, end to end: the application's own start-up (single instance, tray,
// main window) against the local account service and the real tunnel core, on a virtual
// display with a system tray, in a private network namespace.
#include "TestPaths.h"
#include "session/SessionManager.h"
#include "support/DialogScript.h"
#include "support/EngineTestUtils.h"
#include "support/EventWait.h"
#include "support/LocalAccountService.h"
#include "support/NodeListRows.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/SlotCall.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "tunnel/core/VpnManager.h"
#include "ui/app/AppShell.h"
#include "ui/dialogs/WelcomeDialog.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/window/MainWindow.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

using engine_test::core_processes;

namespace {

constexpr quint16 VLESS_PORT = 20446;

// The setting comes back in its quoted text form, which is why the checks compare with "'none'"
// and "'manual'", single quotes included.
QString proxy_mode()
{
    return engine_test::gsettings_value("org.gnome.system.proxy", "mode");
}

QString vpn_state()
{
    return vpn_state_text(get_vpn_manager()->state());
}

// ERROR ends the wait as well, so a failed connection is seen at once instead of running into the
// timeout. Returning therefore does not mean success: both callers compare vpn_state() right after
// it.
void wait_for_vpn(const char *state)
{
    testenv::wait_until([state] {
        return vpn_state() == QLatin1String(state) || vpn_state() == QLatin1String("ERROR");
    });
}

// Finds the tray icon among the window's child objects and matches the exact text of the menu's
// top-level actions; submenus are not searched. Returns null when nothing matches.
QAction *tray_action(const QWidget *window, const QString &text)
{
    for (QSystemTrayIcon *tray : window->findChildren<QSystemTrayIcon *>()) {
        if (!tray->contextMenu())
            continue;
        for (QAction *action : tray->contextMenu()->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void first_run_connect_switch_and_quit();

private:
    // Not a slot, so QtTest does not run it as a test of its own;
    // first_run_connect_switch_and_quit() queues it into the application's event loop.
    void _scenario(MainWindow &window);
    // Turns true only at the end of _scenario(). A failed QVERIFY or QCOMPARE merely returns from
    // the function it stands in, so this flag is how the caller learns that the scenario was cut
    // short.
    bool _quit_requested = false;
};

void TestEndToEnd::initTestCase()
{
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
}

void TestEndToEnd::first_run_connect_switch_and_quit()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    TARVELO_REQUIRE(QSystemTrayIcon::isSystemTrayAvailable(),
                    "a display with a system tray (tests/support/with-tray-display)");

    // The target, the VLESS server and the account service are declared before the window and so
    // destroyed after it: they stay up until the application has gone.
    TunnelTarget target;
    QVERIFY(target.listen());
    VlessServer vless(VlessServer::Transport::TcpNone, VLESS_PORT);
    QString error;
    QVERIFY2(vless.start(&error), qPrintable(error));
    LocalAccountService service({"--vless-port", QString::number(VLESS_PORT), "--vless-uuid",
                                 QString::fromLatin1(VlessServer::USER_ID)});
    QVERIFY(service.start());
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);

    auto window = app::start(*qApp);
    QVERIFY(window);
    // The zero timer fires only once exec() is running. The scenario has to run inside that loop,
    // because quitting has no effect on a loop that has not started.
    QTimer::singleShot(0, this, [this, &window] {
        _scenario(*window);
        if (!_quit_requested)
            qApp->exit(1); // a failed step ends the run; its message is already recorded
    });
    // After a failed step the status is 1 and the flag is false; after a full run the loop is
    // ended by the tray's own quit.
    const int status = qApp->exec();
    QVERIFY(_quit_requested);
    QCOMPARE(status, 0);

    // The tray's quit ended the tunnel on the way out.
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(proxy_mode(), QStringLiteral("'none'"));
    // The core may still be closing when the loop has ended, so its processes are polled for up to
    // 40 seconds instead of being checked once.
    QVERIFY(QTest::qWaitFor([] { return core_processes().isEmpty(); }, 40000));
}

void TestEndToEnd::_scenario(MainWindow &w)
{
    // A new user: a guest account with the free membership, greeted with the bind hint.
    bool welcomed = false;
    DialogScript script;
    script.then([&welcomed](QWidget *modal) {
        // Only noted here and verified after the wait, since a QVERIFY inside the lambda would
        // leave just the lambda and let the scenario go on.
        welcomed = qobject_cast<WelcomeDialog *>(modal) != nullptr;
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("我知道了")), Qt::LeftButton);
    });
    testenv::wait_until([&script] { return script.done(); });
    QVERIFY(welcomed);
    QCOMPARE(w.root_stack()->currentIndex(), int(MainWindow::ROOT_MAIN));
    SessionManager *session = SessionManager::instance();
    // session() is null until the guest login has succeeded, so it is tested before it is used.
    testenv::wait_until([session] { return session->session() && session->session()->is_vip(); });
    testenv::wait_until([&w] { return w.nodes().size() == 4; });

    // Smart selection, then the power button.
    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 1));
    testenv::click_row(*w.nodes_page(), testenv::node_row(*w.nodes_page(), QStringLiteral("-1")));
    QCOMPARE(w.home_page()->node_name()->text(), QStringLiteral("智能选择"));
    QTest::mouseClick(w.home_page()->power_button(), Qt::LeftButton);
    wait_for_vpn("CONNECTED");
    QCOMPARE(vpn_state(), QStringLiteral("CONNECTED"));
    QCOMPARE(w.home_page()->status_label()->text(), QStringLiteral("已连接"));
    // Connecting replaces the smart entry with the real node that was chosen, and the id read
    // further down relies on that.
    QVERIFY(!widgets::is_smart_node(w.selected_node()));
    QCOMPARE(proxy_mode(), QStringLiteral("'manual'"));
    // A page that only the tunnel can reach, through the HTTP inbound.
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_HTTP, "/first").body,
             QStringLiteral("tunnel ok /first"));

    // Disconnect, pick another node, connect again.
    QTest::mouseClick(w.home_page()->power_button(), Qt::LeftButton);
    // No wait here: the click is handled before mouseClick() returns, and the disconnect has to be
    // complete by then.
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(proxy_mode(), QStringLiteral("'none'"));
    // Picks a node that differs from the one just used: 2 gives 3, while 3 or any other id gives
    // 2.
    const QString other = widgets::id_text(w.selected_node().at("id")) == "2" ? "3" : "2";
    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 1));
    testenv::click_row(*w.nodes_page(), testenv::node_row(*w.nodes_page(), other));
    QCOMPARE(w.page_stack()->currentIndex(), 0);
    // Choosing a node leads back to the home page but does not connect; that takes the power
    // button.
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
    QTest::mouseClick(w.home_page()->power_button(), Qt::LeftButton);
    wait_for_vpn("CONNECTED");
    QCOMPARE(vpn_state(), QStringLiteral("CONNECTED"));
    QCOMPARE(widgets::id_text(w.selected_node().at("id")), other);
    // The body repeats the requested path, so an answer left over from "/first" could not pass for
    // this one.
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_HTTP, "/second").body,
             QStringLiteral("tunnel ok /second"));

    // "退出" in the tray, while connected.
    QAction *quit = tray_action(&w, QStringLiteral("退出"));
    QVERIFY(quit);
    QVERIFY(script.unexpected().isEmpty());
    // Set only after the checks above have passed; the queued lambda then leaves the exit code to
    // the application's quit.
    _quit_requested = true;
    quit->trigger();
}

TARVELO_TEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
