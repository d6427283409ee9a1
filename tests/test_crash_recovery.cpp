#include "TestPaths.h"
#include "support/ChildProcess.h"
#include "support/EngineTestUtils.h"
#include "support/FakeCore.h"
#include "support/MemoryInternetSettings.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/TestEnv.h"
#include "support/VlessServer.h"
#include "tunnel/ProcessControl.h"
#include "tunnel/config/LocalPorts.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/guard/CrashRecovery.h"
#include "tunnel/guard/ProbeCoreRecord.h"
#include "tunnel/proxy/ProxyBackupFile.h"
#include "tunnel/proxy/SystemProxy.h"
#include "tunnel/proxy/SystemProxyGnome.h"
#include "tunnel/proxy/SystemProxyWindows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using engine_test::gnome_proxy_settings;
using engine_test::gsettings_set;
using engine_test::gsettings_value;
using engine_test::last_state;
using system_proxy::ProxyBackupFile;
using system_proxy::RegistryValue;
using system_proxy::SystemProxy;
using system_proxy::WindowsProxy;

namespace {

// An upper limit, not a delay: the waits return as soon as their condition holds, so the length
// costs time only when something fails.
constexpr int WAIT_MS = 40000;
constexpr quint16 SERVER_PORT = 20445;

RegistryValue dword(quint32 value)
{
    return RegistryValue::from_dword(value);
}

RegistryValue text(const QString &value)
{
    return RegistryValue::from_text(value);
}

// The default path, because the driver process and run_at_startup() are given no path and must
// meet the same file as the test.
QString record_path()
{
    return CoreRecord::default_path();
}

QString probe_record_path()
{
    return ProbeCoreRecord::default_path();
}

QString backup_path()
{
    return testenv::home() + "/proxy_backup.json";
}

// A process that is not a child of this test, as a core left by a dead application is.
qint64 start_detached_core(const QString &behaviour)
{
    // Remains 0 when the start fails; the callers check for a pid above 0 before they use it.
    qint64 pid = 0;
    if (!QProcess::startDetached(FAKE_CORE_PATH, {behaviour, "run", "-config", "left.json"},
                                 QString(), &pid))
        return 0;
    // Until exec has happened the process still runs this test's program.
    const bool started = QTest::qWaitFor(
        [pid] {
            // Both sides are resolved paths, so a link on the way to the fake core does not make
            // them differ.
            return process_control::executable_of(pid) ==
                   process_control::canonical_program(FAKE_CORE_PATH);
        },
        WAIT_MS);
    return started ? pid : 0;
}

bool runs(qint64 pid)
{
    // A pid counts as running as long as the program behind it can be read.
    return !process_control::executable_of(pid).isEmpty();
}

// Registry contents as a new process finds them after the old one died: same values, new store.
std::unique_ptr<MemoryInternetSettings> registry_after_crash(const MemoryInternetSettings &old)
{
    auto store = std::make_unique<MemoryInternetSettings>();
    // Only the values are copied. The call log of the new store starts empty, so later checks on
    // it see the repair alone and not the first run.
    store->values = old.values;
    return store;
}

} // namespace

class TestCrashRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void left_core_is_stopped_only_when_it_runs_the_recorded_program_data();
    void left_core_is_stopped_only_when_it_runs_the_recorded_program();
    void macos_program_path_of_a_process_data();
    void macos_program_path_of_a_process();
    void gnome_proxy_is_switched_off_only_when_ours_and_dead_data();
    void gnome_proxy_is_switched_off_only_when_ours_and_dead();
    void windows_settings_after_crash_data();
    void windows_settings_after_crash();
    void killed_application_leaves_nothing_broken();
    void the_guard_stops_a_core_that_healing_started();
    void an_old_childs_exit_never_removes_a_newer_record();

private:
    bool private_network() const;
};

void TestCrashRecovery::initTestCase()
{
    // Must come before any gsettings call: the tests write real GNOME proxy keys, which would
    // otherwise land in the desktop settings of whoever runs them.
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
}

// Runs before each test function and each data row, so that no record, backup or proxy setting
// carries over from the one before.
void TestCrashRecovery::init()
{
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    QFile::remove(backup_path());
    for (const char *schema :
         {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.socks"})
        QCOMPARE(engine_test::gsettings({"reset-recursively", schema}), 0);
}

bool TestCrashRecovery::private_network() const
{
    return engine_test::only_loopback();
}

void TestCrashRecovery::left_core_is_stopped_only_when_it_runs_the_recorded_program_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<bool>("same_program");
    QTest::addColumn<bool>("probe"); // recorded as the node probe's core
    QTest::addColumn<bool>("stopped");
    QTest::newRow("recorded core") << "never" << true << false << true;
    QTest::newRow("core that ignores SIGTERM") << "listen-stubborn" << true << false << true;
    QTest::newRow("pid reused by another program") << "never" << false << false << false;
    QTest::newRow("recorded probe core") << "never" << true << true << true;
    QTest::newRow("probe pid reused by another program") << "never" << false << true << false;
}

void TestCrashRecovery::left_core_is_stopped_only_when_it_runs_the_recorded_program()
{
    QFETCH(QString, behaviour);
    QFETCH(bool, same_program);
    QFETCH(bool, probe);
    QFETCH(bool, stopped);
    if (behaviour == "listen-stubborn")
        TARVELO_REQUIRE(private_network(), "a private network namespace for the local ports");

    const qint64 pid = start_detached_core(behaviour);
    QVERIFY(pid > 0);
    const CoreRecord record{pid, same_program ? process_control::executable_of(pid)
                                              : QString("/usr/bin/some-other-program")};
    const QString written = probe ? probe_record_path() : record_path();
    QVERIFY(record.save(written));
    const CrashRecovery recovery(record_path(), backup_path(), probe_record_path());

    const bool result = recovery.stop_left_core();
    const bool still_running = runs(pid);
    if (still_running)
        process_control::kill(pid);
    QCOMPARE(result, stopped);
    QCOMPARE(still_running, !stopped);
    QVERIFY2(!QFile::exists(written), "the record outlived the recovery");

    // Nothing recorded, or a damaged record: nothing to stop.
    QVERIFY(!recovery.stop_left_core());
    QFile damaged(written);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"pid\": \"1\"");
    damaged.close();
    QVERIFY(!recovery.stop_left_core());
}

void TestCrashRecovery::macos_program_path_of_a_process_data()
{
    QTest::addColumn<QString>("answer"); // what the stand-in of proc_pidpath() does
    QTest::addColumn<bool>("named");
    QTest::newRow("a running core") << "path" << true;
    QTest::newRow("reached through a link") << "link" << true;
    QTest::newRow("a process that is gone") << "fail" << false;
    QTest::newRow("nothing written") << "empty" << false;
    // A result as long as the buffer leaves no room for the ending zero, so the path may be cut
    // short and must not be used.
    QTest::newRow("a path that fills the buffer") << "overlong" << false;
}

// On macOS the guard and the start-up repair know a left core by proc_pidpath(); here a
// stand-in answers the way it does, from this system's own record of the process.
void TestCrashRecovery::macos_program_path_of_a_process()
{
    QFETCH(QString, answer);
    QFETCH(bool, named);
    const qint64 pid = start_detached_core("never");
    QVERIFY(pid > 0);
    QTemporaryDir links;
    const QString link = links.filePath("xray");
    QVERIFY(QFile::link(FAKE_CORE_PATH, link));
    int calls = 0;
    // Follows the contract of the system call: the length of the path on success, zero or less on
    // failure. The counter shows how often it was asked.
    const auto proc_pidpath = [&](int process, char *buffer, quint32 size) -> int {
        ++calls;
        // A wrong pid fails as well, so the test also proves that the id is passed through
        // unchanged.
        if (process != pid || answer == "fail")
            return -1;
        if (answer == "empty")
            return 0;
        if (answer == "overlong")
            return int(size);
        // The exe entry under /proc is a link to the running program, which gives the true path.
        // In the "link" row the answer is the test's own link instead, and the result must still
        // be the resolved program.
        const QByteArray path = QFile::encodeName(
            answer == "link" ? link : QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid)));
        qstrncpy(buffer, path.constData(), size);
        return path.size();
    };
    const QString program = process_control::executable_through(pid, proc_pidpath);
    // Killed before the comparisons, so that a failure does not leave the process running.
    process_control::kill(pid);
    QCOMPARE(program, named ? process_control::canonical_program(FAKE_CORE_PATH) : QString());
    QCOMPARE(calls, 1);
    // No process has such an id: not even asked.
    QVERIFY(process_control::executable_through(0, proc_pidpath).isEmpty());
    QVERIFY(process_control::executable_through(-5, proc_pidpath).isEmpty());
    // Still 1: the calls for 0 and -5 returned without reaching the lambda.
    QCOMPARE(calls, 1);
}

void TestCrashRecovery::gnome_proxy_is_switched_off_only_when_ours_and_dead_data()
{
    QTest::addColumn<QString>("socks_host");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("listener"); // "", "our core" (the recorded one) or "stranger:PORT"
    QTest::addColumn<bool>("backup");      // the user's settings (automatic) were kept
    QTest::addColumn<QString>("mode_after");
    QTest::newRow("ours, nothing listens") << "127.0.0.1"
                                           << "manual"
                                           << "" << false << "'none'";
    QTest::newRow("ours, our core still listens") << "127.0.0.1"
                                                  << "manual"
                                                  << "our core" << false << "'manual'";
    // Another user's listener would read what the proxy sends there.
    QTest::newRow("ours, a stranger listens on 10809") << "127.0.0.1"
                                                       << "manual"
                                                       << "stranger:10809" << false << "'none'";
    QTest::newRow("ours, a stranger listens on 10808") << "127.0.0.1"
                                                       << "manual"
                                                       << "stranger:10808" << false << "'none'";
    QTest::newRow("the user's own proxy") << "10.1.2.3"
                                          << "manual"
                                          << "" << false << "'manual'";
    QTest::newRow("ours, but switched to automatic") << "127.0.0.1"
                                                     << "auto"
                                                     << "" << false << "'auto'";
    QTest::newRow("ours, kept settings") << "127.0.0.1"
                                         << "manual"
                                         << "" << true << "'auto'";
    // A run killed between its writes: our HTTP proxy beside the user's SOCKS host.
    QTest::newRow("part ours, kept settings") << "10.1.2.3"
                                              << "manual"
                                              << "" << true << "'auto'";
    QTest::newRow("part ours, kept settings, our core still listens")
        << "10.1.2.3"
        << "manual"
        << "our core" << true << "'manual'";
    QTest::newRow("part ours, kept settings, a stranger listens")
        << "10.1.2.3"
        << "manual"
        << "stranger:10809" << true << "'auto'";
}

void TestCrashRecovery::gnome_proxy_is_switched_off_only_when_ours_and_dead()
{
    TARVELO_REQUIRE(private_network(), "a private network namespace for the local ports");
    QFETCH(QString, socks_host);
    QFETCH(QString, mode);
    QFETCH(QString, listener);
    QFETCH(bool, backup);
    QFETCH(QString, mode_after);

    if (backup) {
        gsettings_set("org.gnome.system.proxy", "mode", "auto");
        ProxyBackupFile(backup_path()).save(system_proxy::GnomeProxy().capture());
    }
    system_proxy::GnomeProxy().switch_on();
    gsettings_set("org.gnome.system.proxy.socks", "host", socks_host);
    gsettings_set("org.gnome.system.proxy", "mode", mode);
    QTcpServer stranger;
    qint64 core = 0;
    if (listener.startsWith("stranger:")) {
        QVERIFY(stranger.listen(QHostAddress::LocalHost, listener.section(':', 1).toUShort()));
    } else if (listener == "our core") {
        core = start_detached_core("listen");
        QVERIFY(core > 0);
        QVERIFY((CoreRecord{core, process_control::executable_of(core)}.save(record_path())));
        QTRY_VERIFY_WITH_TIMEOUT(xray::port_in_use(10808) && xray::port_in_use(10809), WAIT_MS);
    }

    const bool reset = CrashRecovery(record_path(), backup_path()).reset_system_proxy();
    if (core > 0)
        process_control::kill(core);
    QCOMPARE(gsettings_value("org.gnome.system.proxy", "mode"), mode_after);
    QCOMPARE(reset, mode_after != "'" + mode + "'");
}

void TestCrashRecovery::windows_settings_after_crash_data()
{
    QTest::addColumn<QString>("after_crash");
    QTest::addColumn<bool>("ports_free");
    QTest::addColumn<QString>("expected"); // "user", "cleared" or "untouched"
    QTest::addColumn<bool>("backup_kept");
    QTest::newRow("backup file") << "" << true << "user" << false;
    QTest::newRow("backup file lost") << "lost" << true << "cleared" << false;
    QTest::newRow("backup file damaged") << "damaged" << true << "cleared" << false;
    QTest::newRow("user changed the proxy since") << "changed" << true << "untouched" << false;
    // An earlier version's text for the same local ports.
    QTest::newRow("left by an earlier version") << "earlier" << true << "user" << false;
    QTest::newRow("a core still listens") << "" << false << "untouched" << true;
}

void TestCrashRecovery::windows_settings_after_crash()
{
    QFETCH(QString, after_crash);
    QFETCH(bool, ports_free);
    QFETCH(QString, expected);
    QFETCH(bool, backup_kept);

    const QMap<QString, RegistryValue> user = {{"ProxyEnable", dword(1)},
                                               {"ProxyServer", text("proxy.corp:8080")},
                                               {"ProxyOverride", text("*.corp;<local>")}};
    auto *old_store = new MemoryInternetSettings;
    old_store->values = user;
    auto first_run = std::make_unique<SystemProxy>(
        std::make_unique<WindowsProxy>(std::unique_ptr<MemoryInternetSettings>(old_store)),
        std::make_unique<ProxyBackupFile>(backup_path()));
    first_run->switch_on();

    // The application dies here: nothing is switched off.
    std::unique_ptr<MemoryInternetSettings> new_store = registry_after_crash(*old_store);
    first_run.reset();
    if (after_crash == "lost") {
        QVERIFY(QFile::remove(backup_path()));
    } else if (after_crash == "damaged") {
        QFile file(backup_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            R"({"desktop": "windows", "settings": [{"key": "ProxyEnable", "type": "REG_BINARY", "value": "1"}]})");
    } else if (after_crash == "changed") {
        new_store->values["ProxyServer"] = text("other.proxy:3128");
    } else if (after_crash == "earlier") {
        new_store->values["ProxyServer"] = text("http=127.0.0.1:10809;socks=127.0.0.1:10808");
    }
    const QMap<QString, RegistryValue> before = new_store->values;
    MemoryInternetSettings *const registry = new_store.get();
    WindowsProxy second_run(std::move(new_store));
    ProxyBackupFile kept(backup_path());

    const bool changed =
        SystemProxy::repair(second_run, kept.load(), &kept, [ports_free] { return ports_free; });
    QCOMPARE(changed, expected != "untouched");
    if (expected == "user") {
        QCOMPARE(registry->values, user);
    } else if (expected == "cleared") {
        QCOMPARE(registry->values.value("ProxyEnable"), dword(0));
        QCOMPARE(registry->values.value("ProxyServer"), text(""));
    } else {
        QCOMPARE(registry->values, before);
    }
    if (changed)
        QVERIFY(registry->calls.endsWith("option 37") && registry->calls.contains("option 39"));
    QCOMPARE(QFile::exists(backup_path()), backup_kept);
}

void TestCrashRecovery::killed_application_leaves_nothing_broken()
{
    TARVELO_REQUIRE(private_network(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    VlessServer server(VlessServer::Transport::TcpNone, SERVER_PORT);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // The user's own setting, which must come back.
    gsettings_set("org.gnome.system.proxy", "mode", "auto");
    gsettings_set("org.gnome.system.proxy", "autoconfig-url", "http://wpad.corp/proxy.pac");
    // Everything the user had set, read before the application starts; the later comparisons use
    // this one snapshot.
    const QString before = gnome_proxy_settings();

    // A separate process, because the test is going to kill it. Its error output is forwarded,
    // which leaves the other channel free for the CONNECTED line.
    ChildProcess application(SOAK_DRIVER_PATH, {"hold", server.share_link("node")});
    application.set_channel_mode(QProcess::ForwardedErrorChannel);
    application.start();
    // Also ends when the driver exits early; the comparison below then fails at once instead of
    // after the full wait.
    QTRY_VERIFY_WITH_TIMEOUT(application.can_read_line() || !application.running(), WAIT_MS);
    QCOMPARE(application.read_line().trimmed(), QByteArray("CONNECTED"));
    QCOMPARE(gsettings_value("org.gnome.system.proxy", "mode"), QString("'manual'"));
    // Loaded while the application is alive, since the core's pid is needed after the kill, when
    // the file may already be gone.
    const std::optional<CoreRecord> record = CoreRecord::load(record_path());
    QVERIFY2(record && runs(record->pid), "the connected core is not recorded");
    QCOMPARE(record->executable, process_control::executable_of(record->pid));

    // SIGKILL cannot be caught, so none of the application's own clean-up code runs and the
    // settings must be restored from outside it.
    application.send_signal(SIGKILL);
    QVERIFY(application.wait_for_end(WAIT_MS));
    // The guard gives the user's settings back at once; the core dies with the application.
    QTRY_COMPARE_WITH_TIMEOUT(gnome_proxy_settings(), before, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!runs(record->pid), WAIT_MS);
    QVERIFY(engine_test::core_processes().isEmpty());

    // The next start finds nothing left to repair.
    const CrashRecovery::Outcome outcome = CrashRecovery::run_at_startup();
    QVERIFY(!outcome.core_stopped);
    QVERIFY(!outcome.proxy_reset);
    QCOMPARE(gnome_proxy_settings(), before);
    QVERIFY(!QFile::exists(record_path()));

    // Connecting works at once: no port is held by the old run.
    VpnManager manager;
    // Attached before start_connect(), so that no state change is missed.
    QSignalSpy spy(&manager, &VpnManager::state_changed);
    manager.start_connect(*VlessConfig::from_share_link(server.share_link("node")));
    // Waiting for either end state keeps a failed connection from using up the whole time; the
    // next line decides which one it was.
    QTRY_VERIFY_WITH_TIMEOUT(last_state(spy) == "CONNECTED" || last_state(spy) == "ERROR", WAIT_MS);
    QCOMPARE(last_state(spy), QString("CONNECTED"));
    manager.disconnect();
    QCOMPARE(gnome_proxy_settings(), before);
    // Polled, unlike the proxy settings above, because the record may go only after disconnect()
    // has returned.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(record_path()), WAIT_MS);
}

// A core that died while connected was replaced; then the application dies. The replacement
// ignores the death signal, so only the guard, told of it, can stop it, and the proxy is given
// back only once it is gone.
void TestCrashRecovery::the_guard_stops_a_core_that_healing_started()
{
    TARVELO_REQUIRE(private_network(),
                    "a private network namespace with loopback only (unshare -rn)");
    engine_test::use_fake_core("listen-stubborn");
    // Should the case fail half-way: such a core would hold the ports for the cases after it.
    const auto no_core_left = qScopeGuard([] {
        for (const qint64 pid : engine_test::core_processes())
            process_control::kill(pid);
    });
    gsettings_set("org.gnome.system.proxy", "mode", "auto");
    gsettings_set("org.gnome.system.proxy", "autoconfig-url", "http://wpad.corp/proxy.pac");
    const QString before = gnome_proxy_settings();
    ChildProcess application(SOAK_DRIVER_PATH, {"hold", "vless://u-1@127.0.0.1:20446#node"});
    application.set_channel_mode(QProcess::ForwardedErrorChannel);
    application.start();
    QTRY_VERIFY_WITH_TIMEOUT(application.can_read_line() || !application.running(), WAIT_MS);
    QCOMPARE(application.read_line().trimmed(), QByteArray("CONNECTED"));
    const std::optional<CoreRecord> first = CoreRecord::load(record_path());
    QVERIFY2(first && runs(first->pid), "the connected core is not recorded");

    QCOMPARE(::kill(pid_t(first->pid), SIGKILL), 0);
    std::optional<CoreRecord> healed;
    QTRY_VERIFY_WITH_TIMEOUT(
        (healed = CoreRecord::load(record_path())) && healed->pid != first->pid, WAIT_MS);
    QCOMPARE(engine_test::core_processes(), QList<qint64>{healed->pid});
    QCOMPARE(healed->executable, process_control::executable_of(healed->pid));
    QCOMPARE(gsettings_value("org.gnome.system.proxy", "mode"), QString("'manual'"));

    application.send_signal(SIGKILL);
    QVERIFY(application.wait_for_end(WAIT_MS));
    QTRY_VERIFY2_WITH_TIMEOUT(!runs(healed->pid),
                              "the guard did not stop the core that replaced the first", WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(gnome_proxy_settings(), before, WAIT_MS);
}

// A reconnect records the new core while the old core's monitor reports its exit, on two
// threads at once; the old exit must never take the new record with it.
void TestCrashRecovery::an_old_childs_exit_never_removes_a_newer_record()
{
    // One object used by both threads, so its own locking is part of what is tested.
    CoreRecordFile file(record_path());
    int lost = 0;
    // A thousand rounds with fresh numbers: the old pid is even and the new one is the next odd
    // number, as 1000 and 1001. No process with these ids is touched.
    for (qint64 old_pid = 1000; old_pid < 3000; old_pid += 2) {
        QVERIFY(file.save({old_pid, "/usr/bin/xray"}));
        std::atomic<int> ready{0};
        // Holds each thread until both have arrived, so that the save and the removal overlap as
        // closely as possible.
        const auto together = [&ready] {
            ++ready;
            while (ready.load() < 2) {
            }
        };
        // Started after the QVERIFY above, which returns on failure; returning with an unjoined
        // thread would end the program.
        std::thread old_exit([&] {
            together();
            file.remove_if(old_pid);
        });
        together();
        // Either order must leave the new record. If the removal comes first, the save writes it
        // anew; if the save comes first, remove_if() finds another pid and does nothing.
        const bool saved = file.save({old_pid + 1, "/usr/bin/xray"});
        // Joined before the file is read, otherwise a late removal could go unnoticed.
        old_exit.join();
        const std::optional<CoreRecord> record = CoreRecord::load(record_path());
        // Losses are counted and compared after the loop, so a failure shows how often the race
        // was lost.
        if (!saved || !record || record->pid != old_pid + 1)
            ++lost;
    }
    QCOMPARE(lost, 0);
}

TARVELO_TEST_GUILESS_MAIN(TestCrashRecovery)
#include "test_crash_recovery.moc"
