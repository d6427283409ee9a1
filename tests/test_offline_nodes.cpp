// The node list and selection kept from the last run: shown with the main area before the
// service answers, good for connecting while it stays silent, checked against the newer list
// it sends, and forgotten on logout and when another account logs in. The connecting case runs
// the real tunnel core, in a private network namespace (the fixed local ports are its own).
#include "TestPaths.h"
#include "session/NodeStore.h"
#include "session/SessionManager.h"
#include "support/DialogScript.h"
#include "support/EngineTestUtils.h"
#include "support/EventWait.h"
#include "support/FaultyAccountService.h"
#include "support/NodeListRows.h"
#include "support/OpensslCli.h"
#include "support/Prerequisite.h"
#include "support/ScriptedAccountService.h"
#include "support/SlotCall.h"
#include "support/TestEnv.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/VpnManager.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/LoginPage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/SettingsPage.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/window/MainWindow.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using engine_test::core_processes;

namespace {

// The two servers differ in port, so the port found in the written core configuration tells which
// of the two nodes was really connected to.
constexpr quint16 FIRST_PORT = 20443;
constexpr quint16 SECOND_PORT = 20444;
const QByteArray IV_HEX = "00112233445566778899aabbccddeeff";
const QString TOKEN_A = QStringLiteral("tok-of-account-a");
const QString TOKEN_B = QStringLiteral("tok-of-account-b");

// The profile answered by the scripted services and saved at login by earlier_run. Only the uuid
// varies, which keeps two accounts apart, and the 2099 vip_timer lies well beyond any run of the
// test.
Json member(const char *uuid)
{
    return {{"uuid", uuid},
            {"vip_timer", "2099-12-31T00:00:00"},
            {"is_bind", true},
            {"already_free_vip", true}};
}

Json node(int id, const std::string &url, const char *tag)
{
    return {{"id", id}, {"url", url}, {"tag", tag}};
}

// Nodes that no test connects to.
Json documentation_node(int id, const char *tag = "JP")
{
    // The id serves as the last octet of the address and as the link's name: id 4 ends in ".4" and
    // is named "n4". It has to stay within one octet for the link to be valid.
    const std::string n = std::to_string(id);
    return node(id, "vless://id@203.0.113." + n + ":443#n" + n, tag);
}

// A kept list long enough that a selection lost on the way and replaced by a random pick
// cannot match the expected node by chance: `nodes`, then nodes no test connects to.
Json kept_list(Json nodes = Json::array(), const char *tag = "JP")
{
    constexpr int LENGTH = 20;
    // Filling starts behind the given nodes, so two nodes passed in are followed by ids 3 to 20,
    // and an empty array gives 1 to 20. A given list must be numbered from 1 without gaps: the
    // cases rely on the node at index 2 having id 3, and on ids being unique.
    for (int id = int(nodes.size()) + 1; id <= LENGTH; ++id)
        nodes.push_back(documentation_node(id, tag));
    return nodes;
}

// The node list's answer as the account service gives it: encrypted with the payload key.
std::string node_list_data(const Json &nodes)
{
    // The key is the one initTestCase puts into the environment; with another key the application
    // could not read the list. The fixed IV gives the same bytes on each run.
    return openssl_cli::encrypt_payload(QByteArray::fromStdString(nodes.dump()),
                                        FaultyAccountService::KEY_HEX, IV_HEX)
        .toStdString();
}

// Reads the server port back from the configuration file in the test's home. A file that is
// missing, is not JSON or lacks the path gives an empty string, so the caller's comparison fails
// with a readable difference and no exception leaves the test function.
QString configured_server_port()
{
    QFile file(testenv::home() + "/.vizurozu/xray/xray_config.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // With exceptions turned off, broken text gives a discarded value instead of a throw. The
    // first at() on that value throws a Json::exception, which the handler below catches like a
    // missing key.
    const Json config = Json::parse(file.readAll().toStdString(), nullptr, false);
    try {
        return QString::number(
            config.at("outbounds").at(0).at("settings").at("vnext").at(0).at("port").get<int>());
    } catch (const Json::exception &) {
        return {};
    }
}

// What the window showed at the moment its main area appeared.
struct FirstSight
{
    // start_app fills these fields by position. Four of them have the type Json, so a changed
    // order here would compile and silently swap what the cases compare.
    Json nodes;
    Json selected;
    Json home_selected;
    QString home_name;
    // The node page reports the id of its selection, not the record, so it is compared with a bare
    // number such as Json(2).
    Json nodes_page_selected;
};

} // namespace

class TestOfflineNodes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void silent_service_start_connects_through_kept_node();
    // Qt Test calls the function with the _data suffix first and then runs the case once per row.
    // init and cleanup surround every row, so each one starts with an empty session folder.
    void kept_selection_meets_newer_list_data();
    void kept_selection_meets_newer_list();
    void logout_forgets_kept_nodes_data();
    void logout_forgets_kept_nodes();
    void new_account_never_sees_old_nodes();

private:
    QString folder() const { return _dir->filePath(QStringLiteral(".vizurozu")); }
    // The application starting on the session folder; what it showed with its main area.
    FirstSight start_app();
    // An earlier run of `token`'s account in which the service sent `nodes` and the user
    // picked `pick` on the node page.
    void earlier_run(const QString &token, const Json &nodes, const Json &pick);
    // The selection kept in the session folder, as the next run reads it.
    Json stored_selection() const { return SessionManager(folder()).stored_selected_node(); }
    void pick_on_nodes_page(const Json &pick);
    // Checks that `w` shows neither a node list nor a selection.
    void shows_nothing_of(const MainWindow &w);
    // Needs a window. It returns once none of the window's service calls is under way, after which
    // no late answer can change what the case looks at.
    void wait_until_idle() const
    {
        testenv::wait_until([this] { return _window->workers().is_idle(); });
    }

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<FaultyAccountService> _silent;
    std::unique_ptr<VpnManager> _vpn;
    std::unique_ptr<SessionManager> _sessions;
    // Declared last so that it is destroyed first: the window works with raw pointers to the
    // session manager and the VPN manager above.
    std::unique_ptr<MainWindow> _window;
};

void TestOfflineNodes::initTestCase()
{
    // Set once for the process, before any window exists that has to decrypt a node list.
    qputenv("TARVELO_PAYLOAD_KEY", FaultyAccountService::KEY_HEX);
}

void TestOfflineNodes::init()
{
    // Replacing the pointer deletes the previous case's folder, so nothing kept on disk passes
    // from one case to the next.
    _dir = std::make_unique<QTemporaryDir>(testenv::home() + QStringLiteral("/run-XXXXXX"));
    // One manager serves all windows of a case: earlier_run and start_app replace the window and
    // the session manager but leave this one standing.
    _vpn = std::make_unique<VpnManager>();
}

void TestOfflineNodes::cleanup()
{
    _vpn->disconnect();
    // The result is stored and checked at the end. A failing QVERIFY returns at once, which would
    // skip the teardown below and leave the window and the silent service to the next case.
    const bool no_core_left = QTest::qWaitFor([] { return core_processes().isEmpty(); }, 40000);
    const bool workers_done =
        QTest::qWaitFor([this] { return _vpn->findChildren<ConnectWorker *>().isEmpty(); }, 40000);
    // A silent service lets its calls go once it shuts down.
    _silent.reset();
    // A case that failed or was skipped early may have no window. Where there is one, its calls to
    // a silent service could end only after the reset above, so this wait must not move before it.
    if (_window)
        wait_until_idle();
    _window.reset();
    _sessions.reset();
    _vpn.reset();
    QVERIFY2(no_core_left, "a core outlived the case");
    QVERIFY2(workers_done, "a connect worker outlived the case");
}

FirstSight TestOfflineNodes::start_app()
{
    // A case may start the application twice. The earlier window finishes its calls and goes
    // before the session manager it points to is replaced.
    if (_window)
        wait_until_idle();
    _window.reset();
    // A fresh manager on the same folder: what the window knows about the session and the nodes at
    // this point can come only from the files there.
    _sessions = std::make_unique<SessionManager>(folder());
    _window = std::make_unique<MainWindow>(_sessions.get(), _vpn.get());
    MainWindow &w = *_window;
    FirstSight seen;
    bool shown = false;
    // Connected before show(), as the switch to the main area must not be missed. Sender and
    // receiver share a thread, so the lambda runs inside the switch itself, before the event loop
    // could deliver a service answer. That is why it catches the kept data and not a refreshed
    // list.
    const QMetaObject::Connection watch =
        connect(w.root_stack(), &QStackedWidget::currentChanged, this, [&](int index) {
            // Only the first appearance counts; a later return to the main area must not overwrite
            // what was recorded.
            if (index != MainWindow::ROOT_MAIN || shown)
                return;
            shown = true;
            seen = {w.nodes(), w.selected_node(), w.home_page()->selected_node(),
                    w.home_page()->node_name()->text(), w.nodes_page()->selected_id()};
        });
    w.show();
    testenv::wait_until([&] { return shown; });
    // The lambda holds references to this function's locals, so the connection must end before
    // they do.
    disconnect(watch);
    return seen;
}

void TestOfflineNodes::shows_nothing_of(const MainWindow &w)
{
    QVERIFY(w.nodes().empty());
    QVERIFY(w.selected_node().is_null());
    QVERIFY(w.home_page()->selected_node().is_null());
    // The name the home page shows while no node is selected.
    QCOMPARE(w.home_page()->node_name()->text(), QStringLiteral("智能选择"));
    QVERIFY(w.nodes_page()->selected_id().is_null());
    // The smart choice may remain as a row, but every row must be that one. A page with no rows
    // passes as well.
    for (const QModelIndex &row : testenv::node_rows(*w.nodes_page()))
        QVERIFY2(row.data(NodeListModel::SmartRole).toBool(), qPrintable(row.data().toString()));
}

void TestOfflineNodes::pick_on_nodes_page(const Json &pick)
{
    // Goes to the node page as the user would, then finds the row by the text of the node's id.
    // The list must already be on the page, or the row is invalid and the check below names the
    // reason.
    testenv::call_slot(_window.get(), "_switch_tab", Q_ARG(int, 1));
    const QModelIndex row =
        testenv::node_row(*_window->nodes_page(), widgets::id_text(pick.at("id")));
    QVERIFY2(row.isValid(), "the node page shows no row of the node to pick");
    testenv::click_row(*_window->nodes_page(), row);
    // Compares the whole record, so a selection with the right id but an outdated link would fail.
    QCOMPARE(_window->selected_node(), pick);
}

void TestOfflineNodes::earlier_run(const QString &token, const Json &nodes, const Json &pick)
{
    // Lives only as long as this function: the next start meets whatever service the case sets up
    // afterwards.
    ScriptedAccountService service;
    service.answer("GET", "/nodes/", 200, node_list_data(nodes));
    service.answer("GET", "/users/me", 200, member("u-earlier"));
    // Writes the login to the folder before the application starts, which lets start_app reach the
    // main area without the login page.
    SessionManager(folder()).save_from_login(token, member("u-earlier"));
    start_app();
    // The pick waits until the list has arrived and the calls have ended, so that no answer still
    // on its way changes the selection after the click.
    testenv::wait_until([this, &nodes] { return _window->nodes() == nodes; });
    wait_until_idle();
    pick_on_nodes_page(pick);
    _window.reset();
    _sessions.reset();
}

void TestOfflineNodes::silent_service_start_connects_through_kept_node()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    TunnelTarget target;
    QVERIFY(target.listen());
    // The case picks the second node, so a start that falls back to the first one connects to the
    // wrong port and is found out.
    VlessServer first(VlessServer::Transport::TcpNone, FIRST_PORT);
    VlessServer second(VlessServer::Transport::TcpNone, SECOND_PORT);
    QString error;
    QVERIFY2(first.start(&error), qPrintable(error));
    QVERIFY2(second.start(&error), qPrintable(error));
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    const Json nodes =
        kept_list(Json::array({node(1, first.share_link("东京").toStdString(), "JP"),
                               node(2, second.share_link("香港").toStdString(), "HK")}),
                  "US");
    earlier_run(TOKEN_A, nodes, nodes.at(1));
    QCOMPARE(stored_selection(), nodes.at(1));

    _silent = std::make_unique<FaultyAccountService>();
    // Injected before the application starts, so that not even its first refresh gets an answer.
    _silent->inject(FaultyAccountService::Silent);
    const FirstSight seen = start_app();
    QCOMPARE(seen.nodes, nodes);
    QCOMPARE(seen.selected, nodes.at(1));
    QCOMPARE(seen.home_selected, nodes.at(1));
    QCOMPARE(seen.home_name, QStringLiteral("香港"));
    QCOMPARE(seen.nodes_page_selected, Json(2));
    // The refreshes went out and are not answered.
    QVERIFY(!_window->workers().is_idle());

    QTest::mouseClick(_window->home_page()->power_button(), Qt::LeftButton);
    // Waiting for either outcome ends the wait on a failed connect too, and the comparison after
    // it then prints the state's name.
    testenv::wait_until([this] {
        return _vpn->state() == VpnState::CONNECTED || _vpn->state() == VpnState::ERROR;
    });
    QCOMPARE(vpn_state_text(_vpn->state()), QStringLiteral("CONNECTED"));
    QCOMPARE(configured_server_port(), QString::number(SECOND_PORT));
    // The configuration only shows what was intended; this request shows that data passes through
    // the tunnel to the target.
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_SOCKS).body, QStringLiteral("tunnel ok /hello"));
    // All the while the service has not answered a single call.
    QVERIFY(_silent->calls_seen() > 0);
    // Calls are still open after the connect, so the connect cannot have waited for the refresh.
    QVERIFY(!_window->workers().is_idle());
    QCOMPARE(_window->nodes(), nodes);
}

void TestOfflineNodes::kept_selection_meets_newer_list_data()
{
    // Both rows start from a kept selection of id 3. The first list has a node 3 with another
    // address, port and tag; the second has only ids 1 and 2 beside the smart entry.
    QTest::addColumn<Json>("newer");
    QTest::addColumn<Json>("expected"); // null: any real node of the newer list
    // The service moved the kept node elsewhere: its new record is the one connected to.
    const Json moved = node(3, "vless://id@203.0.113.33:8443#n3", "US");
    const Json with_moved = Json::array({documentation_node(1), moved, documentation_node(4)});
    QTest::newRow("still offered, changed") << with_moved << moved;
    QTest::newRow("no longer offered")
        << Json::array({widgets::smart_node(), documentation_node(1), documentation_node(2)})
        << Json();
}

void TestOfflineNodes::kept_selection_meets_newer_list()
{
    QFETCH(Json, newer);
    QFETCH(Json, expected);
    // Index 2 is the node with id 3, the one the newer lists change or drop.
    const Json kept = kept_list();
    earlier_run(TOKEN_A, kept, kept.at(2));
    QCOMPARE(stored_selection(), kept.at(2));

    ScriptedAccountService service;
    service.answer("GET", "/nodes/", 200, node_list_data(newer));
    service.answer("GET", "/users/me", 200, member("u-earlier"));
    const FirstSight seen = start_app();
    // The selection survived the restart...
    QCOMPARE(seen.selected, kept.at(2));
    QCOMPARE(seen.home_selected, kept.at(2));
    // ...and meets the newer list when it comes.
    testenv::wait_until([this, &newer] { return _window->nodes() == newer; });
    const Json selected = _window->selected_node();
    if (expected.is_null()) {
        // The replacement may be any real node, so membership is checked and not one value. The
        // smart entry is in the list too but does not count as a real node.
        const Json real = widgets::real_nodes(newer);
        QVERIFY2(std::find(real.begin(), real.end(), selected) != real.end(),
                 selected.dump().c_str());
    } else {
        QCOMPARE(selected, expected);
    }
    // The selection is held in several places. All of them must follow the window's, the stored
    // one included, or the next start would bring the old node back.
    QCOMPARE(_window->home_page()->selected_node(), selected);
    QCOMPARE(_window->nodes_page()->selected_id(), selected.at("id"));
    QCOMPARE(_sessions->stored_selected_node(), selected);
    QCOMPARE(_sessions->stored_nodes(), newer);
}

void TestOfflineNodes::logout_forgets_kept_nodes_data()
{
    QTest::addColumn<bool>("expired");
    QTest::newRow("login expired (410)") << true;
    QTest::newRow("another device took the account over") << false;
}

void TestOfflineNodes::logout_forgets_kept_nodes()
{
    QFETCH(bool, expired);
    const Json nodes = kept_list();
    earlier_run(TOKEN_A, nodes, nodes.at(0));
    QCOMPARE(stored_selection(), nodes.at(0));
    // Used only for the paths of the two kept files; the application works through its own session
    // manager.
    const NodeStore files(folder());
    QVERIFY(QFile::exists(files.nodes_file_path()));
    QVERIFY(QFile::exists(files.selection_file_path()));

    ScriptedAccountService service;
    service.answer("GET", "/nodes/", 200, node_list_data(nodes));
    // The profile answer ends the login in two ways: by status 410, or by a device list that names
    // another device. The node list is still offered in both, so a refresh could bring the files
    // back.
    if (expired)
        service.server().reply("GET", "/users/me", 410, R"({"code": 410, "msg": "expired"})");
    else
        service.answer("GET", "/users/me", 200,
                       Json{{"uuid", "u-earlier"}, {"login_device", {"Desktop_0000000000FF"}}});
    bool gone_while_shown = false;
    DialogScript script;
    // The files must be gone while the message is still up: someone who quits at that point must
    // not leave them behind.
    script.then([&](QWidget *modal) {
        gone_while_shown =
            !QFile::exists(files.nodes_file_path()) && !QFile::exists(files.selection_file_path());
        QTest::mouseClick(DialogScript::button(modal, QStringLiteral("确定")), Qt::LeftButton);
    });
    start_app();
    testenv::wait_until([&] { return script.done(); });
    QVERIFY(gone_while_shown);
    QCOMPARE(_window->root_stack()->currentIndex(), int(MainWindow::ROOT_LOGIN));
    // The node list's answer may arrive after the logout. Waiting for the calls to end and looking
    // again shows that it does not write the files anew.
    wait_until_idle();
    QVERIFY(!QFile::exists(files.nodes_file_path()));
    QVERIFY(!QFile::exists(files.selection_file_path()));
}

void TestOfflineNodes::new_account_never_sees_old_nodes()
{
    const Json nodes_a = kept_list();
    earlier_run(TOKEN_A, nodes_a, nodes_a.at(1));
    QCOMPARE(stored_selection(), nodes_a.at(1));

    // The service offers account A its list; for B it cannot list the nodes just now.
    ScriptedAccountService service;
    service.server().route(
        "GET", "/nodes/", [&](const httplib::Request &req, httplib::Response &res) {
            // The answer depends on the token in the request, so one service plays both accounts
            // without being changed in mid-case.
            if (req.get_header_value("Authorization") == "Bearer " + TOKEN_A.toStdString()) {
                res.set_content(
                    Json{{"code", 200}, {"msg", "ok"}, {"data", node_list_data(nodes_a)}}.dump(),
                    "application/json");
                return;
            }
            // With no list of its own for B, any node seen after the login can only be one of A's.
            res.status = 503;
            res.set_content(R"({"code": 503, "msg": "busy"})", "application/json");
        });
    service.server().route(
        "GET", "/users/me", [&](const httplib::Request &req, httplib::Response &res) {
            const bool b =
                req.get_header_value("Authorization") == "Bearer " + TOKEN_B.toStdString();
            res.set_content(
                Json{{"code", 200}, {"msg", "ok"}, {"data", member(b ? "u-b" : "u-a")}}.dump(),
                "application/json");
        });
    // The token comes back as plain text under this key, and the session is expected to hold
    // exactly that text further down.
    service.server().reply(
        "POST", "/users/login/email", 200,
        Json{{"code", 200}, {"msg", "ok"}, {"encrypted_token", TOKEN_B.toStdString()}}.dump());

    QCOMPARE(start_app().nodes, nodes_a);
    wait_until_idle();
    MainWindow &w = *_window;
    // Emits the page's signal directly, which takes the path of the switch button without having
    // to find the button.
    Q_EMIT w.settings_page()->switch_account();
    w.login_page()->findChild<QLineEdit *>(QStringLiteral("emailInput"))->setText("b@example.test");
    w.login_page()->findChild<QLineEdit *>(QStringLiteral("codeInput"))->setText("123456");
    QTest::mouseClick(w.login_page()->findChild<QPushButton *>(QStringLiteral("loginButton")),
                      Qt::LeftButton);
    testenv::wait_until([&] { return w.root_stack()->currentIndex() == MainWindow::ROOT_MAIN; });
    QCOMPARE(_sessions->session()->token, TOKEN_B);
    // Checked as soon as the main area is back, before the wait for B's calls: A's nodes must not
    // appear even for a moment.
    shows_nothing_of(w);
    QVERIFY(!QFile::exists(_sessions->nodes_file_path()));
    QVERIFY(!QFile::exists(_sessions->selection_file_path()));
    // B's own list fails; nothing of A's comes back, now or after a restart.
    wait_until_idle();
    shows_nothing_of(w);
    // The second start reads the folder again, now with B's login. It would reveal nodes of A that
    // had been cleared on screen but stayed on disk.
    const FirstSight seen = start_app();
    QVERIFY(seen.nodes.empty());
    QVERIFY(seen.selected.is_null());
    wait_until_idle();
    shows_nothing_of(*_window);
}

TARVELO_TEST_MAIN(TestOfflineNodes)
#include "test_offline_nodes.moc"
