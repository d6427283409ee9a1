// Single instance, tested with the real application on a virtual X display.
#include "TestPaths.h"
#include "support/ChildProcess.h"
#include "support/TestEnv.h"
#include "support/VirtualDisplay.h"
#include "ui/app/AppShell.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

class TestInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void secondStartShowsNoticeAndExitsZero();
    void manyLaterStartsAllSeeTheRunningInstance();
    void startsAtTheSameMomentLetOneRun();
    void keyStaysInTheUsersOwnFolderWithoutARuntimeFolder();

private:
    QProcessEnvironment appEnvironment() const;
    QString waitForWindow(qint64 pid) const;

    VirtualDisplay _display;
};

void TestInstance::initTestCase()
{
    QVERIFY(_display.start());
}

QProcessEnvironment TestInstance::appEnvironment() const
{
    QProcessEnvironment env = _display.environment();
    // Nothing answers here: the start-up login fails quietly and the window stays usable.
    env.insert(QStringLiteral("TARVELO_BASE_URL"), QStringLiteral("https://127.0.0.1:9"));
    return env;
}

QString TestInstance::waitForWindow(qint64 pid) const
{
    QString id;
    for (int attempt = 0; attempt < 100 && id.isEmpty(); ++attempt) {
        id = _display.xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)})
                 .section('\n', 0, 0);
        if (id.isEmpty())
            QTest::qWait(100);
    }
    return id;
}

void TestInstance::secondStartShowsNoticeAndExitsZero()
{
    ChildProcess first(QStringLiteral(TARVELO_APP_PATH));
    first.set_environment(appEnvironment());
    QVERIFY(first.start());
    const QString firstWindow = waitForWindow(first.pid());
    QVERIFY2(!firstWindow.isEmpty(), "the first instance shows its window");
    const QString geometryBefore = _display.xdotool({"getwindowgeometry", firstWindow});

    ChildProcess second(QStringLiteral(TARVELO_APP_PATH));
    second.set_environment(appEnvironment());
    QVERIFY(second.start());
    const QString notice = waitForWindow(second.pid());
    QVERIFY2(!notice.isEmpty(), "the second instance shows its notice");
    QCOMPARE(_display.xdotool({"getwindowname", notice}), QStringLiteral("塔维洛"));
    // Both windows carry the application's icon, the notice too: the same 256 x 256 pixels.
    QStringList icons;
    for (const QString &window : {firstWindow, notice}) {
        icons << _display.run("xprop", {"-id", window, "-notype", "32c", "_NET_WM_ICON"});
        QVERIFY2(icons.last().startsWith("_NET_WM_ICON = 256, 256, "),
                 qPrintable(icons.last().left(80)));
    }
    QVERIFY2(icons.first() == icons.last(), "the notice's icon is not the main window's");
    QVERIFY(second.running()); // waits for the user

    // Close the notice as a user would: focus it and press Enter.
    _display.xdotool({"windowfocus", "--sync", notice});
    _display.xdotool({"key", "--clearmodifiers", "Return"});
    QVERIFY(second.wait_for_end(20000));
    QCOMPARE(second.exit_status(), QProcess::NormalExit);
    QCOMPARE(second.exit_code(), 0);

    QVERIFY(first.running());
    QCOMPARE(_display.xdotool({"getwindowgeometry", firstWindow}), geometryBefore);
}

// Users start the program again to bring its window back, over days of uptime: no number of
// such starts may wear the lock out and let a second instance run.
void TestInstance::manyLaterStartsAllSeeTheRunningInstance()
{
    ChildProcess first(QStringLiteral(TARVELO_APP_PATH));
    first.set_environment(appEnvironment());
    QVERIFY(first.start());
    QVERIFY2(!waitForWindow(first.pid()).isEmpty(), "the instance shows its window");

    // The very check a later start makes, 500 times; one that failed would take the key.
    for (int start = 1; start <= 500; ++start)
        QVERIFY2(app::_is_already_running(), qPrintable(QString("start %1 missed it").arg(start)));
    QVERIFY(first.running());
}

// Two starts a few milliseconds apart (a double click on the icon): only one takes the key.
void TestInstance::startsAtTheSameMomentLetOneRun()
{
    for (int round = 0; round < 40; ++round) {
        ChildProcess first(QStringLiteral(LOCK_PROBE_PATH));
        ChildProcess second(QStringLiteral(LOCK_PROBE_PATH));
        QVERIFY(first.start() && second.start());
        for (ChildProcess *probe : {&first, &second})
            QVERIFY(probe->wait_for_output([](const QByteArray &out) { return out == "ready\n"; },
                                           20000));
        // As close together as two writes go.
        first.write("go\n");
        second.write("go\n");
        QStringList seen;
        for (ChildProcess *probe : {&first, &second}) {
            QVERIFY(probe->wait_for_output(
                [](const QByteArray &out) { return out.count('\n') == 2; }, 20000));
            seen << QString::fromLatin1(probe->output().split('\n').at(1));
        }
        seen.sort();
        QCOMPARE(seen, (QStringList{"first", "running"}));
    }
}

namespace {

const QString KEY_NAME = QStringLiteral("Tarvelo_Desktop_SingleInstance_Lock");

// One start's single-instance check in `environment`: "first" or "running". The probe keeps
// what it took until it is destroyed.
QString check_of(ChildProcess &probe, const QProcessEnvironment &environment)
{
    probe.set_environment(environment);
    if (!probe.start() ||
        !probe.wait_for_output([](const QByteArray &out) { return out == "ready\n"; }, 20000))
        return QStringLiteral("did not start");
    probe.write("go\n");
    if (!probe.wait_for_output([](const QByteArray &out) { return out.count('\n') == 2; }, 20000))
        return QStringLiteral("did not answer");
    return QString::fromLatin1(probe.output().split('\n').at(1));
}

} // namespace

// Where the runtime folder cannot be used, the key must not go to the shared temporary folder,
// where another user can plant a socket that stops every start.
void TestInstance::keyStaysInTheUsersOwnFolderWithoutARuntimeFolder()
{
    QTemporaryDir shared; // stands for the machine's /tmp
    QVERIFY(shared.isValid());
    // Qt cannot make its fallback runtime folder there: a file has taken the name.
    QFile taken(shared.filePath(QStringLiteral("runtime-") +
                                QString::fromLocal8Bit(getpwuid(getuid())->pw_name)));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    QLocalServer planted;
    QVERIFY(planted.listen(shared.filePath(KEY_NAME)));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), shared.path());
    ChildProcess first(QStringLiteral(LOCK_PROBE_PATH));
    QCOMPARE(check_of(first, environment), QStringLiteral("first"));
    ChildProcess second(QStringLiteral(LOCK_PROBE_PATH));
    QCOMPARE(check_of(second, environment), QStringLiteral("running"));

    // The key is in the per-user folder, which only its owner may enter.
    const QString own = testenv::home() + QStringLiteral("/.vizurozu");
    QVERIFY(QFileInfo(own + QLatin1Char('/') + KEY_NAME).exists());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(own).permissions() & others, QFile::Permissions());
}

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
