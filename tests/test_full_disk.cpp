// A full disk, met by the client as a user meets it: its home folder on a small disk of the
// test's own (a tmpfs in a private mount namespace), filled to the last byte. The real
// application (the driver, which connects by itself) runs against the local account service
// over verified TLS and through the real tunnel core: a start with a stored session on the full
// disk leaves every kept file as it was, reports the failed connection as one, and the next
// start with room opens the same account. In process, a new login that cannot be kept is used
// for the run and told once.
#include "TestPaths.h"
#include "session/NodeStore.h"
#include "session/SessionManager.h"
#include "support/ChildProcess.h"
#include "support/DialogScript.h"
#include "support/EngineTestUtils.h"
#include "support/EventWait.h"
#include "support/LocalAccountService.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/SlotCall.h"
#include "support/SmallDisk.h"
#include "support/VlessServer.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/guard/CoreRecord.h"
#include "ui/pages/LoginPage.h"
#include "ui/pages/SettingsPage.h"
#include "ui/window/MainWindow.h"

#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr int WAIT_MS = 60000;
constexpr quint16 VLESS_PORT = 20449;
const QString KEPT_FOLDER = QStringLiteral(".vizurozu");
// What a start with a stored session writes, and what its connection writes.
const QStringList KEPT_FILES = {QStringLiteral("session.json"), QStringLiteral("nodes.json"),
                                QStringLiteral("selected_node.json"), QStringLiteral("device_id"),
                                QStringLiteral("xray/xray_config.json")};
const QString NOTICE =
    QStringLiteral("登录信息无法保存到本机，磁盘可能已满。本次仍可正常使用；请释放磁盘空间，"
                   "否则下次启动将无法恢复此账号。");

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every file under `folder` with its bytes, by its path inside the folder; the core's logs and
// the core itself are not the client's to keep.
QMap<QString, QByteArray> files_under(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir base(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = base.relativeFilePath(path);
        if (!name.endsWith(QLatin1String(".log")) && name != QLatin1String("bin/xray"))
            files.insert(name, read_all(path));
    }
    return files;
}

QString token_in(const QByteArray &session_text)
{
    const std::optional<UserSession> session = UserSession::from_file_text(session_text);
    return session ? session->token : QString();
}

int guest_logins(LocalAccountService &service)
{
    return int(service.errors().count("POST /users/guest 200"));
}

// The line of the driver's that says how its connection went: "CONNECTED" or "ERROR".
QByteArray connection_outcome(ChildProcess &driver)
{
    QByteArray outcome;
    const bool ended = QTest::qWaitFor(
        [&] {
            while (driver.can_read_line()) {
                const QByteArray line = driver.read_line().trimmed();
                if (line == "CONNECTED" || line == "ERROR")
                    outcome = line;
            }
            return !outcome.isEmpty() || !driver.running();
        },
        WAIT_MS);
    return ended ? outcome : QByteArray("no outcome in time");
}

QString session_token(const SessionManager &manager)
{
    const UserSession *session = manager.session();
    return session ? session->token : QString();
}

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void a_full_disk_keeps_every_file_and_the_login();
    void a_new_login_that_cannot_be_kept_is_told_once_data();
    void a_new_login_that_cannot_be_kept_is_told_once();

private:
    QString home() const { return testenv::small_disk() + QStringLiteral("/home"); }
    QString kept_folder() const { return home() + QLatin1Char('/') + KEPT_FOLDER; }
    QString filler() const { return testenv::small_disk() + QStringLiteral("/filler"); }
    // One run of the driver with the home folder on the small disk: how its connection went.
    // It ends with SIGTERM, in order.
    QByteArray run_driver();
};

void TestFullDisk::initTestCase()
{
    TARVELO_REQUIRE(!testenv::small_disk().isEmpty(), "a private mount namespace (unshare -rm)");
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
}

void TestFullDisk::init()
{
    QFile::remove(filler());
    QDir(home()).removeRecursively();
    QVERIFY(QDir().mkpath(home()));
}

QByteArray TestFullDisk::run_driver()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The settings stay with the test's private dconf, which reads them from its own folder.
    environment.insert(QStringLiteral("HOME"), home());
    ChildProcess driver(APP_DRIVER_PATH);
    driver.set_environment(environment);
    driver.set_channel_mode(QProcess::ForwardedErrorChannel);
    if (!driver.start())
        return "not started";
    const QByteArray outcome = connection_outcome(driver);
    driver.send_signal(SIGTERM);
    if (!driver.wait_for_end(WAIT_MS))
        return "did not end";
    if (driver.exit_status() != QProcess::NormalExit || driver.exit_code() != 0)
        return "ended with " + QByteArray::number(driver.exit_code());
    return outcome;
}

void TestFullDisk::a_full_disk_keeps_every_file_and_the_login()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    VlessServer vless(VlessServer::Transport::TcpNone, VLESS_PORT);
    QString error;
    QVERIFY2(vless.start(&error), qPrintable(error));
    LocalAccountService service({"--vless-port", QString::number(VLESS_PORT), "--vless-uuid",
                                 QString::fromLatin1(VlessServer::USER_ID)});
    QVERIFY(service.start());
    QVERIFY(QDir().mkpath(kept_folder() + QStringLiteral("/bin")));
    QVERIFY(QFile::link(XRAY_SHIM_PATH, kept_folder() + QStringLiteral("/bin/xray")));

    // A new user's first day: a guest account, its nodes, a connection.
    QCOMPARE(run_driver(), QByteArray("CONNECTED"));
    const QMap<QString, QByteArray> kept = files_under(kept_folder());
    for (const QString &name : KEPT_FILES)
        QVERIFY2(!kept.value(name).isEmpty(), qPrintable(name + " was not written"));
    const QString token = token_in(kept.value(QStringLiteral("session.json")));
    QVERIFY(!token.isEmpty());
    QCOMPARE(guest_logins(service), 1);

    // The next start finds the disk full: the user refresh, the node list, the selection and
    // the connection all try to write.
    QVERIFY(testenv::fill_disk(filler()));
    QCOMPARE(run_driver(), QByteArray("ERROR"));
    // Nothing was emptied or cut short, and no half-written file was left beside them; the
    // core never started, so it was never recorded.
    QCOMPARE(files_under(kept_folder()), kept);
    QVERIFY(
        !QFile::exists(kept_folder() + QLatin1Char('/') + QLatin1String(CoreRecord::FILE_NAME)));
    QCOMPARE(guest_logins(service), 1);

    // With room again the same account comes back, and everything is written whole.
    QVERIFY(QFile::remove(filler()));
    QCOMPARE(run_driver(), QByteArray("CONNECTED"));
    QCOMPARE(guest_logins(service), 1);
    const QMap<QString, QByteArray> rewritten = files_under(kept_folder());
    QCOMPARE(token_in(rewritten.value(QStringLiteral("session.json"))), token);
    QCOMPARE(QStringList(rewritten.keys()), QStringList(kept.keys()));
    for (const QString &name : {QStringLiteral("nodes.json"), QStringLiteral("selected_node.json"),
                                QStringLiteral("xray/xray_config.json")})
        QVERIFY2(!Json::parse(rewritten.value(name).toStdString(), nullptr, false).is_discarded(),
                 qPrintable(name + " is not whole"));
}

void TestFullDisk::a_new_login_that_cannot_be_kept_is_told_once_data()
{
    QTest::addColumn<bool>("by_email"); // else a guest account at the first start
    QTest::newRow("a guest at the first start") << false;
    QTest::newRow("an e-mail login over a kept one") << true;
}

void TestFullDisk::a_new_login_that_cannot_be_kept_is_told_once()
{
    QFETCH(bool, by_email);
    LocalAccountService service({QStringLiteral("--code-interval"), QStringLiteral("0")});
    QVERIFY(service.start());
    QByteArray kept_session;
    if (by_email) {
        SessionManager earlier(kept_folder());
        QVERIFY(earlier.save_from_login(service.guest(earlier.device_id()), Json::object()));
        QVERIFY(earlier.save_nodes(Json::array({{{"id", 1}, {"url", "vless://a@h:1"}}})));
        kept_session = read_all(earlier.session_file_path());
    }
    const QMap<QString, QByteArray> kept = files_under(kept_folder());
    QVERIFY(testenv::fill_disk(filler()));

    // Every dialog is read and closed: the notice, and a new account's welcome.
    int notices = 0;
    DialogScript script;
    for (int step = 0; step < 4; ++step) {
        script.then([&notices](QWidget *modal) {
            for (const QLabel *label : modal->findChildren<QLabel *>())
                notices += label->text() == NOTICE ? 1 : 0;
            qobject_cast<QDialog *>(modal)->accept();
        });
    }
    const QString email = QStringLiteral("full-disk@example.test");
    if (by_email)
        QVERIFY(!service.bound_guest(QStringLiteral("Desktop_00000000FD01"), email).isEmpty());
    SessionManager sessions(kept_folder());
    const QString old_token = session_token(sessions);
    VpnManager vpn;
    MainWindow window(&sessions, &vpn);
    window.show();
    testenv::wait_until(
        [&] { return window.root_stack()->currentIndex() == MainWindow::ROOT_MAIN; });
    if (by_email) {
        testenv::wait_until([&] { return window.workers().is_idle(); });
        testenv::call_slot(&window, "_switch_tab", Q_ARG(int, 2));
        Q_EMIT window.settings_page()->switch_account();
        LoginPage *page = window.login_page();
        page->findChild<QLineEdit *>(QStringLiteral("emailInput"))->setText(email);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("sendCodeButton")),
                          Qt::LeftButton);
        const QString bind_code = service.take_code(email);
        QString code;
        testenv::wait_until([&] { return (code = service.take_code(email)) != bind_code; });
        page->findChild<QLineEdit *>(QStringLiteral("codeInput"))->setText(code);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("loginButton")),
                          Qt::LeftButton);
        testenv::wait_until([&] {
            return window.root_stack()->currentIndex() == MainWindow::ROOT_MAIN &&
                   session_token(sessions) != old_token;
        });
    }
    // The new login serves this run: its list arrives, and the user is told.
    testenv::wait_until([&] { return !window.nodes().empty() && notices > 0; });
    testenv::wait_until([&] { return window.workers().is_idle(); });
    const QString token = session_token(sessions);
    QVERIFY(!token.isEmpty() && token != old_token);
    QVERIFY(!sessions.login_is_kept());
    // The disk holds what it held: the earlier login and what was kept for it, or nothing.
    QCOMPARE(files_under(kept_folder()), kept);
    if (by_email)
        QCOMPARE(read_all(sessions.session_file_path()), kept_session);

    // Later writes that fail say nothing more.
    QMetaObject::invokeMethod(&window, "_auto_refresh_user");
    testenv::wait_until([&] { return window.workers().is_idle(); });
    QCOMPARE(files_under(kept_folder()), kept);

    // Once there is room, the next write of the session keeps the login after all.
    QVERIFY(QFile::remove(filler()));
    QMetaObject::invokeMethod(&window, "_auto_refresh_user");
    testenv::wait_until([&] { return window.workers().is_idle(); });
    QVERIFY(sessions.login_is_kept());
    QCOMPARE(token_in(read_all(sessions.session_file_path())), token);
    QCOMPARE(notices, 1);
    QVERIFY(script.unexpected().isEmpty());
}

TARVELO_TEST_MAIN(TestFullDisk)
#include "test_full_disk.moc"
