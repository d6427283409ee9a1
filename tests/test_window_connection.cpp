// The window's connection side with the real tunnel core: node switches, the membership
// countdown, the speed read-out, unusable nodes, and the tunnel ending on a kick or a quit.
// Runs in a private network namespace (the fixed local ports are its own).
#include "TestPaths.h"
#include "session/SessionManager.h"
#include "support/DialogScript.h"
#include "support/EngineTestUtils.h"
#include "support/EventWait.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/ScriptedAccountService.h"
#include "support/SlotCall.h"
#include "support/TestEnv.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "support/WindowHarness.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/VpnManager.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/window/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using engine_test::core_processes;

namespace {

// The servers listen on different ports so that the port in the written configuration tells which
// node the tunnel was built for.
constexpr quint16 FIRST_PORT = 20443;
constexpr quint16 SECOND_PORT = 20444;
// init logs in with FUTURE, which keeps the membership countdown from ending a tunnel in the
// middle of a case. Writing PAST into the session makes the membership count as expired at the
// next tick.
const QString FUTURE = QStringLiteral("2099-12-31T00:00:00");
const QString PAST = QStringLiteral("2001-01-01T00:00:00");

// The value comes back with its own single quotes, so callers compare against "'manual'" or
// "'none'", quotes included.
QString proxy_mode()
{
    return engine_test::gsettings_value("org.gnome.system.proxy", "mode");
}

QString config_path()
{
    return testenv::home() + "/.vizurozu/xray/xray_config.json";
}

// The port of the VLESS server that the written configuration points at.
int configured_server_port()
{
    QFile file(config_path());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Exceptions are off for the parse, so malformed text gives a discarded value. The first at()
    // on that value throws a Json::exception, and the result is -1, just as for a file that can't
    // be opened or lacks a key. No port equals -1, so a comparison with either server port then
    // fails.
    const Json config = Json::parse(file.readAll().toStdString(), nullptr, false);
    try {
        return config.at("outbounds").at(0).at("settings").at("vnext").at(0).at("port").get<int>();
    } catch (const Json::exception &) {
        return -1;
    }
}

// A null `url` becomes an empty string in the record. A record with no "url" key at all has to be
// written by hand, as the "no url" row does.
Json node(int id, const QString &url, const char *tag)
{
    return Json{{"id", id}, {"url", url.toStdString()}, {"tag", tag}};
}

// Collects the labels at any depth below the widget. Button captions are not QLabels and so are
// left out, which is why a message box with one line of text gives a list of one.
QStringList label_texts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

// initTestCase starts the two servers once for the whole run, while init and cleanup give each
// case a harness, window and tunnel of its own. Cases open the window with open_window, drive it
// through its signals and private slots, and follow the tunnel with wait_for. Qt Test runs the
// slots in the order of declaration and feeds each X from X_data where that exists.
class TestWindowConnection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void smart_entry_connects_a_real_node();
    void node_switch_while_connected_reconnects_without_click();
    void node_switch_while_disconnected_only_shows_node();
    void account_switch_while_connected_shows_the_node_in_use();
    void expired_membership_disconnects_without_message();
    void speeds_start_on_second_tick_and_drop_on_error();
    void a_core_that_dies_is_replaced_while_the_window_stays_connected();
    void unusable_nodes_show_messages_data();
    void unusable_nodes_show_messages();
    void logout_ends_tunnel_data();
    void logout_ends_tunnel();
    void quit_ends_tunnel();

private:
    MainWindow &open_window();
    void wait_for(const char *state);
    QString vpn_state() const { return vpn_state_text(_harness->vpn.state()); }

    TunnelTarget _target;
    std::unique_ptr<VlessServer> _first;
    std::unique_ptr<VlessServer> _second;
    Json _nodes;
    // Built in init and torn down in steps by cleanup, because the window has to go before the VPN
    // manager that it listens to.
    std::unique_ptr<WindowHarness> _harness;
    std::unique_ptr<QSignalSpy> _broadcasts; // connected before the window: emission order
    QStringList _home_states;                // the home page's state after each broadcast
};

void TestWindowConnection::initTestCase()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    // The cases read the desktop's proxy mode through gsettings, so the settings store has to be
    // in place before a tunnel is started.
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
    QVERIFY(_target.listen());
    _first = std::make_unique<VlessServer>(VlessServer::Transport::TcpNone, FIRST_PORT);
    _second = std::make_unique<VlessServer>(VlessServer::Transport::TcpNone, SECOND_PORT);
    QString error;
    QVERIFY2(_first->start(&error), qPrintable(error));
    QVERIFY2(_second->start(&error), qPrintable(error));
    // The cases pick nodes by position: 0 is the smart entry, 1 the node on FIRST_PORT and 2 the
    // one on SECOND_PORT. A new entry belongs at the end, or those indexes shift.
    _nodes = Json::array({widgets::smart_node(), node(1, _first->share_link("东京"), "JP"),
                          node(2, _second->share_link("香港"), "HK")});
}

void TestWindowConnection::init()
{
    // Installed again for each case, because the speed case replaces the core with a script that
    // exits at once. Without this, later cases could not connect.
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    _harness = std::make_unique<WindowHarness>();
    // The login comes before the window is opened, so that the window finds a session at start-up
    // and goes on to its main page.
    _harness->store.login(Json{{"vip_timer", FUTURE.toStdString()}});
    _broadcasts = std::make_unique<QSignalSpy>(&_harness->vpn, &VpnManager::state_changed);
    _home_states.clear();
}

// Ends the tunnel, waits for what it leaves running, takes the objects apart and only then judges.
// A failed QVERIFY2 returns from the function, so a check made earlier would skip the teardown and
// leave its objects to the next case.
void TestWindowConnection::cleanup()
{
    if (_harness)
        _harness->vpn.disconnect();
    // The core process can outlive the call that ends the tunnel, so the wait is generous. The
    // outcome is kept for the check at the end.
    const bool no_core_left = QTest::qWaitFor([] { return core_processes().isEmpty(); }, 40000);
    // Connect workers are children of the VPN manager, so having none left means that the manager
    // can be destroyed without one still at work.
    const bool workers_done = QTest::qWaitFor(
        [this] { return !_harness || _harness->vpn.findChildren<ConnectWorker *>().isEmpty(); },
        40000);
    // The recorder connected in open_window reaches through the window pointer at each state
    // change. The window is therefore dropped only after the tunnel and its workers have had their
    // time to end.
    if (_harness)
        _harness->window.reset();
    _broadcasts.reset();
    _harness.reset();
    QVERIFY2(no_core_left, "a core outlived the case");
    QVERIFY2(workers_done, "a connect worker outlived the case");
}

// Opens the window, waits for the main page and puts the test's own node list in. Call it once per
// case: another call would connect the recorder again, and _home_states would get two entries per
// broadcast.
MainWindow &TestWindowConnection::open_window()
{
    MainWindow &window = _harness->open();
    // Connected after the window: runs once the window has mapped the state.
    connect(&_harness->vpn, &VpnManager::state_changed, this,
            [this] { _home_states << _harness->window->home_page()->power_button()->state(); });
    _harness->wait_for_root(MainWindow::ROOT_MAIN);
    // The refreshes go to an address nobody serves; the list comes from the test.
    _harness->wait_until_idle();
    // This comes after the window has gone idle, so that a refresh still under way can't replace
    // the list afterwards.
    testenv::call_slot(&window, "_on_nodes_loaded", Q_ARG(Json, _nodes));
    return window;
}

void TestWindowConnection::wait_for(const char *state)
{
    // The wait also ends on ERROR, so a failed connection is reported at once with its real state
    // instead of using up the whole timeout. Waiting for "ERROR" itself works the same way.
    testenv::wait_until([this, state] {
        return vpn_state() == QLatin1String(state) || vpn_state() == QLatin1String("ERROR");
    });
    QCOMPARE(vpn_state(), QString::fromLatin1(state));
}

void TestWindowConnection::smart_entry_connects_a_real_node()
{
    MainWindow &w = open_window();
    Q_EMIT w.nodes_page()->node_selected(widgets::smart_node());
    QTest::mouseClick(w.home_page()->power_button(), Qt::LeftButton);
    wait_for("CONNECTED");
    const Json chosen = w.selected_node();
    // The pick between the two real nodes is open, so either one is accepted. The expected port
    // follows from the pick: if it is _nodes.at(2), the configuration must hold 20444.
    QVERIFY(chosen == _nodes.at(1) || chosen == _nodes.at(2));
    QCOMPARE(configured_server_port(), chosen == _nodes.at(1) ? FIRST_PORT : SECOND_PORT);
    // The home page keeps showing smart selection.
    QCOMPARE(w.home_page()->node_name()->text(), QStringLiteral("智能选择"));
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_HTTP).body, QStringLiteral("tunnel ok /hello"));
    QCOMPARE(proxy_mode(), QStringLiteral("'manual'"));
}

void TestWindowConnection::node_switch_while_connected_reconnects_without_click()
{
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, _nodes.at(1)));
    wait_for("CONNECTED");
    QCOMPARE(configured_server_port(), int(FIRST_PORT));
    // The process ids are kept to show later that the switch started a new core and did not leave
    // the old one running.
    const QList<qint64> first_core = core_processes();
    // Both records already hold the broadcasts of the first connection. They are emptied so that
    // the first entries below belong to the switch.
    _home_states.clear();
    _broadcasts->clear();

    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 1));
    // The signal is emitted directly, so the window's handler has run to its end when this line is
    // done. The checks that follow describe what that one call did, before the event loop gets a
    // turn.
    Q_EMIT w.nodes_page()->node_selected(_nodes.at(2));
    // Within the one call: through "disconnected" to "connecting".
    QCOMPARE(engine_test::state_names(*_broadcasts).mid(0, 3),
             (QStringList{"DISCONNECTING", "DISCONNECTED", "CONNECTING"}));
    // The first entry was recorded at the DISCONNECTING broadcast, so the home page shows
    // "disconnected" from the beginning of the teardown.
    QCOMPARE(_home_states.first(), QStringLiteral("disconnected"));
    QCOMPARE(w.home_page()->power_button()->state(), QStringLiteral("connecting"));
    // The case moved to tab 1 before picking the node, so index 0 shows that the pick itself
    // brought the home page back.
    QCOMPARE(w.page_stack()->currentIndex(), 0);
    QCOMPARE(w.home_page()->selected_node(), _nodes.at(2));
    wait_for("CONNECTED");
    QCOMPARE(_home_states.last(), QStringLiteral("connected"));
    QCOMPARE(configured_server_port(), int(SECOND_PORT));
    // Exactly one process with a new id means that the old core is gone and was not merely joined
    // by another.
    const QList<qint64> cores = core_processes();
    QCOMPARE(cores.size(), 1);
    QVERIFY(!first_core.contains(cores.first()));
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_SOCKS).body, QStringLiteral("tunnel ok /hello"));
}

void TestWindowConnection::node_switch_while_disconnected_only_shows_node()
{
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_switch_tab", Q_ARG(int, 1));
    Q_EMIT w.nodes_page()->node_selected(_nodes.at(2));
    QCOMPARE(w.page_stack()->currentIndex(), 0);
    QCOMPARE(w.home_page()->selected_node(), _nodes.at(2));
    // Gives a connection started by mistake time to show itself in the state, the broadcasts or
    // the process list.
    QTest::qWait(100);
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
    QVERIFY(_home_states.isEmpty());
    QVERIFY(core_processes().isEmpty());
}

void TestWindowConnection::account_switch_while_connected_shows_the_node_in_use()
{
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, _nodes.at(1)));
    wait_for("CONNECTED");

    // Another account logs in, one that kept another node as its selection; the tunnel runs on.
    SessionManager *const manager = _harness->store.manager();
    QVERIFY(manager->save_from_login(
        QStringLiteral("token-of-another"),
        Json{{"username", "another"}, {"vip_timer", FUTURE.toStdString()}}));
    QVERIFY(manager->save_nodes(_nodes));
    // The stored selection differs from the node in use on purpose: if the window took it over,
    // the page would show node 2 while the traffic still went through node 1.
    QVERIFY(manager->save_selected_node(_nodes.at(2)));
    testenv::call_slot(&w, "_on_login_success", Q_ARG(bool, false), Q_ARG(bool, false));
    QCOMPARE(w.home_page()->selected_node(), _nodes.at(1));
    // Loading a list is a second chance for the stored selection to come back, so the node in use
    // is checked again after it.
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, _nodes));
    QCOMPARE(w.home_page()->selected_node(), _nodes.at(1));
    QCOMPARE(w.selected_node(), _nodes.at(1));
    QCOMPARE(vpn_state(), QStringLiteral("CONNECTED"));
    QCOMPARE(configured_server_port(), int(FIRST_PORT));

    // Until the user picks another.
    Q_EMIT w.nodes_page()->node_selected(_nodes.at(2));
    QCOMPARE(w.home_page()->selected_node(), _nodes.at(2));
    // The emit above has already taken the state away from CONNECTED, as the reconnect case
    // checks. This therefore waits for the new connection and isn't satisfied by the old one.
    wait_for("CONNECTED");
    QCOMPARE(configured_server_port(), int(SECOND_PORT));
}

void TestWindowConnection::expired_membership_disconnects_without_message()
{
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, _nodes.at(1)));
    wait_for("CONNECTED");
    // No step is added to the script, so it serves only to record a dialog that should not appear.
    DialogScript script;
    _harness->store.manager()->change_session(
        [](UserSession &session) { session.vip_timer = PAST; });
    // The countdown runs every second for the life of the window.
    wait_for("DISCONNECTED");
    QCOMPARE(w.home_page()->power_button()->state(), QStringLiteral("disconnected"));
    QCOMPARE(proxy_mode(), QStringLiteral("'none'"));
    // Waits for one more tick of the countdown, so that a message or a state change caused by a
    // repeated expiry would be noticed as well.
    QTest::qWait(MainWindow::VIP_COUNTDOWN_MS + 100);
    QVERIFY2(script.seen().isEmpty(), qPrintable(script.seen().join(", ")));
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
}

void TestWindowConnection::speeds_start_on_second_tick_and_drop_on_error()
{
    MainWindow &w = open_window();
    int samples = 0;
    w.set_byte_counter_source([&samples]() -> std::optional<net::ByteCounters> {
        ++samples;
        // 1 KiB/s up and 3 KiB/s down; the first sample only sets the base.
        return net::ByteCounters{quint64(samples) * 1024, quint64(samples) * 3072};
    });
    const QString zero = HomePage::_fmt_speed(0);
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, _nodes.at(1)));
    wait_for("CONNECTED");
    QVERIFY(w.speed_timer()->isActive());
    testenv::wait_until([&] { return samples == 1; });
    QCOMPARE(w.home_page()->down_speed_label()->text(), zero);
    // Sample 2 reads 2048 up and 6144 down. Less the base of 1024 and 3072 from sample 1, that
    // leaves 1024 and 3072 for the one second between them, the speeds expected below.
    testenv::wait_until([&] { return samples == 2; });
    QCOMPARE(w.home_page()->down_speed_label()->text(), HomePage::_fmt_speed(3072));
    QCOMPARE(w.home_page()->up_speed_label()->text(), HomePage::_fmt_speed(1024));

    // The core dies, and so does every core started to replace it: the connection is given
    // up, the speeds fall to zero and the sampler stops.
    engine_test::install_user_xray("#!/bin/sh\nexit 1\n");
    // The failing script is installed before the kill. In the other order, a replacement could
    // still start from the working core and the connection would recover.
    for (const qint64 pid : core_processes())
        ::kill(pid_t(pid), SIGKILL);
    wait_for("ERROR");
    testenv::wait_until([&] { return vpn_state() == QLatin1String("ERROR"); });
    QCOMPARE(w.home_page()->power_button()->state(), QStringLiteral("error"));
    QVERIFY(!w.speed_timer()->isActive());
    QCOMPARE(w.home_page()->down_speed_label()->text(), zero);
    QCOMPARE(w.home_page()->up_speed_label()->text(), zero);
    QCOMPARE(proxy_mode(), QStringLiteral("'none'"));
}

void TestWindowConnection::a_core_that_dies_is_replaced_while_the_window_stays_connected()
{
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, _nodes.at(1)));
    wait_for("CONNECTED");
    HomePage *const home = w.home_page();
    // The count is let run to two seconds, so that one restarted from zero can show up as a
    // smaller text than `before`.
    testenv::wait_until(
        [home] { return home->timer_label()->text() == HomePage::_fmt_elapsed(2); });
    const QList<qint64> first_core = core_processes();
    QCOMPARE(first_core.size(), 1);

    const QString before = home->timer_label()->text();
    _broadcasts->clear();
    ::kill(pid_t(first_core.first()), SIGKILL);
    // The size alone would also match the old process just after the kill, so the list has to
    // differ from the first one too.
    testenv::wait_until(
        [&first_core] { return core_processes().size() == 1 && core_processes() != first_core; });
    // A new process exists before it takes connections, so the fetch is repeated until it gets
    // through.
    testenv::wait_until(
        [] { return tunnel_test::fetch(tunnel_test::VIA_HTTP).body == "tunnel ok /hello"; });

    // Nothing in the window moved: still connected, and the time counts on from where it was
    // (zero-padded, so the texts compare as the times do).
    QVERIFY(_broadcasts->isEmpty());
    QCOMPARE(home->power_button()->state(), QStringLiteral("connected"));
    QVERIFY(home->is_timing());
    QVERIFY2(home->timer_label()->text() >= before,
             qPrintable(home->timer_label()->text() + " after " + before));
    QCOMPARE(proxy_mode(), QStringLiteral("'manual'"));
}

void TestWindowConnection::unusable_nodes_show_messages_data()
{
    QTest::addColumn<Json>("list");
    QTest::addColumn<Json>("request");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const Json broken = node(9, QStringLiteral("https://example.test/not-a-node"), "JP");
    QTest::newRow("not a VLESS link") << Json::array({broken}) << broken << "节点错误"
                                      << "节点数据解析失败，请刷新后重试";
    // This record has no "url" key at all, while the row after it has the key with an empty value.
    // The two reach different checks: one is requested directly, the other is what the smart entry
    // finds to choose from.
    const Json no_url = Json{{"id", 8}, {"tag", "US"}};
    QTest::newRow("no url") << Json::array({no_url}) << no_url << "节点错误"
                            << "节点数据解析失败，请刷新后重试";
    QTest::newRow("smart entry, nothing real")
        << Json::array({widgets::smart_node(), node(7, QString(), "SG")}) << widgets::smart_node()
        << "提示"
        << "暂无可用节点，请稍后重试";
}

void TestWindowConnection::unusable_nodes_show_messages()
{
    QFETCH(Json, list);
    QFETCH(Json, request);
    QFETCH(QString, title);
    QFETCH(QString, text);
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, list));
    QString seen_title;
    QStringList seen_texts;
    DialogScript script;
    // The step is registered before the request because the message is modal: the call below
    // doesn't return until this click closes it. That is also why script.done() can be checked
    // straight after the call, without a wait.
    script.then([&](QWidget *modal) {
        seen_title = modal->windowTitle();
        seen_texts = label_texts(modal);
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
    });
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, request));
    QVERIFY(script.done());
    QCOMPARE(seen_title, title);
    QCOMPARE(seen_texts, QStringList{text});
    // An empty record means that no state was broadcast at all, so the request was turned down
    // before the tunnel was touched.
    QVERIFY(_home_states.isEmpty());
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
}

void TestWindowConnection::logout_ends_tunnel_data()
{
    QTest::addColumn<bool>("expired");
    QTest::newRow("another device took the account over") << false;
    // Without a session the membership check could never end it afterwards.
    QTest::newRow("login expired (410)") << true;
}

void TestWindowConnection::logout_ends_tunnel()
{
    QFETCH(bool, expired);
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, _nodes.at(1)));
    wait_for("CONNECTED");
    // The core's logs, which record the addresses visited, are there while connected.
    for (const QString &log : xray::log_paths())
        QVERIFY2(QFile::exists(log), qPrintable(log));
    ScriptedAccountService stub;
    // Both answers to the user refresh end the login: the 410 by its status, the other by a device
    // list that names a device but not this one.
    if (expired)
        stub.server().reply("GET", "/users/me", 410, R"({"code": 410, "msg": "expired"})");
    else
        stub.answer(
            "GET", "/users/me", 200,
            Json{{"vip_timer", FUTURE.toStdString()}, {"login_device", {"Desktop_0000000000FF"}}});
    // Read while the message is still open, to show that the tunnel has ended before the user
    // confirms and not as a result of it.
    QString state_while_shown;
    QString home_while_shown;
    DialogScript script;
    script.then([&](QWidget *modal) {
        state_while_shown = vpn_state();
        home_while_shown = w.home_page()->power_button()->state();
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
    });
    testenv::call_slot(&w, "_auto_refresh_user");
    testenv::wait_until([&] { return script.done(); });
    QCOMPARE(state_while_shown, QStringLiteral("DISCONNECTED"));
    QCOMPARE(home_while_shown, QStringLiteral("disconnected"));
    QCOMPARE(proxy_mode(), QStringLiteral("'none'"));
    // The state says DISCONNECTED before the process need be gone, so the core gets a wait of its
    // own.
    QVERIFY(QTest::qWaitFor([] { return core_processes().isEmpty(); }, 40000));
    QCOMPARE(w.root_stack()->currentIndex(), int(MainWindow::ROOT_LOGIN));
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
    for (const QString &log : xray::log_paths())
        QVERIFY2(!QFile::exists(log), qPrintable(log + " outlived the logout"));
}

void TestWindowConnection::quit_ends_tunnel()
{
    MainWindow &w = open_window();
    testenv::call_slot(&w, "_on_connect_request", Q_ARG(Json, _nodes.at(2)));
    wait_for("CONNECTED");
    QCOMPARE(proxy_mode(), QStringLiteral("'manual'"));
    // The slot is called directly, and the state and the proxy mode are checked with no wait in
    // between: both must be settled by the time it returns. The core process alone may take
    // longer.
    w._on_quit();
    QCOMPARE(vpn_state(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(proxy_mode(), QStringLiteral("'none'"));
    QVERIFY(QTest::qWaitFor([] { return core_processes().isEmpty(); }, 40000));
}

TARVELO_TEST_MAIN(TestWindowConnection)
#include "test_window_connection.moc"
