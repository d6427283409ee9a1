// Node delays measured through the real core (Debian's v2ray behind the xray shim), against
// local VLESS servers reached through relays that make them near, far or slow to greet, in a
// private network namespace: the figures and their order, a node that leads to an impostor, a
// core that refuses a node, a core that dies or never starts, the limits of a round, stopping
// one, and what the window makes of the figures: the rows, smart selection's pick and its
// failover, also between nodes that come and go; and that a logged-out window measures nothing.
#include "TestPaths.h"
#include "api/Json.h"
#include "support/ChildProcess.h"
#include "support/DelayRelay.h"
#include "support/DialogScript.h"
#include "support/EngineTestUtils.h"
#include "support/EnvOverride.h"
#include "support/EventWait.h"
#include "support/HttpsTestServer.h"
#include "support/NodeListRows.h"
#include "support/Prerequisite.h"
#include "support/SlotCall.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "support/VpnLogCapture.h"
#include "support/WindowHarness.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/probe/NodeProber.h"
#include "tunnel/probe/ProbeConfig.h"
#include "ui/pages/HomePage.h"
#include "ui/pages/PowerButton.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodeQuality.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"
#include "ui/window/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

using engine_test::core_processes;
using engine_test::probe_core_processes;

namespace {

constexpr quint16 FAR_PORT = 20520;
constexpr quint16 NEAR_PORT = 20521;
constexpr quint16 IMPOSTOR_PORT = 20522;
const QString FUTURE = QStringLiteral("2099-12-31T00:00:00");

QString link_to(quint16 port, const QString &name, const QString &query = "type=tcp&security=none")
{
    return QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&%3#%4")
        .arg(QLatin1String(VlessServer::USER_ID))
        .arg(port)
        .arg(query, name);
}

Json node(int id, const char *tag, const QString &url)
{
    return Json{{"id", id}, {"url", url.toStdString()}, {"tag", tag}};
}

// A loopback port nobody listens on.
quint16 closed_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

VlessConfig parse(const QString &url)
{
    const std::optional<VlessConfig> cfg = VlessConfig::from_share_link(url);
    if (!cfg)
        qFatal("test link does not parse: %s", qPrintable(url));
    return *cfg;
}

QString probe_config_path()
{
    return testenv::home() + "/.vizurozu/xray/" + probe::CONFIG_FILE;
}

int configured_server_port()
{
    QFile file(testenv::home() + "/.vizurozu/xray/xray_config.json");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const Json config = Json::parse(file.readAll().toStdString(), nullptr, false);
    try {
        return config.at("outbounds").at(0).at("settings").at("vnext").at(0).at("port").get<int>();
    } catch (const Json::exception &) {
        return -1;
    }
}

// The row texts by node id ("-1" for the smart entry).
QMap<QString, QString> row_texts(const NodesPage &page)
{
    QMap<QString, QString> texts;
    for (const QModelIndex &row : testenv::node_rows(page))
        texts.insert(row.data(NodeListModel::IdRole).toString(), testenv::quality_line(row));
    return texts;
}

void wait_for_rounds(const QSignalSpy &finished, int count)
{
    testenv::wait_until([&finished, count] { return finished.count() >= count; });
}

} // namespace

class TestNodeProbe : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void the_core_accepts_the_probe_document();
    void measures_through_each_node();
    void a_node_the_core_refuses_is_unreachable();
    void a_broken_core_leaves_the_round_unmeasured_data();
    void a_broken_core_leaves_the_round_unmeasured();
    void a_batch_whose_core_died_stays_unmeasured();
    void an_unusable_link_leaves_the_round_at_once();
    void a_round_without_a_usable_link_does_not_count();
    void keeps_to_its_limits();
    void a_silent_server_times_out();
    void stop_ends_a_round_at_once();
    void rows_show_delays_and_smart_selection_takes_the_fastest();
    void smart_selection_fails_over_data();
    void smart_selection_fails_over();
    void nodes_that_fail_in_turns_switch_once();
    void rounds_wait_for_the_network_and_a_login();

private:
    // A round over `nodes` with `prober`; returns when it has ended by itself.
    static void run_round(NodeProber &prober, const Json &nodes);
    MainWindow &open_window();
    void wait_for_state(const char *state);

    std::unique_ptr<TestCertificates> _certificates;
    std::unique_ptr<HttpsTestServer> _server;    // the probe address
    std::unique_ptr<HttpsTestServer> _untrusted; // where the impostor leads
    std::unique_ptr<VlessServer> _far;
    std::unique_ptr<VlessServer> _impostor;
    std::vector<EnvOverride> _settings;
    TunnelTarget _target;
    std::unique_ptr<WindowHarness> _harness;
};

void TestNodeProbe::initTestCase()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    _certificates = std::make_unique<TestCertificates>();
    _server = std::make_unique<HttpsTestServer>(_certificates->server_cert_file(),
                                                _certificates->server_key_file());
    _server->reply("HEAD", "/probe", 204, "");
    _untrusted = std::make_unique<HttpsTestServer>(_certificates->untrusted_cert_file(),
                                                   _certificates->untrusted_key_file());
    _settings.emplace_back("TARVELO_CA_FILE", _certificates->ca_file().toUtf8());
    _settings.emplace_back("TARVELO_PROBE_URL", (_server->base_url() + "/probe").toUtf8());

    QString error;
    _far = std::make_unique<VlessServer>(VlessServer::Transport::TcpNone, FAR_PORT);
    QVERIFY2(_far->start(&error), qPrintable(error));
    // Sends everything to a server whose certificate no CA vouches for, as a node that
    // intercepts its users' traffic would.
    _impostor = std::make_unique<VlessServer>(VlessServer::Transport::TcpNone, IMPOSTOR_PORT);
    _impostor->redirect_to(_untrusted->base_url().mid(QStringLiteral("https://").size()));
    QVERIFY2(_impostor->start(&error), qPrintable(error));
    QVERIFY(_target.listen());
}

void TestNodeProbe::init()
{
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    _server->clear_requests();
    _untrusted->clear_requests();
}

void TestNodeProbe::cleanup()
{
    if (_harness) {
        _harness->vpn.disconnect();
        _harness->window.reset();
        _harness.reset();
    }
    QTRY_VERIFY_WITH_TIMEOUT(core_processes().isEmpty(), 40000);
    QVERIFY2(probe_core_processes().isEmpty(), "a probe core outlived its round");
}

void TestNodeProbe::run_round(NodeProber &prober, const Json &nodes)
{
    QSignalSpy finished(&prober, &NodeProber::round_finished);
    QVERIFY(prober.probe(ProbeReason::Refresh, widgets::probe_candidates(nodes)));
    wait_for_rounds(finished, 1);
    QVERIFY(!prober.is_running());
}

MainWindow &TestNodeProbe::open_window()
{
    _harness = std::make_unique<WindowHarness>();
    _harness->store.login(Json{{"vip_timer", FUTURE.toStdString()}});
    MainWindow &window = _harness->open();
    _harness->wait_for_root(MainWindow::ROOT_MAIN);
    // The refreshes go to an address nobody serves; the list comes from the test.
    _harness->wait_until_idle();
    return window;
}

void TestNodeProbe::wait_for_state(const char *state)
{
    testenv::wait_until([this, state] {
        const QString now = vpn_state_text(_harness->vpn.state());
        return now == QLatin1String(state) || now == QLatin1String("ERROR");
    });
    QCOMPARE(vpn_state_text(_harness->vpn.state()), QString::fromLatin1(state));
}

void TestNodeProbe::the_core_accepts_the_probe_document()
{
    const std::vector<probe::ProbeInbound> inbounds = {
        {31001, parse(link_to(FAR_PORT, "plain"))},
        {31002, parse("vless://" + QString(VlessServer::USER_ID) +
                      "@node.example.test:443?security=tls&sni=cdn.example.test&fp=chrome"
                      "&type=ws&path=%2Fws&host=cdn.example.test&flow=xtls-rprx-vision#ws")},
        {31003, parse("vless://" + QString(VlessServer::USER_ID) +
                      "@203.0.113.9:8443?security=reality&sni=www.example.test&pbk=abc&sid=01#r")},
    };
    const Json config = probe::build_probe_config(inbounds);

    // Whatever matches no rule is dropped: the first outbound is the default one.
    QCOMPARE(config.at("outbounds").at(0).at("protocol").get<std::string>(), "blackhole");
    QCOMPARE(config.at("inbounds").size(), inbounds.size());
    QCOMPARE(config.at("routing").at("rules").size(), inbounds.size());
    for (size_t i = 0; i < inbounds.size(); ++i) {
        const Json &inbound = config.at("inbounds").at(i);
        QCOMPARE(inbound.at("protocol").get<std::string>(), "socks");
        QCOMPARE(inbound.at("listen").get<std::string>(), "127.0.0.1");
        QCOMPARE(inbound.at("port").get<int>(), int(inbounds[i].port));
        const Json &rule = config.at("routing").at("rules").at(i);
        QCOMPARE(rule.at("inboundTag"), Json::array({inbound.at("tag")}));
        const Json &outbound = config.at("outbounds").at(i + 1);
        QCOMPARE(rule.at("outboundTag"), outbound.at("tag"));
        // The node is reached exactly as a connection reaches it.
        const Json tunnel =
            xray::build_xray_config(inbounds[i].node, inbounds[i].node.server_address, false)
                .at("outbounds")
                .at(0);
        QCOMPARE(outbound.at("streamSettings"), tunnel.at("streamSettings"));
        QCOMPARE(outbound.at("settings"), tunnel.at("settings"));
    }

    QTemporaryDir dir;
    QFile file(dir.filePath("probe.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(config.dump(2)));
    file.close();
    ChildProcess check("v2ray", {"-test", "-config", file.fileName()});
    check.set_channel_mode(QProcess::MergedChannels);
    QVERIFY(check.run(30000));
    QVERIFY2(check.exit_code() == 0, check.output().constData());
}

void TestNodeProbe::measures_through_each_node()
{
    DelayRelay near(FAR_PORT, 0);
    DelayRelay at_200(FAR_PORT, 200);
    DelayRelay at_700(FAR_PORT, 700);
    DelayRelay slow_greeting(FAR_PORT, 0, 700);
    for (DelayRelay *relay : {&near, &at_200, &at_700, &slow_greeting})
        QVERIFY(relay->listen());
    const Json nodes = Json::array({
        node(1, "JP", link_to(near.port(), "near")),
        node(2, "HK", link_to(at_200.port(), "200")),
        node(3, "US", link_to(at_700.port(), "700")),
        node(4, "SG", link_to(closed_port(), "closed")),
        node(5, "TW", link_to(slow_greeting.port(), "slow greeting")),
        node(6, "KR", link_to(IMPOSTOR_PORT, "impostor")),
    });

    NodeProber prober;
    QSignalSpy changes(&prober, &NodeProber::status_changed);
    QSignalSpy finished(&prober, &NodeProber::round_finished);
    QVERIFY(prober.probe(ProbeReason::Refresh, widgets::probe_candidates(nodes)));
    QCOMPARE(prober.delays().status("1").kind, ProbeStatus::Kind::Measuring);
    QCOMPARE(changes.count(), 6);
    wait_for_rounds(finished, 1);

    const auto status = [&prober](const char *id) { return prober.delays().status(id); };
    for (const char *id : {"1", "2", "3", "5"})
        QVERIFY2(status(id).kind == ProbeStatus::Kind::Reachable, id);
    // No connection, and an answer only from a server that cannot prove who it is.
    QCOMPARE(status("4"), ProbeStatus::unreachable());
    QCOMPARE(status("6"), ProbeStatus::unreachable());
    QVERIFY(_untrusted->requests().empty());

    const int near_ms = status("1").delay_ms;
    const int ms_200 = status("2").delay_ms;
    const int ms_700 = status("3").delay_ms;
    qInfo("delays: near %d ms, 200: %d ms, 700: %d ms, slow greeting %d ms", near_ms, ms_200,
          ms_700, status("5").delay_ms);
    QVERIFY(near_ms < ms_200);
    QVERIFY(ms_200 < ms_700);
    QVERIFY(ms_200 >= 200);
    QVERIFY(ms_700 >= 700);
    // The handshakes are left out: a slow greeting does not make a node slow.
    QVERIFY(status("5").delay_ms < 700);

    // Two HEAD requests for each node that was reached, on one connection each, through one
    // connection to the node.
    QMap<int, QStringList> by_connection;
    for (const RecordedRequest &request : _server->requests())
        by_connection[request.remote_port]
            << QString::fromStdString(request.method + " " + request.target);
    QCOMPARE(by_connection.size(), 4);
    for (const QStringList &requests : by_connection)
        QCOMPARE(requests, (QStringList{"HEAD /probe", "HEAD /probe"}));
    for (const DelayRelay *relay : {&near, &at_200, &at_700, &slow_greeting})
        QCOMPARE(relay->connections(), 1);

    QVERIFY(probe_core_processes().isEmpty());
    QVERIFY2(!QFile::exists(probe_config_path()), "the probe configuration was left behind");
}

void TestNodeProbe::a_node_the_core_refuses_is_unreachable()
{
    // v2ray refuses gRPC, so a core for all four never starts; the round narrows it down.
    const Json nodes = Json::array({
        node(1, "JP", link_to(FAR_PORT, "a")),
        node(2, "JP", link_to(FAR_PORT, "grpc", "type=grpc&serviceName=tunnel&security=none")),
        node(3, "HK", link_to(FAR_PORT, "c")),
        node(4, "US", link_to(FAR_PORT, "d")),
    });
    NodeProber prober;
    run_round(prober, nodes);
    for (const char *id : {"1", "3", "4"})
        QVERIFY2(prober.delays().status(id).kind == ProbeStatus::Kind::Reachable, id);
    QCOMPARE(prober.delays().status("2"), ProbeStatus::unreachable());
}

void TestNodeProbe::a_broken_core_leaves_the_round_unmeasured_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a core that is not a program") << "not a program";
    QTest::newRow("a core that exits at once") << "exits";
    // Where the probe configuration goes, a folder: it cannot be written.
    QTest::newRow("a configuration that cannot be written") << "unwritable";
}

// When the fault is the core's or the disk's, the nodes are not to blame: they stay unmeasured
// ("—"), never "超时", and the round does not go on starting cores that cannot work.
void TestNodeProbe::a_broken_core_leaves_the_round_unmeasured()
{
    QFETCH(QString, fault);
    if (fault == "not a program")
        engine_test::install_user_xray("this is not a program\n");
    else if (fault == "exits")
        engine_test::install_user_xray("#!/bin/sh\nexit 1\n");
    else
        QVERIFY(QDir().mkpath(probe_config_path()));
    Json nodes = Json::array();
    for (int id = 1; id <= 8; ++id)
        nodes.push_back(node(id, "JP", link_to(FAR_PORT, QString::number(id))));
    VpnLogCapture log;
    NodeProber prober;
    run_round(prober, nodes);
    QDir(probe_config_path()).removeRecursively();

    for (int id = 1; id <= 8; ++id)
        QCOMPARE(prober.delays().status(QString::number(id)).kind, ProbeStatus::Kind::Unmeasured);
    if (fault == "unwritable")
        // Tried once: no node can change that.
        QCOMPARE(
            log.messages(QtWarningMsg).filter(QStringLiteral("Node probe: cannot write")).size(),
            1);
    else
        QVERIFY(log.contains(QtWarningMsg,
                             QStringLiteral("Node probe: the core did not start for 3 single "
                                            "nodes in a row; it is taken for broken, and the rest "
                                            "stays unmeasured")));
    QVERIFY(_server->requests().empty());
}

// The first request to arrive kills the core it came through: every exchange of that batch
// fails, which says nothing of its nodes, and the next batch is measured as ever.
void TestNodeProbe::a_batch_whose_core_died_stays_unmeasured()
{
    std::atomic<bool> killed{false};
    _server->route("HEAD", "/dies",
                   [&killed](const httplib::Request &, httplib::Response &response) {
                       if (!killed.exchange(true)) {
                           for (const qint64 pid : probe_core_processes())
                               ::kill(pid_t(pid), SIGKILL);
                       }
                       response.status = 204;
                   });
    const EnvOverride url("TARVELO_PROBE_URL", (_server->base_url() + "/dies").toUtf8());
    const Json nodes = Json::array({
        node(1, "JP", link_to(FAR_PORT, "a")),
        node(2, "HK", link_to(FAR_PORT, "b")),
        node(3, "US", link_to(FAR_PORT, "c")),
        node(4, "SG", link_to(FAR_PORT, "d")),
    });
    NodeProber prober;
    ProbeRound::Limits limits;
    limits.nodes_per_core = 2;
    prober.set_limits(limits);
    run_round(prober, nodes);

    QVERIFY(killed);
    QCOMPARE(prober.delays().status("1").kind, ProbeStatus::Kind::Unmeasured);
    QCOMPARE(prober.delays().status("2").kind, ProbeStatus::Kind::Unmeasured);
    QCOMPARE(prober.delays().status("3").kind, ProbeStatus::Kind::Reachable);
    QCOMPARE(prober.delays().status("4").kind, ProbeStatus::Kind::Reachable);
}

void TestNodeProbe::an_unusable_link_leaves_the_round_at_once()
{
    const Json nodes = Json::array({
        node(1, "JP", link_to(FAR_PORT, "a")),
        node(2, "HK", "vless://127.0.0.1:1"), // no user id
        node(3, "US", "trojan://secret@127.0.0.1:443#other scheme"),
        node(4, "SG", link_to(FAR_PORT, "d")),
        node(5, "TW", QStringLiteral("vless://%1@:443").arg(QLatin1String(VlessServer::USER_ID))),
    });
    NodeProber prober;
    // What a page that follows the notices shows, and whether the round still ran then.
    QMap<QString, ProbeStatus> shown;
    QMap<QString, bool> told_while_running;
    connect(&prober, &NodeProber::status_changed, this, [&](const QString &id) {
        shown.insert(id, prober.delays().status(id));
        told_while_running.insert(id, prober.is_running());
    });
    QSignalSpy finished(&prober, &NodeProber::round_finished);
    QVERIFY(prober.probe(ProbeReason::Refresh, widgets::probe_candidates(nodes)));
    // Its link is read on the round's thread.
    QCOMPARE(prober.delays().status("2").kind, ProbeStatus::Kind::Measuring);
    wait_for_rounds(finished, 1);

    for (const char *id : {"1", "4"}) {
        QVERIFY2(prober.delays().status(id).kind == ProbeStatus::Kind::Reachable, id);
        QCOMPARE(shown.value(id), prober.delays().status(id));
    }
    for (const char *id : {"2", "3", "5"}) {
        // Neither measured nor unreachable, and out of the round as soon as it was read.
        QVERIFY2(prober.delays().status(id).kind == ProbeStatus::Kind::Unmeasured, id);
        QVERIFY2(shown.value(id).kind == ProbeStatus::Kind::Unmeasured, id);
        QVERIFY2(told_while_running.value(id), id);
    }
    // Only the usable nodes reached the probe address: two requests each.
    QCOMPARE(_server->requests().size(), size_t(4));
}

void TestNodeProbe::a_round_without_a_usable_link_does_not_count()
{
    NodeProber prober; // the real pacing: one round for a node list every ten minutes
    QSignalSpy finished(&prober, &NodeProber::round_finished);
    QVERIFY(prober.probe(ProbeReason::NodeList, widgets::probe_candidates(Json::array(
                                                    {node(1, "JP", "vless://127.0.0.1:1"),
                                                     node(2, "HK", "not a link")}))));
    wait_for_rounds(finished, 1);
    QCOMPARE(prober.delays().status("1").kind, ProbeStatus::Kind::Unmeasured);
    QCOMPARE(prober.delays().status("2").kind, ProbeStatus::Kind::Unmeasured);
    QVERIFY(_server->requests().empty());

    // It measured nothing, so the next list is measured; after that round the pacing holds.
    const Json usable = Json::array({node(1, "JP", link_to(FAR_PORT, "a"))});
    QVERIFY(prober.probe(ProbeReason::NodeList, widgets::probe_candidates(usable)));
    wait_for_rounds(finished, 2);
    QCOMPARE(prober.delays().status("1").kind, ProbeStatus::Kind::Reachable);
    QVERIFY(!prober.probe(ProbeReason::NodeList, widgets::probe_candidates(usable)));
}

void TestNodeProbe::keeps_to_its_limits()
{
    // Each answer takes a while, so that the exchanges overlap as much as they may.
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    std::atomic<int> most_cores{0};
    _server->route("HEAD", "/slow", [&](const httplib::Request &, httplib::Response &response) {
        const int now = ++running;
        most_running = std::max(most_running.load(), now);
        most_cores = std::max(most_cores.load(), int(probe_core_processes().size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --running;
        response.status = 204;
    });
    const EnvOverride url("TARVELO_PROBE_URL", (_server->base_url() + "/slow").toUtf8());

    Json nodes = Json::array();
    for (int id = 1; id <= 11; ++id)
        nodes.push_back(node(id, id % 2 ? "JP" : "HK", link_to(FAR_PORT, QString::number(id))));
    NodeProber prober;
    ProbeRound::Limits limits;
    limits.nodes_per_core = 4;
    limits.in_flight = 3;
    prober.set_limits(limits);
    run_round(prober, nodes);

    for (int id = 1; id <= 11; ++id) {
        const ProbeStatus status = prober.delays().status(QString::number(id));
        QCOMPARE(status.kind, ProbeStatus::Kind::Reachable);
        QVERIFY(status.delay_ms >= 150);
    }
    QVERIFY2(most_running <= 3, qPrintable(QString::number(most_running)));
    QVERIFY2(most_running > 1, "the exchanges did not overlap");
    QCOMPARE(most_cores.load(), 1);
    QCOMPARE(_server->requests().size(), size_t(22));
}

void TestNodeProbe::a_silent_server_times_out()
{
    // Takes connections and never says a word, not even the TLS handshake.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const EnvOverride url(
        "TARVELO_PROBE_URL",
        QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()).toUtf8());
    NodeProber prober;
    ProbeRound::Limits limits;
    limits.node_ms = 1500;
    prober.set_limits(limits);
    run_round(prober, Json::array({node(1, "JP", link_to(FAR_PORT, "a")),
                                   node(2, "HK", link_to(FAR_PORT, "b"))}));
    QCOMPARE(prober.delays().status("1"), ProbeStatus::unreachable());
    QCOMPARE(prober.delays().status("2"), ProbeStatus::unreachable());
}

void TestNodeProbe::stop_ends_a_round_at_once()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const EnvOverride url(
        "TARVELO_PROBE_URL",
        QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()).toUtf8());
    NodeProber prober;
    QSignalSpy changes(&prober, &NodeProber::status_changed);
    QSignalSpy finished(&prober, &NodeProber::round_finished);
    QVERIFY(prober.probe(ProbeReason::Refresh, widgets::probe_candidates(Json::array(
                                                   {node(1, "JP", link_to(FAR_PORT, "a")),
                                                    node(2, "HK", link_to(FAR_PORT, "b"))}))));
    // Until the exchanges wait on the silent server, through a running probe core.
    testenv::wait_until([&silent] { return silent.hasPendingConnections(); });
    QVERIFY(!probe_core_processes().isEmpty());
    changes.clear();

    prober.stop();
    QVERIFY(!prober.is_running());
    QVERIFY2(probe_core_processes().isEmpty(), "stop() returned with the probe core running");
    QVERIFY(!QFile::exists(probe_config_path()));
    // Nothing of the stopped round arrives later, and a new round may start at once.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(prober.delays().status("1").kind, ProbeStatus::Kind::Unmeasured);
    QVERIFY(prober.probe(ProbeReason::WorldChanged, widgets::probe_candidates(Json::array(
                                                        {node(1, "JP", link_to(FAR_PORT, "a"))}))));
    prober.stop();
}

void TestNodeProbe::rows_show_delays_and_smart_selection_takes_the_fastest()
{
    DelayRelay near(FAR_PORT, 0);
    DelayRelay at_200(FAR_PORT, 200);
    DelayRelay at_700(FAR_PORT, 700);
    for (DelayRelay *relay : {&near, &at_200, &at_700})
        QVERIFY(relay->listen());
    const Json nodes = Json::array({
        node(1, "JP", link_to(near.port(), "near")), node(2, "HK", link_to(at_200.port(), "200")),
        node(3, "US", link_to(at_700.port(), "700")),
        node(4, "SG", link_to(closed_port(), "closed")),
        node(5, "TW", "vless://127.0.0.1:1"), // no user id: never measured
    });
    MainWindow &w = open_window();
    QSignalSpy finished(&w.node_prober(), &NodeProber::round_finished);
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, nodes));

    // A node list starts a round; its nodes say so until their figures come.
    QVERIFY(w.node_prober().is_running());
    const QString measuring = QStringLiteral("线路质量：测速中…");
    QMap<QString, QString> texts = row_texts(*w.nodes_page());
    for (const char *id : {"-1", "1", "2", "3", "4"})
        QCOMPARE(texts.value(id), measuring);
    // Node 5's link is read on the round's thread, which takes the node out of the round.
    testenv::wait_until(
        [&w] { return row_texts(*w.nodes_page()).value("5") == QStringLiteral("线路质量：—"); });

    wait_for_rounds(finished, 1);
    texts = row_texts(*w.nodes_page());
    const NodeDelays &delays = w.node_prober().delays();
    for (const char *id : {"1", "2", "3"}) {
        QCOMPARE(delays.status(id).kind, ProbeStatus::Kind::Reachable);
        QCOMPARE(texts.value(id), widgets::quality_text(delays.status(id)));
    }
    QVERIFY(delays.status("1").delay_ms < delays.status("2").delay_ms);
    QVERIFY(delays.status("2").delay_ms < delays.status("3").delay_ms);
    // At least 200 ms: four stars at most; at least 700 ms: two at most.
    QVERIFY2(!texts.value("2").startsWith("线路质量：★★★★★"), qPrintable(texts.value("2")));
    QVERIFY2(texts.value("3").startsWith("线路质量：★★☆☆☆") ||
                 texts.value("3").startsWith("线路质量：★☆☆☆☆"),
             qPrintable(texts.value("3")));
    QVERIFY(texts.value("3").endsWith(QStringLiteral(" %1 ms").arg(delays.status("3").delay_ms)));
    QCOMPARE(texts.value("4"), QStringLiteral("线路质量：超时"));
    QCOMPARE(texts.value("5"), QStringLiteral("线路质量：—"));
    QCOMPARE(texts.value("-1"), texts.value("1"));
    const QModelIndex closed = testenv::node_row(*w.nodes_page(), "4");
    QCOMPARE(widgets::quality_colour(closed.data(NodeListModel::QualityRole).value<ProbeStatus>())
                 .name(),
             QStringLiteral("#aaaaaa"));

    // "智能选择" takes the fastest node that works.
    Q_EMIT w.nodes_page()->node_selected(widgets::smart_node());
    QTest::mouseClick(w.home_page()->power_button(), Qt::LeftButton);
    wait_for_state("CONNECTED");
    QCOMPARE(w.selected_node(), nodes.at(0));
    QCOMPARE(configured_server_port(), int(near.port()));
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_SOCKS).body, QStringLiteral("tunnel ok /hello"));
    // The probe's core is not the tunnel's, and went with its round.
    QCOMPARE(core_processes().size(), 1);
    QVERIFY(probe_core_processes().isEmpty());
}

void TestNodeProbe::smart_selection_fails_over_data()
{
    QTest::addColumn<bool>("smart");
    QTest::newRow("smart selection moves on") << true;
    QTest::newRow("a node picked by hand stays") << false;
}

void TestNodeProbe::smart_selection_fails_over()
{
    QFETCH(bool, smart);
    QString error;
    auto near_server = std::make_unique<VlessServer>(VlessServer::Transport::TcpNone, NEAR_PORT);
    QVERIFY2(near_server->start(&error), qPrintable(error));
    DelayRelay near(NEAR_PORT, 0);
    DelayRelay far(FAR_PORT, 200);
    QVERIFY(near.listen());
    QVERIFY(far.listen());
    const Json nodes = Json::array(
        {node(1, "JP", link_to(near.port(), "near")), node(2, "HK", link_to(far.port(), "far"))});

    MainWindow &w = open_window();
    // Rounds as often as the test asks for them.
    w.node_prober().set_pacing(ProbePacing(0, 0));
    QSignalSpy finished(&w.node_prober(), &NodeProber::round_finished);
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, nodes));
    wait_for_rounds(finished, 1);
    Q_EMIT w.nodes_page()->node_selected(smart ? widgets::smart_node() : nodes.at(0));
    QTest::mouseClick(w.home_page()->power_button(), Qt::LeftButton);
    wait_for_state("CONNECTED");
    QCOMPARE(configured_server_port(), int(near.port()));

    // The node in use goes away. One round that finds it out is not enough: it may have lost a
    // single exchange while the tunnel still carries traffic. The next one is.
    near_server.reset();
    VpnLogCapture log;
    QSignalSpy states(&_harness->vpn, &VpnManager::state_changed);
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, nodes));
    wait_for_rounds(finished, 2);
    QCOMPARE(w.node_prober().delays().status("1"), ProbeStatus::unreachable());
    QCOMPARE(states.count(), 0);
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, nodes));
    wait_for_rounds(finished, 3);
    QCOMPARE(w.node_prober().delays().status("1"), ProbeStatus::unreachable());

    if (!smart) {
        QCOMPARE(states.count(), 0);
        QCOMPARE(w.selected_node(), nodes.at(0));
        QCOMPARE(configured_server_port(), int(near.port()));
        return;
    }
    wait_for_state("CONNECTED");
    // The new attempt starts from inside the DISCONNECTED broadcast.
    const QStringList passed = engine_test::state_names(states);
    QCOMPARE(passed.first(), QStringLiteral("DISCONNECTING"));
    QVERIFY(passed.contains("DISCONNECTED"));
    QVERIFY(!passed.contains("ERROR"));
    QCOMPARE(w.selected_node(), nodes.at(1));
    QCOMPARE(configured_server_port(), int(far.port()));
    // The home page still shows smart selection.
    QCOMPARE(w.home_page()->node_name()->text(), QStringLiteral("智能选择"));
    const int far_connections = far.connections();
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_SOCKS).body, QStringLiteral("tunnel ok /hello"));
    QVERIFY(far.connections() > far_connections);
    QVERIFY(log.contains(QtWarningMsg,
                         QStringLiteral("Smart selection: node 1 keeps failing its probe; "
                                        "switching to node 2 (%1 ms)")
                             .arg(w.node_prober().delays().status("2").delay_ms)));
}

// Two nodes that fail in turns, toggled every two rounds: smart selection leaves the first for
// the second once, and never goes back to the first, which failed minutes ago, when the second
// fails in its turn.
void TestNodeProbe::nodes_that_fail_in_turns_switch_once()
{
    QString error;
    auto near_server = std::make_unique<VlessServer>(VlessServer::Transport::TcpNone, NEAR_PORT);
    QVERIFY2(near_server->start(&error), qPrintable(error));
    DelayRelay first(NEAR_PORT, 0);
    DelayRelay second(FAR_PORT, 200);
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    const Json nodes = Json::array({node(1, "JP", link_to(first.port(), "first")),
                                    node(2, "HK", link_to(second.port(), "second"))});

    MainWindow &w = open_window();
    w.node_prober().set_pacing(ProbePacing(0, 0));
    QSignalSpy finished(&w.node_prober(), &NodeProber::round_finished);
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, nodes));
    wait_for_rounds(finished, 1);
    Q_EMIT w.nodes_page()->node_selected(widgets::smart_node());
    QTest::mouseClick(w.home_page()->power_button(), Qt::LeftButton);
    wait_for_state("CONNECTED");
    QCOMPARE(configured_server_port(), int(first.port()));

    QSignalSpy states(&_harness->vpn, &VpnManager::state_changed);
    int rounds = 1;
    for (const bool first_up : {false, true, false}) {
        DelayRelay &up = first_up ? first : second;
        DelayRelay &down = first_up ? second : first;
        QVERIFY(up.reopen());
        down.close();
        for (int turn = 0; turn < 2; ++turn) {
            testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, nodes));
            wait_for_rounds(finished, ++rounds);
            wait_for_state("CONNECTED");
        }
    }
    const QStringList passed = engine_test::state_names(states);
    qInfo() << "states:" << passed.join(' ');
    QCOMPARE(passed.count("CONNECTED"), 1);
    QCOMPARE(w.selected_node(), nodes.at(1));
    QCOMPARE(configured_server_port(), int(second.port()));
}

// A wake-up or a network change measures the nodes once the network has settled, and only for
// a user who is logged in: after a logout the old account's list is measured no more, and what
// was found of it is forgotten.
void TestNodeProbe::rounds_wait_for_the_network_and_a_login()
{
    const Json nodes =
        Json::array({node(1, "JP", link_to(FAR_PORT, "a")), node(2, "HK", link_to(FAR_PORT, "b"))});
    MainWindow &w = open_window();
    NodeProber &prober = w.node_prober();
    prober.set_pacing(ProbePacing(0, 0));
    QSignalSpy finished(&prober, &NodeProber::round_finished);
    testenv::call_slot(&w, "_on_nodes_loaded", Q_ARG(Json, nodes));
    wait_for_rounds(finished, 1);

    Q_EMIT _harness->vpn.world_changed();
    QVERIFY2(!prober.is_running(), "a round started while the network settles");
    QVERIFY(w.world_round_timer()->isActive());
    QCOMPARE(w.world_round_timer()->interval(), MainWindow::WORLD_SETTLE_MS);
    // Settled: the round runs.
    w.world_round_timer()->setInterval(0);
    wait_for_rounds(finished, 2);
    QCOMPARE(prober.delays().status("1").kind, ProbeStatus::Kind::Reachable);

    DialogScript script;
    script.then_click(QStringLiteral("确定"));
    testenv::call_slot(&w, "_on_device_kicked");
    testenv::wait_until([&script] { return script.done(); });
    QCOMPARE(w.root_stack()->currentIndex(), int(MainWindow::ROOT_LOGIN));
    QCOMPARE(prober.delays().status("1").kind, ProbeStatus::Kind::Unmeasured);
    _server->clear_requests();

    QSignalSpy started(&prober, &NodeProber::round_started);
    Q_EMIT _harness->vpn.world_changed();
    testenv::wait_until([&w] { return !w.world_round_timer()->isActive(); });
    testenv::call_slot(&w, "_on_nodes_failed");
    QVERIFY(!prober.is_running());
    QCOMPARE(started.count(), 0);
    QVERIFY(_server->requests().empty());
}

TARVELO_TEST_MAIN(TestNodeProbe)
#include "test_node_probe.moc"
