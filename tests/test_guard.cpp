// The guard program as the application leaves it behind: what it makes of the application's
// messages, when it gives the proxy back and stops the core, and a guard that dies being
// replaced at once. On the real gsettings tool, in a private network for the local ports.
#include "TestPaths.h"
#include "support/ChildProcess.h"
#include "support/EngineTestUtils.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/TestEnv.h"
#include "tunnel/ProcessControl.h"
#include "tunnel/config/LocalPorts.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/guard/GuardLink.h"
#include "tunnel/guard/ProxyGuard.h"
#include "tunnel/proxy/SystemProxyGnome.h"
#include "tunnel/proxy/SystemProxyKde.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <memory>

using engine_test::gsettings_set;
using engine_test::gsettings_value;
using system_proxy::GnomeProxy;
using system_proxy::KdeProxy;
using system_proxy::ProxySnapshot;

namespace {

constexpr int WAIT_MS = 40000;

QString mode()
{
    return gsettings_value("org.gnome.system.proxy", "mode");
}

// The user's own setting (a PAC file), as the application records it before switching on.
ProxySnapshot user_settings(const QString &pac)
{
    gsettings_set("org.gnome.system.proxy", "mode", "auto");
    gsettings_set("org.gnome.system.proxy", "autoconfig-url", pac);
    return GnomeProxy().capture();
}

std::string proxy_line(const ProxySnapshot &snapshot)
{
    return ProxyGuard::proxy_message(snapshot);
}

// A core left running by the application: a process of the fake core that is not our child.
qint64 start_left_core(const QString &behaviour)
{
    qint64 pid = 0;
    if (!QProcess::startDetached(FAKE_CORE_PATH, {behaviour, "run", "-config", "left.json"},
                                 QString(), &pid))
        return 0;
    const QString program = process_control::canonical_program(FAKE_CORE_PATH);
    return QTest::qWaitFor([&] { return process_control::executable_of(pid) == program; }, WAIT_MS)
               ? pid
               : 0;
}

bool runs(qint64 pid)
{
    return !process_control::executable_of(pid).isEmpty();
}

} // namespace

class TestGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void reads_only_whole_messages_data();
    void reads_only_whole_messages();
    void gives_back_only_while_its_own_core_or_none_serves_data();
    void gives_back_only_while_its_own_core_or_none_serves();
    void a_guard_that_dies_is_replaced_at_once();
    void gives_back_kde_settings_and_tells_kde_programs();
};

void TestGuard::initTestCase()
{
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
}

void TestGuard::init()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    for (const char *schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                               "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"})
        QCOMPARE(engine_test::gsettings({"reset-recursively", schema}), 0);
}

void TestGuard::reads_only_whole_messages_data()
{
    QTest::addColumn<QByteArray>("after"); // what follows the message with settings A; "B" for B's
    QTest::addColumn<QString>("given_back"); // "A", "B" or "" for nothing
    QTest::newRow("nothing more") << QByteArray() << "A";
    // The application died in the middle of its next message.
    QTest::newRow("a partial line") << QByteArray(R"({"proxy": nu)") << "A";
    QTest::newRow("a goodbye without its line end") << QByteArray(R"({"proxy": null})") << "A";
    QTest::newRow("garbage") << QByteArray("\x01garbage {\n[]\n{}\n\"proxy\"\n") << "A";
    QTest::newRow("a damaged snapshot")
        << QByteArray("{\"proxy\": {\"desktop\": \"gnome\", \"settings\": [1]}}\n") << "A";
    QTest::newRow("null: the user's settings are back") << QByteArray("{\"proxy\": null}\n") << "";
    QTest::newRow("a second proxy line") << QByteArray("B") << "B";
}

// Only whole lines count, a line that is no message is passed over, and the last message wins.
void TestGuard::reads_only_whole_messages()
{
    QFETCH(QByteArray, after);
    QFETCH(QString, given_back);
    // A: a PAC file; B: a company proxy.
    gsettings_set("org.gnome.system.proxy.http", "host", "proxy.corp");
    gsettings_set("org.gnome.system.proxy.http", "port", "8080");
    gsettings_set("org.gnome.system.proxy", "mode", "manual");
    const ProxySnapshot b = GnomeProxy().capture();
    gsettings_set("org.gnome.system.proxy", "mode", "auto");
    const ProxySnapshot a = GnomeProxy().capture();
    GnomeProxy().switch_on();
    if (after == "B")
        after = QByteArray::fromStdString(proxy_line(b));

    ChildProcess guard(GUARD_PATH);
    guard.set_channel_mode(QProcess::ForwardedErrorChannel);
    QVERIFY(guard.run(WAIT_MS, QByteArray::fromStdString(proxy_line(a)) + after));
    QCOMPARE(guard.exit_code(), 0);
    const QString http_host = gsettings_value("org.gnome.system.proxy.http", "host");
    if (given_back == "A") {
        QCOMPARE(mode(), QString("'auto'"));
        QCOMPARE(http_host, QString("'proxy.corp'"));
    } else if (given_back == "B") {
        QCOMPARE(mode(), QString("'manual'"));
        QCOMPARE(http_host, QString("'proxy.corp'"));
    } else {
        QCOMPARE(mode(), QString("'manual'"));
        QCOMPARE(http_host, QString("'127.0.0.1'"));
    }
}

void TestGuard::gives_back_only_while_its_own_core_or_none_serves_data()
{
    // "", "outlived" (its own core, which ignores SIGTERM), "another's" (a newer instance's,
    // which rewrote the core record), "stranger:PORT" (a listener of another program) or
    // "probe" (the node probe's core, which never serves the local ports)
    QTest::addColumn<QString>("core");
    QTest::addColumn<bool>("mixed"); // killed between the writes of switching on
    QTest::addColumn<bool>("given_back");
    QTest::newRow("no core") << "" << false << true;
    // The core outlived the application (it ignores the death signal): stopped first.
    QTest::newRow("its own core, outliving the application") << "outlived" << false << true;
    // After an orderly end (no core left to it), a newer instance has connected meanwhile.
    QTest::newRow("a newer instance's core") << "another's" << false << false;
    QTest::newRow("part ours: mode and HTTP written, SOCKS not yet") << "" << true << true;
    // Whoever else listens there is not the tunnel, and would be handed the user's traffic.
    QTest::newRow("a stranger on 10809") << "stranger:10809" << false << true;
    QTest::newRow("a stranger on 10808") << "stranger:10808" << false << true;
    // Its SOCKS inbounds lead into the account's nodes: it must not live on either.
    QTest::newRow("the probe core, outliving the application") << "probe" << false << true;
}

void TestGuard::gives_back_only_while_its_own_core_or_none_serves()
{
    QFETCH(QString, core);
    QFETCH(bool, mixed);
    QFETCH(bool, given_back);
    QFile::remove(CoreRecord::default_path());
    const ProxySnapshot user = user_settings("http://wpad.corp/proxy.pac");
    GnomeProxy().switch_on();
    if (mixed) {
        gsettings_set("org.gnome.system.proxy.socks", "host", "10.1.2.3");
        gsettings_set("org.gnome.system.proxy.socks", "port", "1080");
    }
    std::string messages = proxy_line(user);
    qint64 core_pid = 0;
    QTcpServer stranger;
    if (core.startsWith("stranger:")) {
        QVERIFY(stranger.listen(QHostAddress::LocalHost, core.section(':', 1).toUShort()));
    } else if (core == "probe") {
        core_pid = start_left_core("never");
        QVERIFY(core_pid > 0);
        messages += ProxyGuard::core_message(
            ProxyGuard::Core{core_pid, process_control::executable_of(core_pid)},
            ProxyGuard::CoreKind::Probe);
    } else if (!core.isEmpty()) {
        core_pid = start_left_core("listen-stubborn");
        QVERIFY(core_pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(xray::busy_local_port() != 0, WAIT_MS);
    }
    const ProxyGuard::Core recorded{core_pid, process_control::executable_of(core_pid)};
    if (core == "outlived")
        messages += ProxyGuard::core_message(recorded);
    // The application recorded its own core; a newer instance wrote its own over it.
    if (core == "outlived" || core == "another's")
        QVERIFY((CoreRecord{recorded.pid, recorded.executable}.save(CoreRecord::default_path())));

    ChildProcess guard(GUARD_PATH);
    guard.set_channel_mode(QProcess::ForwardedErrorChannel);
    QVERIFY(guard.run(WAIT_MS, QByteArray::fromStdString(messages)));
    const bool core_left = core_pid > 0 && runs(core_pid);
    if (core_left)
        process_control::kill(core_pid);

    QCOMPARE(mode(), given_back ? QString("'auto'") : QString("'manual'"));
    QCOMPARE(core_left, core == "another's");
}

// A guard killed (or ended by the out-of-memory killer) is replaced when it happens, not at the
// next change, and the new one knows everything: here it gives the proxy back.
void TestGuard::a_guard_that_dies_is_replaced_at_once()
{
    const ProxySnapshot user = user_settings("http://wpad.corp/proxy.pac");
    GnomeProxy().switch_on();
    auto link = std::make_unique<GuardLink>(GUARD_PATH);
    link->set_proxy(user);
    const qint64 first = link->guard_pid();
    QVERIFY(first > 0);
    const QString program = process_control::canonical_program(GUARD_PATH);
    QTRY_COMPARE_WITH_TIMEOUT(process_control::executable_of(first), program, WAIT_MS);

    ::kill(pid_t(first), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(link->guard_pid() != first && link->guard_pid() > 0, WAIT_MS);
    const qint64 second = link->guard_pid();
    QTRY_COMPARE_WITH_TIMEOUT(process_control::executable_of(second), program, WAIT_MS);
    QCOMPARE(mode(), QString("'manual'"));

    // The application goes: the new guard gives the user's settings back.
    link.reset();
    QTRY_COMPARE_WITH_TIMEOUT(mode(), QString("'auto'"), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!runs(second), WAIT_MS);
}

// A KDE user's settings: given back from the guard's last message, and announced to the
// running KDE programs before the guard has ended.
void TestGuard::gives_back_kde_settings_and_tells_kde_programs()
{
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("kwriteconfig5").isEmpty() &&
                        !QStandardPaths::findExecutable("dbus-monitor").isEmpty(),
                    "kwriteconfig5 and dbus-monitor");
    const auto kde = [](const char *key) {
        return ChildProcess::output_of("kreadconfig5", {"--file", "kioslaverc", "--group",
                                                        "Proxy Settings", "--key", key})
            .trimmed();
    };
    QCOMPARE(QProcess::execute("kwriteconfig5", {"--file", "kioslaverc", "--group",
                                                 "Proxy Settings", "--key", "ProxyType", "0"}),
             0);
    const ProxySnapshot user = KdeProxy().capture();
    KdeProxy().switch_on();
    QCOMPARE(kde("ProxyType"), QByteArray("1"));

    // On the session bus the guard shares with this test.
    ChildProcess monitor("dbus-monitor",
                         {"--session", "type='signal',interface='org.kde.KIO.Scheduler'"});
    QVERIFY(monitor.start());
    QVERIFY(monitor.wait_for_output(
        [](const QByteArray &out) { return out.contains("NameAcquired"); }));

    ChildProcess guard(GUARD_PATH);
    guard.set_channel_mode(QProcess::ForwardedErrorChannel);
    QVERIFY(guard.run(WAIT_MS, QByteArray::fromStdString(proxy_line(user))));
    QCOMPARE(guard.exit_code(), 0);
    QCOMPARE(kde("ProxyType"), QByteArray("0"));
    QCOMPARE(kde("httpProxy"), QByteArray());
    QVERIFY(monitor.wait_for_output(
        [](const QByteArray &out) { return out.contains("member=reparseSlaveConfiguration"); }));
    monitor.kill();
}

TARVELO_TEST_GUILESS_MAIN(TestGuard)
#include "test_guard.moc"
