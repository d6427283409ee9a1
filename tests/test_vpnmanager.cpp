#include "TestPaths.h"
#include "support/EngineTestUtils.h"
#include "support/EnvOverride.h"
#include "support/FakeCore.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/ProxyMonitor.h"
#include "support/TestEnv.h"
#include "support/VpnLogCapture.h"
#include "tunnel/AppLocation.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/ConnectWorker.h"
#include "tunnel/core/TunnelCore.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/core/XrayLocator.h"
#include "tunnel/core/XrayProcess.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/health/RestartBudget.h"
#include "tunnel/proxy/SystemProxyGnome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

using engine_test::core_processes;
using engine_test::last_state;
using engine_test::state_names;
using engine_test::states;
using engine_test::use_fake_core;

namespace {

// Long enough for the 15 s port wait; only a ceiling for waits that end far sooner.
constexpr int WAIT_MS = 40000;

// The fragment becomes the node's name and reappears in the expected state messages. The server is
// a loopback address, so connecting needs no outside network.
const QString NODE = "vless://5f0c-uuid@127.0.0.1:443#测试节点";

VlessConfig node()
{
    // Each call parses anew, so a case can rename its copy without touching the others. The link
    // is known to be well formed, hence no check of the optional.
    return *VlessConfig::from_share_link(NODE);
}

QString data_dir()
{
    return testenv::home() + "/.vizurozu/xray";
}

QString proxy_mode()
{
    return engine_test::gsettings_value("org.gnome.system.proxy", "mode");
}

// How often a core was started in this case, from the fake core's own record of its starts.
int core_starts(QFile &record)
{
    record.seek(0);
    int starts = 0;
    for (const QByteArray &line : record.readAll().split('\n'))
        starts += line.startsWith("run|") ? 1 : 0;
    return starts;
}

// Gives the message of the first ERROR in the spy, or an empty string if there was none, which
// some cases use to show that no error was reported.
QString error_state(const QSignalSpy &spy)
{
    for (const QList<QVariant> &arguments : spy) {
        if (arguments.at(0).toString() == "ERROR")
            return arguments.at(1).toString();
    }
    return {};
}

} // namespace

// For the cases that connect: the fixed local ports are the test's own only in a network
// namespace of its own, where nothing else can hold them.
#define REQUIRE_PRIVATE_NETWORK()                                                                  \
    TARVELO_REQUIRE(engine_test::only_loopback(),                                                  \
                    "a private network namespace with loopback only (unshare -rn)")

class TestVpnManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void connects_through_found_core_and_disconnects();
    void disconnect_when_disconnected_emits_nothing();
    void disconnect_from_error_switches_proxy_off();
    void reports_missing_core();
    void stops_core_that_never_listens();
    void fails_fast_when_core_exits();
    void refuses_port_held_by_another_program_data();
    void refuses_port_held_by_another_program();
    void kills_core_that_ignores_terminate();
    void logs_core_output_and_exit();
    void retired_attempts_leave_nothing_running_data();
    void retired_attempts_leave_nothing_running();
    void reconnect_while_connecting_stops_old_core();
    void reconnects_from_inside_disconnect();
    void ending_a_child_waits_a_bounded_time();
    void probes_often_while_the_core_starts();
    void refuses_a_stranger_that_listens_during_the_wait_data();
    void refuses_a_stranger_that_listens_during_the_wait();
    void heals_a_core_that_is_slow_to_come_back();
    void gives_up_when_a_stranger_takes_a_port_during_a_heal_data();
    void gives_up_when_a_stranger_takes_a_port_during_a_heal();
    void leaves_a_core_alone_that_answers_the_second_look();
    void gives_up_a_wedged_core_by_killing_it_after_the_proxy_is_back();
    void only_the_current_attempt_records_its_core();

    void resolves_addresses_data();
    void resolves_addresses();
    void lists_candidates_per_system_data();
    void lists_candidates_per_system();
    void searches_path_after_fixed_candidates();
    void writes_bare_warnings_to_stderr();
    void restart_budget_counts_within_any_window_data();
    void restart_budget_counts_within_any_window();

private:
    // The spy watches the manager and the override holds the record file's name, so cleanup()
    // releases each dependent before the object it relies on.
    std::unique_ptr<VpnManager> _manager;
    std::unique_ptr<QSignalSpy> _spy;
    // The fake core writes its arguments and asset folder here. An empty file after a case means
    // that no core was started.
    std::unique_ptr<QTemporaryFile> _record;
    std::unique_ptr<EnvOverride> _record_env;
};

void TestVpnManager::initTestCase()
{
    // The cases switch the desktop's proxy mode for real, so they need a settings store of their
    // own; otherwise the user's settings would change.
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
}

void TestVpnManager::init()
{
    // A core, configuration or log left by the previous case would be found by this one; the
    // missing-core cases depend on an empty bin folder.
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    // Several cases expect 'none' after a failed attempt, which proves something only if the mode
    // starts from its default.
    engine_test::gsettings({"reset", "org.gnome.system.proxy", "mode"});
    _record = std::make_unique<QTemporaryFile>();
    QVERIFY(_record->open());
    // A core inherits the environment at its start, so this has to be set before any case
    // connects.
    _record_env = std::make_unique<EnvOverride>("FAKE_CORE_RECORD", _record->fileName().toUtf8());
    _manager = std::make_unique<VpnManager>();
    _spy = std::make_unique<QSignalSpy>(_manager.get(), &VpnManager::state_changed);
}

void TestVpnManager::cleanup()
{
    // Whatever the case did, no core it started may outlive it.
    const bool no_core_left = QTest::qWaitFor([] { return core_processes().isEmpty(); }, WAIT_MS);
    // Both results are kept and judged only at the end: a failing QVERIFY returns at once and
    // would skip the resets below.
    const bool workers_done = QTest::qWaitFor(
        [this] { return _manager->findChildren<ConnectWorker *>().isEmpty(); }, WAIT_MS);
    _spy.reset();
    _manager.reset();
    _record_env.reset();
    _record.reset();
    QVERIFY2(no_core_left, "a core outlived the case");
    QVERIFY2(workers_done, "a connect worker outlived the case");
    // Asked again once the manager is gone, so that its destructor is covered as well.
    QVERIFY(core_processes().isEmpty());
}

void TestVpnManager::connects_through_found_core_and_disconnects()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("listen");
    QFile stale_log(data_dir() + "/xray_error.log");
    QVERIFY(QDir().mkpath(data_dir()));
    QVERIFY(stale_log.open(QIODevice::WriteOnly));
    stale_log.write("error of an earlier run\n");
    stale_log.close();

    _manager->start_connect(node());
    QCOMPARE(_manager->state(), VpnState::CONNECTING);
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    QCOMPARE(_manager->state(), VpnState::CONNECTED);
    QCOMPARE(states(*_spy),
             QStringList({"CONNECTING|连接中... 测试节点", "CONNECTING|解析服务器地址...",
                          "CONNECTING|生成 xray 配置...", "CONNECTING|启动 xray 核心...",
                          "CONNECTING|等待 SOCKS5 127.0.0.1:10808...", "CONNECTING|设置系统代理...",
                          "CONNECTED|已连接 ✓  —  测试节点"}));
    QCOMPARE(core_processes().size(), 1);
    QVERIFY(!QFile::exists(stale_log.fileName()));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'manual'"));
    QCOMPARE(QString::fromUtf8(_record->readAll()),
             QString("run|-config|%1/xray_config.json\nXRAY_LOCATION_ASSET=%2\n")
                 .arg(data_dir(), app_location::find("geo")));

    _spy->clear();
    _manager->disconnect();
    // Both changes are emitted before disconnect() returns, and the core is gone by then.
    QCOMPARE(states(*_spy), QStringList({"DISCONNECTING|断开连接中...", "DISCONNECTED|已断开"}));
    QCOMPARE(_manager->state(), VpnState::DISCONNECTED);
    QVERIFY(core_processes().isEmpty());
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'none'"));
}

void TestVpnManager::disconnect_when_disconnected_emits_nothing()
{
    _manager->disconnect();
    // Delivers anything that might have been queued, so that the spy is not found empty merely
    // because it was asked too early.
    QCoreApplication::processEvents();
    QVERIFY(_spy->isEmpty());
    QCOMPARE(_manager->state(), VpnState::DISCONNECTED);
}

void TestVpnManager::disconnect_from_error_switches_proxy_off()
{
    REQUIRE_PRIVATE_NETWORK();
    // An empty folder as PATH, together with the user folder cleared by init(), leaves no core to
    // be found.
    const QTemporaryDir no_core;
    {
        // The worker reads PATH some time after start_connect() returns, so the override must last
        // until ERROR has arrived. The block then ends and restores the normal PATH for the calls
        // below.
        const EnvOverride path("PATH", no_core.path().toUtf8());
        _manager->start_connect(node());
        QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    }
    // Our own setting, as an earlier run that died while connected left it.
    system_proxy::GnomeProxy().switch_on();

    _spy->clear();
    _manager->disconnect();
    // ERROR is not treated like DISCONNECTED: the full sequence runs, and with it the proxy is
    // switched off.
    QCOMPARE(state_names(*_spy), QStringList({"DISCONNECTING", "DISCONNECTED"}));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'none'"));
}

void TestVpnManager::reports_missing_core()
{
    REQUIRE_PRIVATE_NETWORK();
    const QTemporaryDir no_core;
    {
        const EnvOverride path("PATH", no_core.path().toUtf8());
        _manager->start_connect(node());
        QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    }
    QCOMPARE(error_state(*_spy),
             QString("未找到 xray 可执行文件\n请将 xray 或 xray.exe 放入 ~/.vizurozu/bin/ 目录"));
    QCOMPARE(_manager->state(), VpnState::ERROR);
    // The configuration was written before the search; the proxy was never touched.
    QVERIFY(QFile::exists(data_dir() + "/xray_config.json"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'none'"));
}

void TestVpnManager::stops_core_that_never_listens()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("never");
    // Made before start_connect(), so that the log lines of the whole attempt are caught.
    VpnLogCapture log;
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    QCOMPARE(error_state(*_spy), QString("SOCKS5 端口 10808 15秒内未就绪"));
    // The stop may be logged after ERROR has been seen, hence a wait and not a plain check.
    QTRY_VERIFY_WITH_TIMEOUT(log.messages(QtInfoMsg).contains("xray stopped"), WAIT_MS);
    const QStringList warnings = log.messages(QtWarningMsg);
    // A single warning is allowed. Its tail holds a count that varies from run to run, so only the
    // beginning is compared.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("Port 127.0.0.1:10808 NOT ready after "),
             qPrintable(warnings.first()));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'none'"));
}

void TestVpnManager::fails_fast_when_core_exits()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("exit");
    VpnLogCapture log;
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    // An exit has its own message, different from the one for a port that does not become ready in
    // time.
    QCOMPARE(error_state(*_spy), QString("xray 启动失败"));
    // Ended by the exit, not by the port wait running out.
    QVERIFY(log.messages(QtWarningMsg).filter("NOT ready").isEmpty());
    QVERIFY(log.contains(QtInfoMsg, "xray process exited ret=23"));
}

void TestVpnManager::refuses_port_held_by_another_program_data()
{
    QTest::addColumn<int>("port");
    // The core needs both local ports, so either one being taken has to stop the attempt.
    QTest::newRow("SOCKS5") << 10808;
    QTest::newRow("HTTP") << 10809;
}

void TestVpnManager::refuses_port_held_by_another_program()
{
    REQUIRE_PRIVATE_NETWORK();
    QFETCH(int, port);
    use_fake_core("listen");
    // With a stranger on 10808, a probe of the port would succeed and the tunnel would look ready
    // although no core serves it. The ports must therefore be checked before the launch.
    QTcpServer stranger;
    QVERIFY(stranger.listen(QHostAddress::LocalHost, quint16(port)));

    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    const QString message = error_state(*_spy);
    QVERIFY2(message.contains(QString("本地端口 %1 已被其他程序占用").arg(port)),
             qPrintable(message));
    QCOMPARE(_record->readAll(), QByteArray()); // no core was started
    QVERIFY(!state_names(*_spy).contains("CONNECTED"));
}

void TestVpnManager::kills_core_that_ignores_terminate()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("listen-stubborn");
    VpnLogCapture log;
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);

    // disconnect() returns after the forced kill, so the checks below need no waiting.
    _manager->disconnect();
    QCOMPARE(last_state(*_spy), QString("DISCONNECTED"));
    QVERIFY(core_processes().isEmpty());
    // A negative code is the number of the signal that ended the process: -9 is SIGKILL.
    QVERIFY(log.contains(QtInfoMsg, "xray process exited ret=-9"));
    QVERIFY(log.contains(QtInfoMsg, "xray stopped"));
    // A core that was stopped on purpose must not be reported as a failed one.
    QVERIFY(error_state(*_spy).isEmpty());
}

void TestVpnManager::logs_core_output_and_exit()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("listen");
    VpnLogCapture log;
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    // Output is read independently of the port probe, so CONNECTED can come before the core's last
    // line has been logged.
    QTRY_VERIFY_WITH_TIMEOUT(log.messages(QtDebugMsg).contains("[xray] fake core listening"),
                             WAIT_MS);
    const QStringList lines = log.messages(QtDebugMsg);
    // The two bytes that are not valid UTF-8 become U+FFFD each, and the rest of the line
    // survives.
    QCOMPARE(lines.mid(0, 3), QStringList({"[xray] fake core \uFFFD\uFFFD starting",
                                           "[xray] second line", "[xray] fake core listening"}));
    QVERIFY(log.contains(QtInfoMsg, "[CONNECTED] 已连接 ✓  —  测试节点"));
    // Process ids and attempt counts differ between runs, so these lines are matched by pattern,
    // and each must occur exactly once.
    QVERIFY(log.messages(QtInfoMsg).filter(QRegularExpression("^xray started pid=[1-9]")).size() ==
            1);
    QVERIFY(log.messages(QtInfoMsg)
                .filter(QRegularExpression("^Found xray: .*/\\.vizurozu/bin/xray$"))
                .size() == 1);
    QVERIFY(
        log.messages(QtInfoMsg)
            .filter(QRegularExpression("^Port 127.0.0.1:10808 ready after [1-9][0-9]* attempts$"))
            .size() == 1);

    _manager->disconnect();
    // Either ending is normal: 0 if the core exits by itself on SIGTERM, -15 if the signal ends
    // it.
    QVERIFY(log.contains(QtInfoMsg, "xray process exited ret=0") ||
            log.contains(QtInfoMsg, "xray process exited ret=-15"));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
    QVERIFY(log.messages(QtCriticalMsg).isEmpty());
}

void TestVpnManager::retired_attempts_leave_nothing_running_data()
{
    QTest::addColumn<int>("delay_ms");
    // The delays are spread so that disconnect() falls into different steps of the attempt, from
    // before the worker has done much to about when the tunnel is up.
    for (const int delay : {0, 1, 2, 3, 5, 8, 12, 20, 30, 50, 80, 120})
        QTest::addRow("disconnect after %d ms", delay) << delay;
}

void TestVpnManager::retired_attempts_leave_nothing_running()
{
    REQUIRE_PRIVATE_NETWORK();
    QFETCH(int, delay_ms);
    use_fake_core("listen");
    _manager->start_connect(node());
    // qWait() runs the event loop, so the worker's states are delivered during the delay, as they
    // would be in the application.
    QTest::qWait(delay_ms);
    _manager->disconnect();
    // disconnect() reports DISCONNECTED without waiting for the worker, which may still be in the
    // middle of a step.
    QCOMPARE(last_state(*_spy), QString("DISCONNECTED"));

    // Once the retired worker has finished, nothing of its attempt is left, and nothing it
    // broadcast late has changed the state.
    QTRY_VERIFY_WITH_TIMEOUT(_manager->findChildren<ConnectWorker *>().isEmpty(), WAIT_MS);
    // Delivers what the worker queued just before it ended; the second look at the state then
    // shows that it was ignored.
    QCoreApplication::processEvents();
    QCOMPARE(last_state(*_spy), QString("DISCONNECTED"));
    QCOMPARE(_manager->state(), VpnState::DISCONNECTED);
    QVERIFY(core_processes().isEmpty());
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'none'"));
}

void TestVpnManager::reconnect_while_connecting_stops_old_core()
{
    REQUIRE_PRIVATE_NETWORK();
    // A core that does not listen holds the first attempt in its port wait, so the second
    // start_connect() is sure to arrive while connecting.
    use_fake_core("never");
    _manager->start_connect(node());
    QTRY_VERIFY_WITH_TIMEOUT(states(*_spy).contains("CONNECTING|等待 SOCKS5 127.0.0.1:10808..."),
                             WAIT_MS);
    // Kept so that the end of the case can tell a new core from one that was left running.
    const QList<qint64> old_core = core_processes();
    QCOMPARE(old_core.size(), 1);

    use_fake_core("listen");
    _spy->clear();
    VlessConfig second = node();
    second.name = "第二";
    _manager->start_connect(second);
    // start_connect() ends the running attempt itself and emits both disconnect states before the
    // new CONNECTING, all within the call.
    QCOMPARE(states(*_spy).mid(0, 3),
             QStringList({"DISCONNECTING|断开连接中...", "DISCONNECTED|已断开",
                          "CONNECTING|连接中... 第二"}));
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    // The first worker may finish after the second tunnel is up. Waiting for it shows that its
    // late messages do not replace CONNECTED.
    QTRY_VERIFY_WITH_TIMEOUT(_manager->findChildren<ConnectWorker *>().isEmpty(), WAIT_MS);
    QCoreApplication::processEvents();
    QCOMPARE(last_state(*_spy), QString("CONNECTED"));
    QVERIFY(error_state(*_spy).isEmpty());
    const QList<qint64> cores = core_processes();
    QCOMPARE(cores.size(), 1);
    QVERIFY(cores != old_core);

    _manager->disconnect();
}

void TestVpnManager::reconnects_from_inside_disconnect()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("listen");
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);

    // A receiver that connects to another node as soon as the old tunnel is down, from
    // inside disconnect(), as the main window does when the user picks another node.
    VlessConfig next = node();
    next.name = "下一个";
    bool reconnected = false;
    // Sender and receiver live in the same thread, so the lambda runs inside the emit, while
    // disconnect() is still on the stack.
    connect(_manager.get(), &VpnManager::state_changed, this,
            [&](const QString &state, const QString &) {
                // The flag limits the receiver to one reconnect; otherwise each later DISCONNECTED
                // would start another.
                if (state == "DISCONNECTED" && !reconnected) {
                    reconnected = true;
                    _manager->start_connect(next);
                }
            });
    _spy->clear();
    _manager->disconnect();
    // CONNECTING has to be last: after the nested start_connect() returns, the outer disconnect()
    // must neither emit more nor tear down the new attempt.
    QCOMPARE(states(*_spy), QStringList({"DISCONNECTING|断开连接中...", "DISCONNECTED|已断开",
                                         "CONNECTING|连接中... 下一个"}));
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    QCOMPARE(states(*_spy).constLast(), QString("CONNECTED|已连接 ✓  —  下一个"));
    QCOMPARE(core_processes().size(), 1);
    // The lambda refers to local variables, and the manager lives on until cleanup(), so the
    // connection has to go before this function returns.
    QObject::disconnect(_manager.get(), &VpnManager::state_changed, this, nullptr);
    _manager->disconnect();
}

void TestVpnManager::resolves_addresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    QTest::newRow("dotted quad") << "203.0.113.9"
                                 << "203.0.113.9";
    // Four dotted numbers are returned as they are, even when 999 is no valid part, so no name
    // lookup is spent on them.
    QTest::newRow("dotted quad out of range, no lookup") << "999.1.1.1"
                                                         << "999.1.1.1";
    // Without an IPv4 answer the host comes back unchanged instead of empty, so the caller still
    // has something to connect to.
    QTest::newRow("IPv6 literal has no IPv4 answer") << "2001:db8::1"
                                                     << "2001:db8::1";
    QTest::newRow("name from the hosts file") << "localhost"
                                              << "127.0.0.1";
    QTest::newRow("empty") << ""
                           << "";
}

void TestVpnManager::resolves_addresses()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QCOMPARE(ConnectWorker::_resolve_ip(host), expected);
}

void TestVpnManager::lists_candidates_per_system_data()
{
    // The system travels as a plain int, which QTest can store without registering OsKind, and is
    // cast back in the test.
    QTest::addColumn<int>("os");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QStringList>("candidates");

    const QString r = "/app";
    const QString u = "/home/u/.vizurozu/bin";
    // The order is the search order: the folder for the processor, the one for the system, the
    // shared bin folder, and the user's folder last.
    QTest::newRow("Apple Silicon")
        << int(OsKind::MacOS) << "arm64"
        << QStringList{r + "/bin/macOS/AppleSilicon/xray", r + "/bin/macOS/xray", r + "/bin/xray",
                       u + "/xray"};
    QTest::newRow("Intel Mac") << int(OsKind::MacOS) << "x86_64"
                               << QStringList{r + "/bin/macOS/intel/xray", r + "/bin/macOS/xray",
                                              r + "/bin/xray", u + "/xray"};
    QTest::newRow("Windows") << int(OsKind::Windows) << "x86_64"
                             << QStringList{r + "/bin/Windows/win10/xray.exe",
                                            r + "/bin/Windows/win7/xray.exe",
                                            r + "/bin/Windows/xray.exe", r + "/bin/xray.exe",
                                            u + "/xray.exe"};
    // On Linux the machine name plays no part: "arm64" adds no folder of its own.
    QTest::newRow("Linux") << int(OsKind::Linux) << "arm64"
                           << QStringList{r + "/bin/xray", u + "/xray"};
}

void TestVpnManager::lists_candidates_per_system()
{
    QFETCH(int, os);
    QFETCH(QString, machine);
    QFETCH(QStringList, candidates);
    QCOMPARE(xray::xray_candidates(OsKind(os), "/app", machine, "/home/u/.vizurozu/bin"),
             candidates);
}

void TestVpnManager::searches_path_after_fixed_candidates()
{
    const QTemporaryDir first;
    const QTemporaryDir second;
    const auto make_xray = [](const QString &dir) {
        // The file is empty and gets no execute permission, so being found depends on its presence
        // alone.
        QFile file(dir + "/xray");
        QVERIFY(file.open(QIODevice::WriteOnly));
    };
    make_xray(second.path());
    // Gives two empty entries, a folder without xray and a folder with it. The search must pass
    // over the first three and go on to the fourth.
    const QString path_list = "::" + first.path() + ":" + second.path();
    QCOMPARE(xray::find_in_path("xray", path_list, ':'), second.path() + "/xray");
    // The name is looked up exactly as given: a file called xray does not answer for xray.exe.
    QCOMPARE(xray::find_in_path("xray.exe", path_list, ':'), QString());
    // The separator is an argument, so a Windows list can be tested on any system. Split at ':' it
    // would break apart after the drive letter.
    QCOMPARE(xray::find_in_path("xray", "C:\\a;" + second.path(), ';'), second.path() + "/xray");

    // Through the worker: PATH only when no fixed place has one, the user folder first.
    const EnvOverride path("PATH", path_list.toUtf8());
    QCOMPARE(ConnectWorker::_find_xray_binary(), second.path() + "/xray");
    use_fake_core("never");
    QCOMPARE(ConnectWorker::_find_xray_binary(), testenv::home() + "/.vizurozu/bin/xray");

    // An empty PATH entry stands for the current folder, which is never searched.
    QDir(testenv::home() + "/.vizurozu/bin").removeRecursively();
    const EnvOverride only_empty("PATH", ":");
    const QString saved = QDir::currentPath();
    // The current folder now does hold an xray, so treating the empty entries as "here" would find
    // it and fail the case.
    QDir::setCurrent(second.path());
    const QString found = ConnectWorker::_find_xray_binary();
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the process in a temporary folder about to be deleted.
    QDir::setCurrent(saved);
    QCOMPARE(found, QString());
}

void TestVpnManager::writes_bare_warnings_to_stderr()
{
    QTemporaryFile sink;
    QVERIFY(sink.open());
    // Keeps the real stderr under another descriptor. Redirecting the descriptor itself catches
    // the output whichever way the handler writes it.
    const int saved = dup(STDERR_FILENO);
    dup2(sink.handle(), STDERR_FILENO);
    vpnlog::install_message_handler();
    qCWarning(lcVpn, "Port 127.0.0.1:10808 NOT ready after 3 attempts");
    qCInfo(lcVpn, "info stays off");
    qCDebug(lcVpn, "debug stays off");
    qCCritical(lcVpn, "ConnectWorker error: 无法写入");
    // Put back before the first check that follows, so that a failure report does not land in the
    // temporary file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    QVERIFY(sink.seek(0)); // the descriptor shared the file offset
    // Warnings and critical messages appear as bare UTF-8 lines without category or level, while
    // info and debug leave no trace.
    QCOMPARE(QString::fromUtf8(sink.readAll()),
             QString("Port 127.0.0.1:10808 NOT ready after 3 attempts\n"
                     "ConnectWorker error: 无法写入\n"));
}

// A child whose monitor cannot finish (in real life: a core that cannot be reaped) must not
// hold a disconnect or the application's end for ever; it is left to the guard.
void TestVpnManager::ending_a_child_waits_a_bounded_time()
{
    QSemaphore stuck;
    std::atomic<bool> monitor_freed{false};
    const auto on_exit = [&](qint64, int) {
        // The monitor's own thread object: it must be freed once the monitor has ended.
        QObject::connect(QThread::currentThread(), &QObject::destroyed,
                         [&monitor_freed] { monitor_freed = true; });
        stuck.acquire();
    };
    QString error;
    std::unique_ptr<XrayProcess> child;
    // Started by a thread that ends before the child does, as a connect worker is.
    std::thread starter([&] {
        child = XrayProcess::start(FAKE_CORE_PATH, {"never", "run", "-config", "stuck.json"},
                                   QProcessEnvironment::systemEnvironment(), on_exit, &error);
    });
    starter.join();
    QVERIFY2(child, qPrintable(error));
    const qint64 pid = child->pid();
    QVERIFY(pid > 0);
    VpnLogCapture log;

    std::atomic<bool> ended{false};
    std::thread ender([&] {
        child.reset();
        ended = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    // Counted until it ends, so that the end of the application can wait for it.
    const bool counted = !XrayProcess::wait_for_monitors(QDeadlineTimer(50));
    stuck.release(); // lets the monitor end on its own, also when the check above failed
    ender.join();
    QVERIFY2(counted, "a monitor that still runs was not counted");
    QVERIFY(XrayProcess::wait_for_monitors(QDeadlineTimer(QDeadlineTimer::Forever)));
    QVERIFY2(monitor_freed, "the thread object of a monitor left to finish was never freed");
    QVERIFY(log.contains(QtWarningMsg, QString("xray pid=%1 could not be reaped; it is left to "
                                               "the guard")
                                           .arg(pid)));
    // Its configuration is not the standard one, so only its process id finds it.
    QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(QString("/proc/%1").arg(pid)),
                              qPrintable(QString("the child pid=%1 is left behind").arg(pid)),
                              WAIT_MS);
}

// The tunnel is up almost as soon as the core listens: the port is probed every few
// milliseconds at first, not every 0.3 s.
void TestVpnManager::probes_often_while_the_core_starts()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("listen-late");
    VpnLogCapture log;
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    const QStringList ready = log.messages(QtInfoMsg).filter("Port 127.0.0.1:10808 ready after ");
    QCOMPARE(ready.size(), 1);
    const int attempts = ready.first().section(' ', 4, 4).toInt();
    // 0.4 s of a starting core: two probes at the old pace, dozens now.
    QVERIFY2(attempts >= 10, qPrintable(ready.first()));
    _manager->disconnect();
}

void TestVpnManager::refuses_a_stranger_that_listens_during_the_wait_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("SOCKS5") << 10808;
    QTest::newRow("HTTP") << 10809;
}

// The ports were free when the core was started; before it listens, another program takes one.
// Whatever answers there is not the tunnel, and the proxy must never be pointed at it.
void TestVpnManager::refuses_a_stranger_that_listens_during_the_wait()
{
    REQUIRE_PRIVATE_NETWORK();
    QFETCH(int, port);
    use_fake_core("late-socks"); // 10808 only, after 1 s
    _manager->start_connect(node());
    QTRY_VERIFY_WITH_TIMEOUT(states(*_spy).contains("CONNECTING|等待 SOCKS5 127.0.0.1:10808..."),
                             WAIT_MS);
    QTcpServer stranger;
    QVERIFY(stranger.listen(QHostAddress::LocalHost, quint16(port)));

    QTRY_VERIFY_WITH_TIMEOUT(last_state(*_spy) == "ERROR" || last_state(*_spy) == "CONNECTED",
                             WAIT_MS);
    const QString message = error_state(*_spy);
    QVERIFY2(message.contains(QString("本地端口 %1 已被其他程序占用").arg(port)),
             qPrintable(states(*_spy).join('\n')));
    QVERIFY(!state_names(*_spy).contains("CONNECTED"));
    QCOMPARE(proxy_mode(), QString("'none'"));
    QVERIFY(!QFile::exists(CoreRecord::default_path()));
}

// A machine under load: every core after the first takes 6 s to listen. The one that replaces
// a killed core must be waited for as long as a first one, and the tunnel comes back.
void TestVpnManager::heals_a_core_that_is_slow_to_come_back()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("slow-again");
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    const QList<qint64> first = core_processes();
    QCOMPARE(first.size(), 1);
    ProxyMonitor monitor;
    QVERIFY(monitor.start());
    VpnLogCapture log;
    _spy->clear();

    QCOMPARE(::kill(pid_t(first.first()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QtInfoMsg, "xray restarted; the tunnel carries traffic again") ||
            _manager->state() != VpnState::CONNECTED,
        WAIT_MS);
    QVERIFY2(_spy->isEmpty(), qPrintable(states(*_spy).join('\n')));
    QCOMPARE(_manager->state(), VpnState::CONNECTED);
    QCOMPARE(log.messages(QtWarningMsg).filter("Restarting xray").size(), 1);
    QCOMPARE(core_starts(*_record), 2);
    const QList<qint64> cores = core_processes();
    QVERIFY(cores.size() == 1 && cores != first);
    const std::optional<CoreRecord> record = CoreRecord::load(CoreRecord::default_path());
    QVERIFY(record && record->pid == cores.first());
    // The proxy never left the local ports.
    QCOMPARE(proxy_mode(), QString("'manual'"));
    const QByteArray changes = monitor.changes();
    for (const QByteArray &line : changes.split('\n'))
        QVERIFY2(!line.startsWith("mode:") || line == "mode: 'manual'", changes.constData());
    _manager->disconnect();
}

void TestVpnManager::gives_up_when_a_stranger_takes_a_port_during_a_heal_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("SOCKS5") << 10808;
    QTest::newRow("HTTP") << 10809;
}

// While the replacement of a killed core starts, another program takes a local port. The heal
// does not wait on it: the tunnel is given up and the user's proxy given back.
void TestVpnManager::gives_up_when_a_stranger_takes_a_port_during_a_heal()
{
    REQUIRE_PRIVATE_NETWORK();
    QFETCH(int, port);
    use_fake_core("slow-again");
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    QCOMPARE(proxy_mode(), QString("'manual'"));
    VpnLogCapture log;
    _spy->clear();

    QCOMPARE(::kill(pid_t(core_processes().first()), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(core_starts(*_record), 2, WAIT_MS);
    QTcpServer stranger;
    QVERIFY(stranger.listen(QHostAddress::LocalHost, quint16(port)));

    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    QCOMPARE(states(*_spy),
             QStringList{QString("ERROR|本地端口 %1 已被其他程序占用（可能是仍在运行的 xray），"
                                 "请先关闭该程序再连接")
                             .arg(port)});
    QCOMPARE(proxy_mode(), QString("'none'"));
    QCOMPARE(log.messages(QtWarningMsg).filter("Restarting xray").size(), 1);
    QVERIFY(!log.contains(QtInfoMsg, "xray restarted; the tunnel carries traffic again"));
    QTRY_VERIFY_WITH_TIMEOUT(core_processes().isEmpty(), WAIT_MS);
    QCOMPARE(core_starts(*_record), 2);
}

// A core that is slow to answer one greeting (a machine swapping) but answers the next is
// working: it is left alone.
void TestVpnManager::leaves_a_core_alone_that_answers_the_second_look()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("greet-late-once");
    _manager->set_health_check_interval(500);
    QSignalSpy checks(_manager.get(), &VpnManager::health_checked);
    VpnLogCapture log;
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    const QList<qint64> cores = core_processes();
    QCOMPARE(cores.size(), 1);
    _spy->clear();

    // The first check's greeting goes unanswered for 2.5 s, the second look and the next check
    // are answered at once.
    QTRY_VERIFY_WITH_TIMEOUT(checks.size() >= 2 || _manager->state() != VpnState::CONNECTED,
                             WAIT_MS);
    QCOMPARE(log.messages(QtInfoMsg).filter("looking again").size(), 1);
    for (const QList<QVariant> &check : checks)
        QCOMPARE(check.at(0).toBool(), true);
    QVERIFY(!_manager->health_check_failed());
    QCOMPARE(core_processes(), cores);
    QCOMPARE(_manager->state(), VpnState::CONNECTED);
    QVERIFY2(_spy->isEmpty(), qPrintable(states(*_spy).join('\n')));
    QVERIFY(log.messages(QtWarningMsg).filter("Restarting xray").isEmpty());
    QCOMPARE(core_starts(*_record), 1);
    _manager->disconnect();
}

// The fourth core in a minute stops answering (SIGSTOP): it is killed rather than asked and
// waited for, and the user's proxy is back before the window hears that the tunnel is gone.
void TestVpnManager::gives_up_a_wedged_core_by_killing_it_after_the_proxy_is_back()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("listen");
    VpnLogCapture log;
    _manager->start_connect(node());
    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("CONNECTED"), WAIT_MS);
    _spy->clear();
    for (int restarts = 1; restarts <= RestartBudget::LIMIT; ++restarts) {
        QCOMPARE(::kill(pid_t(core_processes().first()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            log.messages(QtInfoMsg).filter("xray restarted; the tunnel carries traffic").size(),
            restarts, WAIT_MS);
    }
    const QList<qint64> wedged = core_processes();
    QCOMPARE(wedged.size(), 1);
    QCOMPARE(::kill(pid_t(wedged.first()), SIGSTOP), 0);
    log.clear();
    // The fake core closes every connection it accepts: only a stopped one leaves the greeting
    // unanswered, so the check's failure is the stop's.
    _manager->set_health_check_interval(200);

    QTRY_COMPARE_WITH_TIMEOUT(last_state(*_spy), QString("ERROR"), WAIT_MS);
    QCOMPARE(states(*_spy), QStringList{"ERROR|xray 进程意外退出"});
    QCOMPARE(proxy_mode(), QString("'none'"));
    const QStringList messages = log.messages();
    const qsizetype given_back =
        messages.indexOf(QRegularExpression(".*proxy (cleared|restored).*"));
    const qsizetype told = messages.indexOf("[ERROR] xray 进程意外退出");
    QVERIFY2(given_back >= 0 && told > given_back, qPrintable(messages.join('\n')));
    QVERIFY2(messages.indexOf(QString("xray pid=%1 killed").arg(wedged.first())) >= 0,
             qPrintable(messages.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(core_processes().isEmpty(), WAIT_MS);
    // Killed, never asked to stop and waited for.
    QVERIFY(log.contains(QtInfoMsg, "xray process exited ret=-9"));
    QVERIFY2(!log.contains(QtInfoMsg, "xray stopped"), qPrintable(messages.join('\n')));
}

// An attempt that was retired while its core came up must not record that core: its record
// would be forgotten with the core, and take the current core's record and guard with it.
void TestVpnManager::only_the_current_attempt_records_its_core()
{
    REQUIRE_PRIVATE_NETWORK();
    use_fake_core("never");
    TunnelCore core(QString{});
    const quint64 retired = core.next_generation();
    const TunnelCore::XrayStart started =
        core._start_xray(retired, testenv::home() + "/.vizurozu/bin/xray",
                         data_dir() + "/xray_config.json", data_dir());
    QVERIFY(started.child);
    core.next_generation();
    core.record_core(retired);
    const bool recorded = QFile::exists(CoreRecord::default_path());
    core._stop_xray();
    QVERIFY2(!recorded, "a retired attempt recorded its core");

    // The current attempt records.
    const quint64 current = core.next_generation();
    QVERIFY(core._start_xray(current, testenv::home() + "/.vizurozu/bin/xray",
                             data_dir() + "/xray_config.json", data_dir())
                .child);
    core.record_core(current);
    const std::optional<CoreRecord> record = CoreRecord::load(CoreRecord::default_path());
    core._stop_xray();
    QVERIFY(record && record->pid > 0);
}

void TestVpnManager::restart_budget_counts_within_any_window_data()
{
    // Seconds at which a core died, and whether each could be restarted (3 within any 60 s).
    QTest::addColumn<QList<int>>("deaths");
    QTest::addColumn<QList<bool>>("restarted");
    QTest::newRow("the fourth within a minute is given up")
        << QList<int>{0, 1, 2, 3} << QList<bool>{true, true, true, false};
    // The window excludes its far end: at second 60 the death at 0 is exactly 60 s old and no
    // longer counts, leaving two. At 59, in the next row, it still does.
    QTest::newRow("a minute later the first no longer counts")
        << QList<int>{0, 1, 2, 60} << QList<bool>{true, true, true, true};
    QTest::newRow("just within the minute it still does")
        << QList<int>{0, 1, 2, 59} << QList<bool>{true, true, true, false};
    // The restarts at 0, 10 and 20 use up the budget and 30 is refused without being recorded. At
    // 61 the one at 0 has expired, leaving 10 and 20, so a restart is granted. At 62 the window
    // holds 10, 20 and 61, so it is refused.
    QTest::newRow("a refused restart spends nothing")
        << QList<int>{0, 10, 20, 30, 61, 62} << QList<bool>{true, true, true, false, true, false};
    // At 25 s apart, no more than two earlier restarts lie within 60 s: at 75 those are 25 and 50.
    QTest::newRow("spread out, never given up")
        << QList<int>{0, 25, 50, 75, 100, 125} << QList<bool>{true, true, true, true, true, true};
}

void TestVpnManager::restart_budget_counts_within_any_window()
{
    QFETCH(QList<int>, deaths);
    QFETCH(QList<bool>, restarted);
    // The budget remembers granted restarts between calls, so each row needs a new one.
    RestartBudget budget;
    const RestartBudget::Clock::time_point start{};
    QList<bool> seen;
    // The time is passed in rather than read from a clock, so minutes are tested without waiting.
    // The seconds in a row must ascend.
    for (const int second : deaths)
        seen.append(budget.spend(start + std::chrono::seconds(second)));
    QCOMPARE(seen, restarted);
}

TARVELO_TEST_GUILESS_MAIN(TestVpnManager)
#include "test_vpnmanager.moc"
