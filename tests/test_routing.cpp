#include "TestPaths.h"
#include "support/EngineTestUtils.h"
#include "support/LoggingDnsServer.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/ProxyMonitor.h"
#include "support/TestEnv.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "support/VpnLogCapture.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/geo/GeoFormat.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <map>
#include <memory>

using engine_test::core_processes;
using engine_test::last_state;
using engine_test::states;
using tunnel_test::VIA_HTTP;

namespace {

constexpr int WAIT_MS = 40000;
constexpr quint16 SERVER_PORT = 20443;

// The test's own world, all on loopback: one range stands for the mainland, another for the
// rest of the world, and link-local for the private ranges.
constexpr char PRIVATE_ADDRESS[] = "169.254.7.7";
constexpr char MAINLAND_ADDRESS[] = "127.2.0.1";
constexpr char ABROAD_ADDRESS[] = "127.3.0.1";
// Where the domestic names lead: an address on no list, so only their names can send them
// direct.
constexpr char DOMESTIC_ADDRESS[] = "127.4.0.1";

constexpr char SITE_NAME[] = "mall.mainland.test"; // in the test's own geosite "CN"
constexpr char CN_NAME[] = "www.example-shop.cn";  // the ".cn" suffix
constexpr char LISTED_NAME[] = "item.taobao.com";  // the repository's domestic list
constexpr char ABROAD_NAME[] = "news.abroad.test"; // on no list

// The test's own geo pair, in the data folder, where it takes precedence over the shipped one.
void write_geo_pair()
{
    const QString dir = xray::xray_data_dir();
    QVERIFY(QDir().mkpath(dir));
    const QByteArray ip = geo::encode_geoip_list(
        {{"PRIVATE", {*geo::parse_cidr("169.254.0.0/16"), *geo::parse_cidr("127.1.0.0/16")}},
         {"CN", {*geo::parse_cidr("127.2.0.0/16")}}});
    const QByteArray site =
        geo::encode_geosite_list({{"CN", {{geo::DomainType::Suffix, "mainland.test"}}}});
    for (const auto &[name, bytes] : {std::pair("geoip.dat", ip), std::pair("geosite.dat", site)}) {
        QFile file(dir + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray client_access_log()
{
    return read_file(xray::log_paths().at(0));
}

bool has_private_resolver()
{
    return read_file("/etc/resolv.conf").contains(LoggingDnsServer::ADDRESS);
}

QString proxy_mode()
{
    return engine_test::gsettings_value("org.gnome.system.proxy", "mode");
}

} // namespace

class TestRouting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void routes_each_destination_by_mode_data();
    void routes_each_destination_by_mode();
    void mode_change_while_connected_keeps_the_proxy();

private:
    void connect_and_wait(RoutingMode mode);
    // Fetches `url` through the HTTP inbound; whether an answer came from a target.
    bool fetch(const QString &url);

    std::unique_ptr<VlessServer> _node;
    LoggingDnsServer _dns;
    std::map<QString, std::unique_ptr<TunnelTarget>> _targets;
    std::unique_ptr<VpnManager> _manager;
    std::unique_ptr<QSignalSpy> _spy;
};

void TestRouting::initTestCase()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(has_private_resolver(), "a resolv.conf of its own (unshare -rnm)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
    ChildProcess add_address("ip", {"addr", "add", QString(PRIVATE_ADDRESS) + "/32", "dev", "lo"});
    add_address.run();
    QCOMPARE(add_address.exit_code(), 0);
    for (const char *address :
         {PRIVATE_ADDRESS, MAINLAND_ADDRESS, ABROAD_ADDRESS, DOMESTIC_ADDRESS}) {
        auto target = std::make_unique<TunnelTarget>();
        QVERIFY2(target->listen(QHostAddress(address)), address);
        _targets[address] = std::move(target);
    }
    QVERIFY(_dns.listen());
    for (const char *name : {SITE_NAME, CN_NAME, LISTED_NAME, ABROAD_NAME})
        _dns.answer(name, name == QString(ABROAD_NAME) ? ABROAD_ADDRESS : DOMESTIC_ADDRESS);

    // The node resolves every name itself, as one abroad would: it never asks this machine.
    _node = std::make_unique<VlessServer>(VlessServer::Transport::TcpNone, SERVER_PORT);
    for (const char *name : {SITE_NAME, CN_NAME, LISTED_NAME})
        _node->map_host(name, DOMESTIC_ADDRESS);
    _node->map_host(ABROAD_NAME, ABROAD_ADDRESS);
    QString error;
    QVERIFY2(_node->start(&error), qPrintable(error));
}

void TestRouting::init()
{
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    engine_test::gsettings({"reset-recursively", "org.gnome.system.proxy"});
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    write_geo_pair();
    _dns.forget();
    _manager = std::make_unique<VpnManager>();
    _spy = std::make_unique<QSignalSpy>(_manager.get(), &VpnManager::state_changed);
}

void TestRouting::cleanup()
{
    if (_manager)
        _manager->disconnect();
    const bool failed = QTest::currentTestFailed();
    const bool no_core_left =
        failed || QTest::qWaitFor([] { return core_processes().isEmpty(); }, WAIT_MS);
    const bool workers_done =
        failed ||
        QTest::qWaitFor([this] { return _manager->findChildren<ConnectWorker *>().isEmpty(); },
                        WAIT_MS);
    _spy.reset();
    _manager.reset();
    QVERIFY2(no_core_left, "a core outlived the case");
    QVERIFY2(workers_done, "a connect worker outlived the case");
}

void TestRouting::connect_and_wait(RoutingMode mode)
{
    _manager->set_routing_mode(mode);
    _manager->start_connect(*VlessConfig::from_share_link(_node->share_link("R")));
    QTRY_VERIFY_WITH_TIMEOUT(last_state(*_spy) == "CONNECTED" || last_state(*_spy) == "ERROR",
                             WAIT_MS);
    QVERIFY2(last_state(*_spy) == "CONNECTED", qPrintable(states(*_spy).join('\n')));
}

bool TestRouting::fetch(const QString &url)
{
    return tunnel_test::fetch_url(VIA_HTTP, url).body.startsWith("tunnel ok");
}

void TestRouting::routes_each_destination_by_mode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("host");    // what the request names
    QTest::addColumn<QString>("address"); // the target that answers it
    QTest::addColumn<bool>("direct");

    const struct
    {
        const char *what;
        const char *host;
        const char *address;
        bool direct_bypassing;
        bool direct_global;
    } destinations[] = {
        {"private address", PRIVATE_ADDRESS, PRIVATE_ADDRESS, true, true},
        {"address in geoip cn", MAINLAND_ADDRESS, MAINLAND_ADDRESS, true, false},
        {"name in geosite cn", SITE_NAME, DOMESTIC_ADDRESS, true, false},
        {"name under .cn", CN_NAME, DOMESTIC_ADDRESS, true, false},
        {"name on the domestic list", LISTED_NAME, DOMESTIC_ADDRESS, true, false},
        {"address abroad", ABROAD_ADDRESS, ABROAD_ADDRESS, false, false},
        {"name abroad", ABROAD_NAME, ABROAD_ADDRESS, false, false},
    };
    for (const auto &row : destinations) {
        QTest::addRow("绕过大陆: %s", row.what)
            << int(RoutingMode::BypassMainland) << row.host << row.address << row.direct_bypassing;
        QTest::addRow("全局: %s", row.what)
            << int(RoutingMode::Global) << row.host << row.address << row.direct_global;
    }
}

void TestRouting::routes_each_destination_by_mode()
{
    QFETCH(int, mode);
    QFETCH(QString, host);
    QFETCH(QString, address);
    QFETCH(bool, direct);
    connect_and_wait(RoutingMode(mode));

    const QString path = "/" + QString(QTest::currentDataTag()).toUtf8().toHex();
    const QString url = QString("http://%1:%2%3").arg(host).arg(TunnelTarget::PORT).arg(path);
    QVERIFY2(fetch(url), qPrintable(url));
    QCOMPARE(_targets.at(address)->hosts().constLast(),
             QString("%1:%2").arg(host).arg(TunnelTarget::PORT));

    // The core's access log names the outbound it chose, the node's what it connected to.
    const QByteArray outbound = direct ? " [direct]" : " [proxy]";
    QTRY_VERIFY_WITH_TIMEOUT(client_access_log().contains((path + outbound).toUtf8()), WAIT_MS);
    const QByteArray at_node = QString("tcp:%1:%2").arg(host).arg(TunnelTarget::PORT).toUtf8();
    if (direct)
        QVERIFY2(!_node->access_log().contains(at_node), _node->access_log().constData());
    else
        QTRY_VERIFY_WITH_TIMEOUT(_node->access_log().contains(at_node), WAIT_MS);

    // A name that goes through the node is never asked of the local resolver; a domestic name
    // that goes direct is, by the direct connection.
    const bool is_name = QHostAddress(host).isNull();
    const bool asked_locally = is_name && direct;
    QCOMPARE(_dns.asked().contains(host), asked_locally);
    if (!asked_locally)
        QVERIFY2(_dns.asked().isEmpty(), qPrintable(_dns.asked().join(' ')));
}

void TestRouting::mode_change_while_connected_keeps_the_proxy()
{
    connect_and_wait(RoutingMode::BypassMainland);
    QCOMPARE(proxy_mode(), QString("'manual'"));
    ProxyMonitor monitor;
    QVERIFY(monitor.start());
    VpnLogCapture log;
    _spy->clear();

    // More changes than healing may restart a core within its minute: a change spends nothing.
    const RoutingMode modes[] = {RoutingMode::Global, RoutingMode::BypassMainland,
                                 RoutingMode::Global, RoutingMode::BypassMainland};
    QList<qint64> core = core_processes();
    QCOMPARE(core.size(), 1);
    for (int change = 0; change < 4; ++change) {
        _manager->set_routing_mode(modes[change]);
        const QString path = QString("/change-%1").arg(change);
        const QString url =
            QString("http://%1:%2%3").arg(MAINLAND_ADDRESS).arg(TunnelTarget::PORT).arg(path);
        const QByteArray routed =
            (path + (modes[change] == RoutingMode::Global ? " [proxy]" : " [direct]")).toUtf8();
        // Requests fail while the new core starts (or still take the old one's way), then take
        // the new routing.
        QTRY_VERIFY_WITH_TIMEOUT(fetch(url) && client_access_log().contains(routed), WAIT_MS);
        // Read once the new core answers: while the shim hands over to the core (exec), its
        // command line can read empty for a moment.
        const QList<qint64> now = core_processes();
        QVERIFY2(now.size() == 1 && now != core, "the core was not replaced");
        core = now;
    }

    QCOMPARE(_manager->state(), VpnState::CONNECTED);
    QVERIFY2(_spy->isEmpty(), qPrintable(states(*_spy).join('\n')));
    QCOMPARE(proxy_mode(), QString("'manual'"));
    const QByteArray changes = monitor.changes();
    for (const QByteArray &line : changes.split('\n'))
        QVERIFY2(!line.startsWith("mode:") || line == "mode: 'manual'", changes.constData());
    const QStringList proxy_writes =
        log.messages().filter(QRegularExpression("proxy (set|cleared|restored)"));
    QVERIFY2(proxy_writes.isEmpty(), qPrintable(proxy_writes.join('\n')));
    QVERIFY(log.messages().filter("Restarting xray").isEmpty());
    QCOMPARE(log.messages().filter("Replacing xray for a new setup").size(), 4);

    // The restart budget is whole: a core that dies now is healed as the first of three (once
    // the last replacement has been told it listens).
    QTRY_COMPARE_WITH_TIMEOUT(
        log.messages().filter("xray restarted; the tunnel carries traffic again").size(), 4,
        WAIT_MS);
    QCOMPARE(::kill(pid_t(core.first()), SIGKILL), 0);
    const QString healed =
        QString("http://%1:%2/healed").arg(ABROAD_ADDRESS).arg(TunnelTarget::PORT);
    QTRY_VERIFY2_WITH_TIMEOUT(fetch(healed), qPrintable(log.messages().join('\n')), WAIT_MS);
    QCOMPARE(log.messages(QtWarningMsg).filter("Restarting xray (1 of 3").size(), 1);
    QCOMPARE(_manager->state(), VpnState::CONNECTED);
    QVERIFY2(_spy->isEmpty(), qPrintable(states(*_spy).join('\n')));

    _manager->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.changes().contains("mode: 'none'"), WAIT_MS);
}

TARVELO_TEST_GUILESS_MAIN(TestRouting)
#include "test_routing.moc"
