#include "TestPaths.h"
#include "support/EngineTestUtils.h"
#include "support/EnvOverride.h"
#include "support/FakeCore.h"
#include "support/MockSystemBus.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/ProxyMonitor.h"
#include "support/TestEnv.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "support/VpnLogCapture.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/CoreLogLimit.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/health/RestartBudget.h"
#include "tunnel/health/WakeWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using engine_test::core_processes;
using engine_test::last_state;
using engine_test::state_names;
using engine_test::states;
using engine_test::use_fake_core;

namespace {

constexpr int WAIT_MS = 40000;
constexpr quint16 SERVER_PORT = 20443;
// NetworkManager's global network states.
constexpr uint NM_STATE_DISCONNECTED = 20;
constexpr uint NM_STATE_CONNECTED_GLOBAL = 70;

enum class Fault
{
    Killed,
    Stopped,
    StoppedThenWakes,
    StoppedThenNetworkChanges,
    None, // a healthy core, through a wake-up and periodic checks
};

using tunnel_test::fetch;
using tunnel_test::VIA_HTTP;
using tunnel_test::VIA_SOCKS;

VlessConfig config_for(const VlessServer &server, const QString &name)
{
    return *VlessConfig::from_share_link(server.share_link(name));
}

QString proxy_mode()
{
    return engine_test::gsettings_value("org.gnome.system.proxy", "mode");
}

// A link-local address that the test's network namespace gives its loopback interface.
constexpr char LINK_LOCAL[] = "169.254.7.7";

// The cores that run, with their state, for a failure message.
QString describe_cores()
{
    QStringList cores;
    for (const qint64 pid : core_processes()) {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        cores.append(stat.open(QIODevice::ReadOnly) ? QString::fromUtf8(stat.readAll()).trimmed()
                                                    : QString::number(pid));
    }
    return cores.isEmpty() ? QString("no core runs") : cores.join('\n');
}

// The wake-up watch tells of a notice a moment after it came, gathering a burst. A timer of the
// test's own, started once the notice has come and due later, fires only after that.
void let_notices_be_told()
{
    QTimer later;
    later.setSingleShot(true);
    later.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&later, &QTimer::timeout);
    later.start(2 * WakeWatch::GATHER_MS);
    QVERIFY(fired.wait(WAIT_MS));
}

QString access_log()
{
    return xray::log_paths().at(0);
}

QString error_log()
{
    return xray::log_paths().at(1);
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets `path` grow past the limit the way a long connection would.
void grow_beyond_limit(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray line = "FILLER " + QByteArray(92, '-') + '\n';
    for (qint64 written = 0; written <= CoreLogLimit::MAX_BYTES; written += line.size())
        file.write(line);
}

} // namespace

class TestTunnel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void carries_traffic_through_tunnel_data();
    void carries_traffic_through_tunnel();
    void reconnect_while_connected_replaces_core();
    void heals_a_core_that_dies_or_hangs_data();
    void heals_a_core_that_dies_or_hangs();
    void gives_up_a_core_that_keeps_dying_data();
    void gives_up_a_core_that_keeps_dying();
    void disconnect_during_a_restart_leaves_nothing_running();
    void core_rejecting_configuration_fails_fast();
    void core_logs_last_one_connection();
    void long_connection_keeps_core_logs_small();
    void private_addresses_go_direct_data();
    void private_addresses_go_direct();

private:
    void connect_and_wait(const VlessConfig &cfg);
    void sleep_then_wake(const VpnLogCapture &log);
    void expect_healed(const QList<qint64> &first_core, const VpnLogCapture &log);
    void apply_fault(Fault fault, pid_t core, const VpnLogCapture &log, const QSignalSpy &checks);
    static void install_shim();

    MockSystemBus _system_bus;
    bool _system_bus_mocked = false;
    TunnelTarget _target;
    std::unique_ptr<VpnManager> _manager;
    std::unique_ptr<QSignalSpy> _spy;
};

void TestTunnel::initTestCase()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
    QVERIFY(_target.listen());
    // Before anything in this process touches D-Bus: Qt connects to the system bus only once.
    // Without python3-dbusmock only the cases that need logind and NetworkManager are skipped;
    // the others then meet no system bus at all, never the machine's.
    if (MockSystemBus::available()) {
        QString error;
        QVERIFY2(_system_bus.start(&error), qPrintable(error));
        _system_bus_mocked = true;
    } else {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(testenv::home()) + "/no-system-bus");
    }
    ChildProcess add_address("ip", {"addr", "add", QString(LINK_LOCAL) + "/32", "dev", "lo"});
    add_address.run();
    QCOMPARE(add_address.exit_code(), 0);
}

void TestTunnel::init()
{
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    engine_test::gsettings({"reset-recursively", "org.gnome.system.proxy"});
    install_shim();
    _target.forget();
    _manager = std::make_unique<VpnManager>();
    _spy = std::make_unique<QSignalSpy>(_manager.get(), &VpnManager::state_changed);
}

void TestTunnel::cleanup()
{
    // Whatever the case did, no core it started may outlive it. A case that failed half-way may
    // still be connected: saying so again would only hide where it failed.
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
    QVERIFY(core_processes().isEmpty());
}

void TestTunnel::install_shim()
{
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);
}

void TestTunnel::connect_and_wait(const VlessConfig &cfg)
{
    _manager->start_connect(cfg);
    QTRY_VERIFY_WITH_TIMEOUT(last_state(*_spy) == "CONNECTED" || last_state(*_spy) == "ERROR",
                             WAIT_MS);
    QVERIFY2(last_state(*_spy) == "CONNECTED", qPrintable(states(*_spy).join('\n')));
}

// The machine goes to sleep, and only then wakes up: each notice on its own, and nothing checked
// before the wake-up.
void TestTunnel::sleep_then_wake(const VpnLogCapture &log)
{
    QString error;
    QVERIFY2(_system_bus.prepare_for_sleep(true, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtInfoMsg, "logind: the machine goes to sleep"), WAIT_MS);
    let_notices_be_told();
    const QStringList early = log.messages().filter("Checking xray after a resume");
    QVERIFY2(early.isEmpty(), qPrintable(log.messages().join('\n')));
    QVERIFY2(_system_bus.prepare_for_sleep(false, &error), qPrintable(error));
}

// Another core carries the tunnel, and the engine has seen it listen and recorded it.
void TestTunnel::expect_healed(const QList<qint64> &first_core, const VpnLogCapture &log)
{
    // Requests through the local ports fail while the new core starts, then go through again.
    QTRY_VERIFY_WITH_TIMEOUT(_manager->state() != VpnState::CONNECTED ||
                                 fetch(VIA_HTTP).body == "tunnel ok /hello",
                             WAIT_MS);
    QVERIFY2(_manager->state() == VpnState::CONNECTED, qPrintable(states(*_spy).join('\n')));
    // Counted once the new core answers: while it replaces its launcher (exec), its command line
    // can read empty for a moment.
    const QList<qint64> cores = core_processes();
    QVERIFY2(cores.size() == 1 && cores != first_core, qPrintable(describe_cores()));
    // The core answers a moment before the engine has seen it listen on both ports.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QtInfoMsg, "xray restarted; the tunnel carries traffic again") ||
            _manager->state() != VpnState::CONNECTED,
        WAIT_MS);
    QVERIFY2(_manager->state() == VpnState::CONNECTED, qPrintable(states(*_spy).join('\n')));
    const std::optional<CoreRecord> record = CoreRecord::load(CoreRecord::default_path());
    QVERIFY2(record && record->pid == cores.first(), "the new core is not recorded");
}

void TestTunnel::carries_traffic_through_tunnel_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("tcp, no security") << int(VlessServer::Transport::TcpNone);
    QTest::newRow("tcp, verified TLS") << int(VlessServer::Transport::TcpTls);
    QTest::newRow("WebSocket") << int(VlessServer::Transport::WebSocket);
}

void TestTunnel::carries_traffic_through_tunnel()
{
    QFETCH(int, transport);
    VlessServer server(VlessServer::Transport(transport), SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // The core trusts the test CA the way Go programs do, so TLS is verified for real.
    const EnvOverride ca("SSL_CERT_FILE", server.ca_file().toUtf8());

    // An error log of an earlier run: the core appends, so the file must be deleted first.
    const QString error_log = testenv::home() + "/.vizurozu/xray/xray_error.log";
    QVERIFY(QDir().mkpath(testenv::home() + "/.vizurozu/xray"));
    QFile stale(error_log);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("STALE ENTRY\n");
    stale.close();

    connect_and_wait(config_for(server, "东京 01"));
    QCOMPARE(states(*_spy),
             QStringList({"CONNECTING|连接中... 东京 01", "CONNECTING|解析服务器地址...",
                          "CONNECTING|生成 xray 配置...", "CONNECTING|启动 xray 核心...",
                          "CONNECTING|等待 SOCKS5 127.0.0.1:10808...", "CONNECTING|设置系统代理...",
                          "CONNECTED|已连接 ✓  —  东京 01"}));
    QCOMPARE(proxy_mode(), QString("'manual'"));
    QCOMPARE(core_processes().size(), 1);

    const tunnel_test::Fetch socks = fetch(VIA_SOCKS);
    QCOMPARE(socks.exit_code, 0);
    QCOMPARE(socks.body, QString("tunnel ok /hello"));
    const tunnel_test::Fetch http = fetch(VIA_HTTP);
    QCOMPARE(http.exit_code, 0);
    QCOMPARE(http.body, QString("tunnel ok /hello"));
    const QString host = QString("%1:%2").arg(VlessServer::TARGET_HOST).arg(TunnelTarget::PORT);
    QCOMPARE(_target.hosts(), QStringList({host, host}));

    QFile log(error_log);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains("STALE ENTRY"));

    _spy->clear();
    _manager->disconnect();
    QCOMPARE(states(*_spy), QStringList({"DISCONNECTING|断开连接中...", "DISCONNECTED|已断开"}));
    QVERIFY(core_processes().isEmpty());
    QCOMPARE(proxy_mode(), QString("'none'"));
    QVERIFY(fetch(VIA_SOCKS).exit_code != 0);
}

void TestTunnel::reconnect_while_connected_replaces_core()
{
    VlessServer server(VlessServer::Transport::TcpNone, SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    connect_and_wait(config_for(server, "A"));
    const QList<qint64> first_core = core_processes();
    QCOMPARE(first_core.size(), 1);

    _spy->clear();
    _manager->start_connect(config_for(server, "B"));
    QCOMPARE(states(*_spy), QStringList({"DISCONNECTING|断开连接中...", "DISCONNECTED|已断开",
                                         "CONNECTING|连接中... B"}));
    QTRY_VERIFY_WITH_TIMEOUT(last_state(*_spy) == "CONNECTED" || last_state(*_spy) == "ERROR",
                             WAIT_MS);
    QCOMPARE(last_state(*_spy), QString("CONNECTED"));
    QVERIFY(!state_names(*_spy).contains("ERROR"));
    const QList<qint64> second_core = core_processes();
    QCOMPARE(second_core.size(), 1);
    QVERIFY(second_core != first_core);
    QCOMPARE(fetch(VIA_SOCKS).body, QString("tunnel ok /hello"));

    _manager->disconnect();
}

void TestTunnel::heals_a_core_that_dies_or_hangs_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("killed") << int(Fault::Killed);
    QTest::newRow("stopped, found by the periodic check") << int(Fault::Stopped);
    QTest::newRow("stopped, then the machine wakes") << int(Fault::StoppedThenWakes);
    QTest::newRow("healthy, through a wake-up and periodic checks") << int(Fault::None);
    QTest::newRow("stopped, then the network changes") << int(Fault::StoppedThenNetworkChanges);
}

void TestTunnel::apply_fault(Fault fault, pid_t core, const VpnLogCapture &log,
                             const QSignalSpy &checks)
{
    QString error;
    switch (fault) {
    case Fault::Killed:
        QCOMPARE(::kill(core, SIGKILL), 0);
        return;
    case Fault::Stopped:
        QCOMPARE(::kill(core, SIGSTOP), 0);
        return;
    case Fault::StoppedThenWakes:
        QCOMPARE(::kill(core, SIGSTOP), 0);
        sleep_then_wake(log);
        return;
    case Fault::StoppedThenNetworkChanges:
        QCOMPARE(::kill(core, SIGSTOP), 0);
        QVERIFY2(_system_bus.set_network_state(NM_STATE_DISCONNECTED, &error), qPrintable(error));
        QVERIFY2(_system_bus.set_network_state(NM_STATE_CONNECTED_GLOBAL, &error),
                 qPrintable(error));
        return;
    case Fault::None:
        sleep_then_wake(log);
        if (QTest::currentTestFailed())
            return;
        // The wake-up's check, then periodic ones.
        QTRY_VERIFY_WITH_TIMEOUT(!checks.isEmpty(), WAIT_MS);
        _manager->set_health_check_interval(200);
        QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= 3 || _manager->state() != VpnState::CONNECTED,
                                 WAIT_MS);
        return;
    }
}

void TestTunnel::heals_a_core_that_dies_or_hangs()
{
    TARVELO_REQUIRE(_system_bus_mocked, "python3-dbusmock");
    QFETCH(int, fault);
#if QT_VERSION < QT_VERSION_CHECK(6, 4, 0)
    if (Fault(fault) == Fault::StoppedThenNetworkChanges)
        QSKIP("Qt before 6.4 reports no network changes; the periodic check covers it there");
#endif
    VlessServer server(VlessServer::Transport::TcpNone, SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Only the periodic check may find a stopped core in its row; in the others nothing but
    // the wake-up or the network change can (the healthy core's periodic checks follow its
    // wake-up).
    _manager->set_health_check_interval(Fault(fault) == Fault::Stopped ? 500 : 3600 * 1000);
    connect_and_wait(config_for(server, "H"));
    const QList<qint64> first_core = core_processes();
    QCOMPARE(first_core.size(), 1);
    ProxyMonitor monitor;
    QVERIFY(monitor.start());

    VpnLogCapture log;
    QSignalSpy checks(_manager.get(), &VpnManager::health_checked);
    _spy->clear();
    apply_fault(Fault(fault), pid_t(first_core.first()), log, checks);
    if (QTest::currentTestFailed())
        return;
    if (Fault(fault) == Fault::None) {
        // Every check found it answering, and it still carries the tunnel.
        for (const QList<QVariant> &check : checks)
            QVERIFY2(check.at(0).toBool(), qPrintable(log.messages().join('\n')));
        QCOMPARE(log.messages(QtInfoMsg).filter("Checking xray after a resume").size(), 1);
        QVERIFY2(log.messages(QtWarningMsg).filter("Restarting xray").isEmpty(),
                 qPrintable(log.messages().join('\n')));
        QCOMPARE(core_processes(), first_core);
        QCOMPARE(fetch(VIA_HTTP).body, QString("tunnel ok /hello"));
    } else {
        expect_healed(first_core, log);
    }
    if (QTest::currentTestFailed())
        return;

    // Without a word to the window, and with the proxy never let go of.
    QCOMPARE(_manager->state(), VpnState::CONNECTED);
    QVERIFY2(_spy->isEmpty(), qPrintable(states(*_spy).join('\n')));
    QCOMPARE(proxy_mode(), QString("'manual'"));
    // dconf may still report, late, the keys that connecting wrote, so the monitor may show the
    // mode again; it must never show another. The engine's own record shows it wrote nothing.
    const QByteArray changes = monitor.changes();
    for (const QByteArray &line : changes.split('\n'))
        QVERIFY2(!line.startsWith("mode:") || line == "mode: 'manual'", changes.constData());
    const QStringList proxy_writes =
        log.messages().filter(QRegularExpression("proxy (set|cleared|restored)"));
    QVERIFY2(proxy_writes.isEmpty(), qPrintable(proxy_writes.join('\n')));

    _manager->disconnect();
    // The monitor saw that: it was watching all along.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.changes().contains("mode: 'none'"), WAIT_MS);
}

void TestTunnel::gives_up_a_core_that_keeps_dying_data()
{
    // How every core after the first behaves (a mode of the fake core), and why each
    // replacement then counts as one more core that died.
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("failure");
    QTest::newRow("each replacement dies at once") << "exit"
                                                   << "xray 启动失败";
    QTest::newRow("each replacement never listens")
        << "never" << QString("SOCKS5 端口 10808 %1秒内未就绪").arg(ConnectWorker::PORT_WAIT_SECS);
}

void TestTunnel::gives_up_a_core_that_keeps_dying()
{
    QFETCH(QString, replacement);
    QFETCH(QString, failure);
    VlessServer server(VlessServer::Transport::TcpNone, SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // The user's own setting, to be given back.
    engine_test::gsettings_set("org.gnome.system.proxy", "autoconfig-url",
                               "'http://wpad.example.test/proxy.pac'");
    engine_test::gsettings_set("org.gnome.system.proxy", "mode", "'auto'");
    connect_and_wait(config_for(server, "D"));
    QCOMPARE(proxy_mode(), QString("'manual'"));

    // From now on no core started comes up.
    use_fake_core(replacement);
    VpnLogCapture log;
    _spy->clear();
    QCOMPARE(::kill(pid_t(core_processes().first()), SIGKILL), 0);
    // A replacement that never listens is waited for as long as a first core, each time.
    const int give_up_wait = WAIT_MS + RestartBudget::LIMIT * ConnectWorker::PORT_WAIT_SECS * 1000;
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), give_up_wait);
    QCOMPARE(states(*_spy), QStringList{"ERROR|xray 进程意外退出"});
    // The kill was the first death; each replacement that failed was one more.
    const QStringList restarts = log.messages(QtWarningMsg).filter("Restarting xray");
    QCOMPARE(restarts.size(), RestartBudget::LIMIT);
    const QString failed = "the new xray failed: " + failure;
    for (const QString &restart : restarts.mid(1))
        QVERIFY2(restart.endsWith(failed), qPrintable(restart));
    const QStringList given_up = log.messages(QtCriticalMsg).filter("giving up");
    QCOMPARE(given_up.size(), 1);
    QVERIFY2(given_up.first().endsWith(failed), qPrintable(given_up.first()));
    QCOMPARE(proxy_mode(), QString("'auto'"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "autoconfig-url"),
             QString("'http://wpad.example.test/proxy.pac'"));

    // Still of use: with a core that works, the next connection stands, and it is healed with
    // a budget of its own.
    install_shim();
    connect_and_wait(config_for(server, "D"));
    const QList<qint64> connected = core_processes();
    QCOMPARE(connected.size(), 1);
    log.clear();
    _spy->clear();
    QCOMPARE(::kill(pid_t(connected.first()), SIGKILL), 0);
    expect_healed(connected, log);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(_spy->isEmpty(), qPrintable(states(*_spy).join('\n')));
    QCOMPARE(log.messages(QtWarningMsg).filter("Restarting xray (1 of").size(), 1);
    _manager->disconnect();
    QCOMPARE(proxy_mode(), QString("'auto'"));
}

void TestTunnel::disconnect_during_a_restart_leaves_nothing_running()
{
    VlessServer server(VlessServer::Transport::TcpNone, SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    connect_and_wait(config_for(server, "R"));

    // The next core takes a while to come up, so the click lands while it is being replaced.
    const QString started = testenv::home() + "/restart-started";
    engine_test::install_user_xray(
        QString("#!/bin/sh\ntouch '%1'\nsleep 3\nexec '%2' \"$@\"\n").arg(started, XRAY_SHIM_PATH));
    VpnLogCapture log;
    _spy->clear();
    QCOMPARE(::kill(pid_t(core_processes().first()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), WAIT_MS);
    _manager->disconnect();

    QCOMPARE(states(*_spy), QStringList({"DISCONNECTING|断开连接中...", "DISCONNECTED|已断开"}));
    QCOMPARE(proxy_mode(), QString("'none'"));
    QTRY_VERIFY_WITH_TIMEOUT(_manager->findChildren<ConnectWorker *>().isEmpty(), WAIT_MS);
    QVERIFY(core_processes().isEmpty());
    // Well past the moment the replaced core would have started: it never does.
    QTest::qWait(4000);
    QVERIFY(core_processes().isEmpty());
    QCOMPARE(_manager->state(), VpnState::DISCONNECTED);
    QCOMPARE(last_state(*_spy), QString("DISCONNECTED"));
}

void TestTunnel::core_rejecting_configuration_fails_fast()
{
    // v2ray refuses the gRPC transport and exits at once.
    _manager->start_connect(
        *VlessConfig::from_share_link("vless://u-1@127.0.0.1:20443?type=grpc&path=svc#G"));
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    QCOMPARE(states(*_spy).constLast(), QString("ERROR|xray 启动失败"));
    QCOMPARE(proxy_mode(), QString("'none'"));
}

void TestTunnel::core_logs_last_one_connection()
{
    VlessServer server(VlessServer::Transport::TcpNone, SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    connect_and_wait(config_for(server, "L"));
    QCOMPARE(fetch(VIA_HTTP, "/first-visit").exit_code, 0);
    // The core writes its access log on a thread of its own, a moment after the answer.
    QTRY_VERIFY_WITH_TIMEOUT(read_file(access_log()).contains("/first-visit"), WAIT_MS);
    QVERIFY(read_file(error_log()).contains("/first-visit"));
    _manager->disconnect();
    QVERIFY2(QFile::exists(access_log()), "a disconnect alone keeps the logs");

    connect_and_wait(config_for(server, "L"));
    QCOMPARE(fetch(VIA_HTTP, "/second-visit").exit_code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(read_file(access_log()).contains("/second-visit"), WAIT_MS);
    QVERIFY(!read_file(access_log()).contains("/first-visit"));
    QVERIFY(!read_file(error_log()).contains("/first-visit"));

    // Logging out: the logs go with the account.
    _manager->disconnect();
    _manager->remove_core_logs();
    QVERIFY(!QFile::exists(access_log()));
    QVERIFY(!QFile::exists(error_log()));
}

void TestTunnel::long_connection_keeps_core_logs_small()
{
    VlessServer server(VlessServer::Transport::TcpNone, SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    connect_and_wait(config_for(server, "W"));
    for (const QString &log : xray::log_paths()) {
        grow_beyond_limit(log);
        QVERIFY(QFileInfo(log).size() > CoreLogLimit::MAX_BYTES);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(access_log()).size() < CoreLogLimit::MAX_BYTES &&
                                 QFileInfo(error_log()).size() < CoreLogLimit::MAX_BYTES,
                             WAIT_MS);

    // The tunnel goes on, and so do the logs: from their start, as the core appends.
    QCOMPARE(fetch(VIA_HTTP, "/after-the-cut").body, QString("tunnel ok /after-the-cut"));
    QTRY_VERIFY_WITH_TIMEOUT(read_file(access_log()).contains("/after-the-cut"), WAIT_MS);
    for (const QString &log : xray::log_paths()) {
        const QByteArray content = read_file(log);
        QVERIFY2(content.size() < 64 * 1024, qPrintable(log));
        QVERIFY2(!content.startsWith('\0') && !content.contains("FILLER"), qPrintable(log));
        QVERIFY2(content.contains("/after-the-cut"), qPrintable(log));
    }
    QCOMPARE(_manager->state(), VpnState::CONNECTED);
    _manager->disconnect();
}

void TestTunnel::private_addresses_go_direct_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    QTest::newRow("link-local") << QString(LINK_LOCAL)
                                << QString("http://%1:%2/direct").arg(LINK_LOCAL);
    QTest::newRow("IPv6 loopback") << QString("::1") << QString("http://[::1]:%1/direct");
}

void TestTunnel::private_addresses_go_direct()
{
    QFETCH(QString, address);
    QFETCH(QString, url);
    TunnelTarget local;
    QVERIFY2(local.listen(QHostAddress(address)), qPrintable(address));
    // A node that nothing serves: whatever reaches the listener did not go through it.
    connect_and_wait(*VlessConfig::from_share_link(
        QString("vless://%1@127.0.0.1:20999#dead").arg(VlessServer::USER_ID)));
    QVERIFY(fetch(VIA_HTTP).body != "tunnel ok /hello");
    QVERIFY(_target.hosts().isEmpty());

    const tunnel_test::Fetch direct = tunnel_test::fetch_url(VIA_HTTP, url.arg(TunnelTarget::PORT));
    QCOMPARE(direct.exit_code, 0);
    QCOMPARE(direct.body, QString("tunnel ok /direct"));
    QCOMPARE(local.hosts().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(read_file(access_log()).contains("/direct [direct]"), WAIT_MS);
    _manager->disconnect();
}

TARVELO_TEST_GUILESS_MAIN(TestTunnel)
#include "test_tunnel.moc"
