// How the application ends, tested on the real programs: every end of a connected application
// (the quit signals, the session's end, SIGKILL) leaves the user's proxy as it was and no core
// running; quitting while service calls hang, trickle or start never crashes.
#include "TestPaths.h"
#include "session/SessionManager.h"
#include "support/AnswerGate.h"
#include "support/ChildProcess.h"
#include "support/EngineTestUtils.h"
#include "support/HttpsTestServer.h"
#include "support/LocalAccountService.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/TestCertificates.h"
#include "support/TestEnv.h"
#include "support/VlessServer.h"
#include "tunnel/ProcessControl.h"
#include "tunnel/geoupdate/GeoUpdater.h"
#include "tunnel/guard/ProbeCoreRecord.h"
#include "tunnel/probe/ProbePacing.h"
#include "ui/app/AppShell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using engine_test::core_processes;
using engine_test::probe_core_processes;

namespace {

constexpr int WAIT_MS = 40000;
constexpr quint16 VLESS_PORT = 20447;
// Each case quits this many times, at start-up delays spread over the first 600 ms.
constexpr int QUITS_PER_CASE = 8;

// Whether the process was started by this test: it runs with this test's home folder (other
// tests, run in parallel, have homes of their own).
bool started_here(const QString &entry)
{
    QFile environment("/proc/" + entry + "/environ");
    if (!environment.open(QIODevice::ReadOnly))
        return false;
    const QByteArray home = "HOME=" + QFile::encodeName(testenv::home());
    return environment.readAll().split('\0').contains(home);
}

// This test's processes that run `program` (a guard left behind, say).
int processes_running(const QString &program)
{
    const QString wanted = process_control::canonical_program(program);
    int found = 0;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && process_control::executable_of(pid) == wanted && started_here(entry))
            ++found;
    }
    return found;
}

bool wait_for_line(ChildProcess &process, const QByteArray &line)
{
    QByteArray seen;
    const bool found = QTest::qWaitFor(
        [&] {
            while (process.can_read_line()) {
                seen = process.read_line().trimmed();
                if (seen == line)
                    return true;
            }
            return !process.running();
        },
        WAIT_MS);
    return found && seen == line;
}

bool holds_lock()
{
    QLocalSocket probe;
    probe.connectToServer(app::_single_instance_name());
    const bool connected = probe.waitForConnected(100);
    probe.abort();
    return connected;
}

// The real application, started and ended `QUITS_PER_CASE` times with SIGTERM. With
// `calls_held` (how many calls the service has taken and never finishes), at least one of
// those ends comes while such a call is in flight.
void quit_repeatedly(const QProcessEnvironment &environment,
                     const std::function<int()> &calls_held = {})
{
    int quits_in_flight = 0;
    for (int round = 0; round < QUITS_PER_CASE; ++round) {
        const int held_before = calls_held ? calls_held() : 0;
        ChildProcess application(TARVELO_APP_PATH);
        application.set_environment(environment);
        application.set_channel_mode(QProcess::ForwardedChannels);
        QVERIFY(application.start());
        // Once it takes signals (it holds the lock then); from before the start-up decision
        // (200 ms later) to well inside its calls.
        QVERIFY(QTest::qWaitFor([] { return holds_lock(); }, WAIT_MS));
        QTest::qWait(round * 600 / (QUITS_PER_CASE - 1));
        // However slowly the application reaches its calls (a sanitised build), the last
        // round waits for one, so that at least one end comes in the middle of a call.
        if (calls_held && quits_in_flight == 0 && round == QUITS_PER_CASE - 1) {
            QVERIFY2(QTest::qWaitFor([&] { return calls_held() > held_before; }, WAIT_MS),
                     "no call of the application reached the service");
        }
        if (calls_held && calls_held() > held_before)
            ++quits_in_flight;
        QElapsedTimer took;
        took.start();
        application.send_signal(SIGTERM);
        QVERIFY(application.wait_for_end(WAIT_MS));
        qInfo("round %d: quit after %lld ms", round, took.elapsed());
        QCOMPARE(application.exit_status(), QProcess::NormalExit);
        QCOMPARE(application.exit_code(), 0);
    }
    if (calls_held)
        QVERIFY2(quits_in_flight > 0, "no quit came while a call was in flight");
}

// Starts the given call's answer and then sends one byte a second, for a minute at most.
void trickle(HttpsTestServer &server, const std::string &method, const std::string &path)
{
    server.route(method, path, [&server](const httplib::Request &, httplib::Response &response) {
        // Not a type the server compresses, which would hold the bytes back.
        response.set_chunked_content_provider(
            "application/octet-stream", [&server](size_t, httplib::DataSink &sink) {
                for (int i = 0; i < 60 && !server.stopping(); ++i) {
                    if (!sink.write(" ", 1))
                        return false;
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
                sink.done();
                return true;
            });
    });
}

// `count` nodes that lead to the test's VLESS port.
Json node_list(int count)
{
    Json nodes = Json::array();
    for (int id = 1; id <= count; ++id)
        nodes.push_back({{"id", id},
                         {"tag", "JP"},
                         {"url", QString("vless://%1@127.0.0.1:%2?encryption=none&type=tcp#n%3")
                                     .arg(VlessServer::USER_ID)
                                     .arg(VLESS_PORT)
                                     .arg(id)
                                     .toStdString()}});
    return nodes;
}

// A stored login whose service is never reached (a plain http address fails before any
// connection, and before the CA file is read), with `count` stored nodes: the start shows them
// and, as its refresh fails, measures them.
QProcessEnvironment offline_start_with_nodes(int count)
{
    SessionManager stored(testenv::home() + "/.vizurozu");
    stored.save_from_login("token-of-the-test", Json{{"vip_timer", "2099-12-31T00:00:00"}});
    stored.save_nodes(node_list(count));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARVELO_BASE_URL", "http://127.0.0.1:9");
    environment.insert("TARVELO_PROBE_URL", "https://127.0.0.1:9/");
    return environment;
}

// The write end of a FIFO, opened once a reader waits for it (opening without blocking fails
// until then) and held without a word, so that the reader goes on to wait for data that never
// comes.
class SilentWriter
{
public:
    explicit SilentWriter(const QString &fifo) : _fifo(QFile::encodeName(fifo)) {}
    ~SilentWriter()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    SilentWriter(const SilentWriter &) = delete;
    SilentWriter &operator=(const SilentWriter &) = delete;

    bool reader_waits()
    {
        if (_fd < 0)
            _fd = ::open(_fifo.constData(), O_WRONLY | O_NONBLOCK);
        return _fd >= 0;
    }

private:
    const QByteArray _fifo;
    int _fd = -1;
};

} // namespace

class TestQuit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ends_while_connected_data();
    void ends_while_connected();
    void quit_with_calls_in_flight_data();
    void quit_with_calls_in_flight();
    void quit_with_a_qr_download_in_flight();
    void quit_while_a_payment_is_checked();
    void quit_with_a_call_that_cannot_be_stopped();
    void ends_during_a_probe_round_data();
    void ends_during_a_probe_round();
    void quit_with_a_round_that_cannot_go_on_data();
    void quit_with_a_round_that_cannot_go_on();
};

void TestQuit::initTestCase()
{
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
}

void TestQuit::ends_while_connected_data()
{
    QTest::addColumn<int>("signal"); // 0: the session manager ends the session
    QTest::addColumn<bool>("orderly");
    QTest::addColumn<QByteArray>("reached"); // the state the end comes in
    QTest::addColumn<QString>("core");       // "v2ray", or the fake core's behaviour

    QTest::newRow("SIGTERM") << int(SIGTERM) << true << QByteArray("CONNECTED") << "v2ray";
    QTest::newRow("SIGINT") << int(SIGINT) << true << QByteArray("CONNECTED") << "v2ray";
    QTest::newRow("SIGHUP") << int(SIGHUP) << true << QByteArray("CONNECTED") << "v2ray";
    QTest::newRow("session end") << 0 << true << QByteArray("CONNECTED") << "v2ray";
    QTest::newRow("SIGKILL") << int(SIGKILL) << false << QByteArray("CONNECTED") << "v2ray";
    // A core that ignores the death signal (SIGTERM) outlives the application: the guard
    // stops it.
    QTest::newRow("SIGKILL, the core outlives the application")
        << int(SIGKILL) << false << QByteArray("CONNECTED") << "listen-stubborn";
    // The connect worker waits for a core that never listens.
    QTest::newRow("SIGTERM while connecting")
        << int(SIGTERM) << true << QByteArray("CONNECTING") << "never";
}

void TestQuit::ends_while_connected()
{
    QFETCH(int, signal);
    QFETCH(bool, orderly);
    QFETCH(QByteArray, reached);
    QFETCH(QString, core);
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    // A new user each time: a session of an earlier case means nothing to this service.
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    VlessServer vless(VlessServer::Transport::TcpNone, VLESS_PORT);
    QString error;
    QVERIFY2(vless.start(&error), qPrintable(error));
    LocalAccountService service({"--vless-port", QString::number(VLESS_PORT), "--vless-uuid",
                                 QString::fromLatin1(VlessServer::USER_ID)});
    QVERIFY(service.start());
    if (core == "v2ray")
        engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    else
        engine_test::install_user_xray(
            QString("#!/bin/sh\nexec '%1' %2 \"$@\"\n").arg(FAKE_CORE_PATH, core));
    // The user's own proxy: a PAC file, which every end must give back.
    engine_test::gsettings_set("org.gnome.system.proxy", "mode", "auto");
    engine_test::gsettings_set("org.gnome.system.proxy", "autoconfig-url",
                               "http://wpad.corp/proxy.pac");
    const QString before = engine_test::gnome_proxy_settings();

    ChildProcess application(APP_DRIVER_PATH);
    application.set_channel_mode(QProcess::ForwardedErrorChannel);
    application.start();
    QVERIFY2(wait_for_line(application, reached), "the application did not get that far");
    QTRY_VERIFY(!core_processes().isEmpty());
    if (reached == "CONNECTED") {
        QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"),
                 QString("'manual'"));
        QCOMPARE(processes_running(GUARD_PATH), 1);
    }

    if (signal == 0)
        application.write("end-session\n");
    else
        application.send_signal(signal);
    QVERIFY(application.wait_for_end(WAIT_MS));
    if (orderly) {
        QCOMPARE(application.exit_status(), QProcess::NormalExit);
        QCOMPARE(application.exit_code(), 0);
        // Given back on the way out, not by the guard afterwards.
        QCOMPARE(engine_test::gnome_proxy_settings(), before);
    }
    QTRY_COMPARE_WITH_TIMEOUT(engine_test::gnome_proxy_settings(), before, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(core_processes().isEmpty(), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(processes_running(GUARD_PATH), 0, WAIT_MS);
}

void TestQuit::quit_with_calls_in_flight_data()
{
    QTest::addColumn<QString>("service");

    QTest::newRow("refused") << "refused";
    QTest::newRow("silent") << "silent";
    QTest::newRow("trickling") << "trickling";
    QTest::newRow("start-up calls") << "working";
}

void TestQuit::quit_with_calls_in_flight()
{
    QFETCH(QString, service);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    TestCertificates certificates;
    environment.insert("TARVELO_CA_FILE", certificates.ca_file());

    if (service == "refused") {
        environment.insert("TARVELO_BASE_URL", "https://127.0.0.1:9");
        quit_repeatedly(environment);
    } else if (service == "silent") {
        // Takes connections and never says a word, not even the TLS handshake.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&silent, &QTcpServer::newConnection, &silent, [&silent, &accepted] {
            // Kept open, and never answered, until the case ends.
            while (silent.nextPendingConnection())
                ++accepted;
        });
        environment.insert("TARVELO_BASE_URL",
                           QString("https://127.0.0.1:%1").arg(silent.serverPort()));
        quit_repeatedly(environment, [&accepted] { return accepted; });
    } else if (service == "trickling") {
        HttpsTestServer trickling(certificates.server_cert_file(), certificates.server_key_file());
        const std::vector<std::pair<std::string, std::string>> trickled = {{"POST", "/users/guest"},
                                                                           {"GET", "/product/"}};
        for (const auto &[method, path] : trickled)
            trickle(trickling, method, path);
        // Any other call is answered 404 at once.
        const auto held = [&trickling, &trickled] {
            const std::vector<RecordedRequest> requests = trickling.requests();
            return int(std::count_if(
                requests.begin(), requests.end(), [&trickled](const RecordedRequest &request) {
                    return std::find(trickled.begin(), trickled.end(),
                                     std::pair(request.method, request.target)) != trickled.end();
                }));
        };
        environment.insert("TARVELO_BASE_URL", trickling.base_url());
        quit_repeatedly(environment, held);
    } else {
        // A new user's start: the guest account, the user, the plans, the node list.
        LocalAccountService working;
        QVERIFY(working.start());
        quit_repeatedly(QProcessEnvironment::systemEnvironment());
    }
}

// A QR payment dialog's download is stopped and waited for like the service calls: the
// application ends in order, not by giving up on a thread.
void TestQuit::quit_with_a_qr_download_in_flight()
{
    TestCertificates certificates;
    HttpsTestServer qr_service(certificates.server_cert_file(), certificates.server_key_file());
    AnswerGate gate(qr_service);
    qr_service.route("GET", "/v1/create-qr-code/", gate.hold(200, "not reached", "image/png"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARVELO_QR_SERVICE_URL", qr_service.base_url());
    environment.insert("TARVELO_CA_FILE", certificates.ca_file());
    // No account service: the driver never gets a node list to connect with.
    environment.insert("TARVELO_BASE_URL", "https://127.0.0.1:9");

    ChildProcess application(APP_DRIVER_PATH);
    application.set_environment(environment);
    QVERIFY(application.start());
    QVERIFY(QTest::qWaitFor([] { return holds_lock(); }, WAIT_MS));
    application.write("qr\n");
    QVERIFY(QTest::qWaitFor([&] { return !qr_service.requests().empty(); }, WAIT_MS));
    application.send_signal(SIGTERM);
    QVERIFY(application.wait_for_end_serving_events(WAIT_MS));
    gate.open();
    QCOMPARE(application.exit_status(), QProcess::NormalExit);
    QCOMPARE(application.exit_code(), 0);
    QVERIFY2(!application.errors().contains("did not end in time"), application.errors());
}

// The waiting dialog's check of an order is stopped like any service call: the application
// ends in order while the service holds the query.
void TestQuit::quit_while_a_payment_is_checked()
{
    TestCertificates certificates;
    HttpsTestServer service(certificates.server_cert_file(), certificates.server_key_file());
    AnswerGate gate(service);
    service.route("GET", "/pays/query", gate.hold(200, R"({"code":402,"msg":"订单未支付"})"));
    const auto queries = [&service] {
        const std::vector<RecordedRequest> requests = service.requests();
        return std::count_if(requests.begin(), requests.end(), [](const RecordedRequest &request) {
            return request.target.rfind("/pays/query", 0) == 0;
        });
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARVELO_BASE_URL", service.base_url());
    environment.insert("TARVELO_CA_FILE", certificates.ca_file());

    ChildProcess application(APP_DRIVER_PATH);
    application.set_environment(environment);
    QVERIFY(application.start());
    QVERIFY(QTest::qWaitFor([] { return holds_lock(); }, WAIT_MS));
    application.write("pay T-QUIT\n");
    QVERIFY(QTest::qWaitFor([&] { return queries() > 0; }, WAIT_MS));
    application.send_signal(SIGTERM);
    QVERIFY(application.wait_for_end_serving_events(WAIT_MS));
    gate.open();
    QCOMPARE(application.exit_status(), QProcess::NormalExit);
    QCOMPARE(application.exit_code(), 0);
    QVERIFY2(!application.errors().contains("did not end in time"), application.errors());
    // One check at a time, held to the end: nothing more was asked.
    QCOMPARE(queries(), 1);
}

// A call held where no abort reaches it (here: reading a CA file that is a pipe nobody writes
// to) must not hold the quit: the process ends without tearing Qt down under it.
void TestQuit::quit_with_a_call_that_cannot_be_stopped()
{
    QTemporaryDir folder;
    const QString pipe = folder.filePath("ca.pem");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARVELO_CA_FILE", pipe);
    environment.insert("TARVELO_BASE_URL", "https://127.0.0.1:9");

    ChildProcess application(TARVELO_APP_PATH);
    application.set_environment(environment);
    QVERIFY(application.start());
    QVERIFY(QTest::qWaitFor([] { return holds_lock(); }, WAIT_MS));
    // Past the start-up decision: the guest login is waiting for the CA file by now.
    QTest::qWait(1000);
    QElapsedTimer took;
    took.start();
    application.send_signal(SIGTERM);
    QVERIFY(application.wait_for_end(WAIT_MS));
    qInfo("quit after %lld ms", took.elapsed());
    QCOMPARE(application.exit_status(), QProcess::NormalExit);
    QCOMPARE(application.exit_code(), 0);
    QVERIFY2(application.errors().contains("did not end in time; ending now"),
             application.errors());
}

void TestQuit::ends_during_a_probe_round_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("core"); // "v2ray", "hung" or "untied"
    QTest::newRow("SIGTERM") << int(SIGTERM) << "v2ray";
    // The probe core dies with the application, like the tunnel's.
    QTest::newRow("SIGKILL") << int(SIGKILL) << "v2ray";
    // It ignores SIGTERM (and never listens): its death signal is SIGKILL.
    QTest::newRow("SIGKILL, a hung probe core") << int(SIGKILL) << "hung";
    // Without the death signal, as a launcher that forks or a core with file capabilities
    // would be: the guard knows the probe core and stops it.
    QTest::newRow("SIGKILL, a probe core without the death signal") << int(SIGKILL) << "untied";
}

void TestQuit::ends_during_a_probe_round()
{
    QFETCH(int, signal);
    QFETCH(QString, core);
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    VlessServer vless(VlessServer::Transport::TcpNone, VLESS_PORT);
    QString error;
    QVERIFY2(vless.start(&error), qPrintable(error));
    LocalAccountService service({"--vless-port", QString::number(VLESS_PORT), "--vless-uuid",
                                 QString::fromLatin1(VlessServer::USER_ID)});
    QVERIFY(service.start());
    if (core == "v2ray") {
        engine_test::install_user_xray_from(XRAY_SHIM_PATH);
    } else if (core == "hung") {
        engine_test::install_user_xray(
            QString("#!/bin/sh\nexec '%1' probe-stubborn \"$@\"\n").arg(FAKE_CORE_PATH));
    } else {
        TARVELO_REQUIRE(!QStandardPaths::findExecutable("setpriv").isEmpty(),
                        "setpriv (util-linux)");
        engine_test::install_user_xray(
            QString("#!/bin/sh\nexec setpriv --pdeathsig clear '%1' \"$@\"\n").arg(XRAY_SHIM_PATH));
    }
    // Every measurement waits on a server that never answers: the round runs for seconds.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARVELO_PROBE_URL",
                       QString("https://127.0.0.1:%1/").arg(silent.serverPort()));

    // A new user's start: the guest account, then the node list, which starts a round.
    ChildProcess application(TARVELO_APP_PATH);
    application.set_environment(environment);
    application.set_channel_mode(QProcess::ForwardedChannels);
    QVERIFY(application.start());
    QVERIFY2(QTest::qWaitFor([] { return !probe_core_processes().isEmpty(); }, WAIT_MS),
             "no round started");
    // Recorded once it listens, the guard told first.
    if (core == "untied")
        QVERIFY2(
            QTest::qWaitFor([] { return QFile::exists(ProbeCoreRecord::default_path()); }, WAIT_MS),
            "the probe core was not recorded");
    QElapsedTimer took;
    took.start();
    application.send_signal(signal);
    QVERIFY(application.wait_for_end(WAIT_MS));
    qInfo("ended %lld ms after the signal", took.elapsed());
    if (signal == SIGTERM) {
        QCOMPARE(application.exit_status(), QProcess::NormalExit);
        QCOMPARE(application.exit_code(), 0);
        // Stopped on the way out, not left to die on its own.
        QVERIFY(probe_core_processes().isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(probe_core_processes().isEmpty(), WAIT_MS);
    QVERIFY(core_processes().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(processes_running(GUARD_PATH), 0, WAIT_MS);
}

void TestQuit::quit_with_a_round_that_cannot_go_on_data()
{
    QTest::addColumn<QString>("fault");
    // The round waits for it without end, where no abort reaches.
    QTest::newRow("a CA file that is a FIFO") << "fifo";
    // The same for an update of the geo data, the one reader of the CA file there: it comes
    // half a minute after the start.
    QTest::newRow("a geo update reading a CA file that is a FIFO") << "geo fifo";
    // Every start fails at once; halving the 500 nodes of "刷新" down to single ones took about
    // 1,000 starts, each with a configuration synced to the disk.
    QTest::newRow("a core that is not a program") << "not a program";
}

// A round under way, however stuck, is waited for only within the end's shared deadline.
void TestQuit::quit_with_a_round_that_cannot_go_on()
{
    QFETCH(QString, fault);
    QDir(testenv::home() + "/.vizurozu").removeRecursively();
    QTemporaryDir folder;
    const QString pipe = folder.filePath("ca.pem");
    SilentWriter writer(pipe);
    std::unique_ptr<LocalAccountService> service;
    std::unique_ptr<ChildProcess> application;
    if (fault.endsWith("fifo")) {
        // Nothing but the round (or the update) reads the CA file: no call reaches the point of
        // a connection. Without nodes there is no round.
        const bool geo = fault == "geo fifo";
        QProcessEnvironment environment = offline_start_with_nodes(geo ? 0 : 2);
        if (geo)
            environment.insert("TARVELO_GEO_URL", "https://127.0.0.1:9/");
        engine_test::install_user_xray_from(XRAY_SHIM_PATH);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        environment.insert("TARVELO_CA_FILE", pipe);
        application = std::make_unique<ChildProcess>(TARVELO_APP_PATH);
        application->set_environment(environment);
        QVERIFY(application->start());
        QVERIFY2(QTest::qWaitFor([&writer] { return writer.reader_waits(); },
                                 geo ? GeoUpdater::FIRST_CHECK_MS + WAIT_MS : WAIT_MS),
                 "nothing is reading the CA file");
    } else {
        engine_test::install_user_xray("this is not a program\n");
        QFile list(folder.filePath("nodes.json"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(QByteArray::fromStdString(node_list(ProbePacing::REFRESH_NODES).dump()));
        list.close();
        service = std::make_unique<LocalAccountService>(QStringList{"--nodes", list.fileName()});
        QVERIFY(service->start());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The round's first line says how many nodes it measures.
        environment.insert("QT_LOGGING_RULES", "VpnManager.info=true");
        // The driver, which also connects once the list is in (in vain, with that core).
        application = std::make_unique<ChildProcess>(APP_DRIVER_PATH);
        application->set_environment(environment);
        QVERIFY(application->start());
        // Pressed before the new guest's list has come: its first round covers 500 nodes.
        application->write("refresh\n");
        QVERIFY2(
            QTest::qWaitFor([&] { return application->errors().contains("Node probe: 500 nodes"); },
                            WAIT_MS),
            application->errors().constData());
    }
    QElapsedTimer took;
    took.start();
    application->send_signal(SIGTERM);
    QVERIFY(application->wait_for_end(WAIT_MS));
    const qint64 quit_ms = took.elapsed();
    qInfo("quit after %lld ms (the deadline: %d ms)", quit_ms, app::QUIT_WAIT_MS);
    QCOMPARE(application->exit_status(), QProcess::NormalExit);
    QCOMPARE(application->exit_code(), 0);
    const QByteArray errors = application->errors();
    if (fault.endsWith("fifo")) {
        // Given up on at the deadline.
        QVERIFY2(errors.contains("did not end in time; ending now"), errors.constData());
    } else {
        QVERIFY2(!errors.contains("did not end in time"), errors.constData());
        QVERIFY2(quit_ms < app::QUIT_WAIT_MS, qPrintable(QString::number(quit_ms)));
    }
    QVERIFY(probe_core_processes().isEmpty());
}

TARVELO_TEST_GUILESS_MAIN(TestQuit)
#include "test_quit.moc"
