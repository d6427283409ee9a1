// The one line a Qt 5 (Windows 7) build prints at start, read from the real application.
#include "TestPaths.h"
#include "support/ChildProcess.h"

#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

class TestStartNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modeLineMatchesTheQtVersion();
};

namespace {

const QString LOCK_NAME = QStringLiteral("Tarvelo_Desktop_SingleInstance_Lock");

// True once the application holds its single-instance lock, which it takes after the mode line.
bool lock_taken(const QString &folder)
{
    QLocalSocket socket;
    socket.connectToServer(folder + QLatin1Char('/') + LOCK_NAME);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

} // namespace

void TestStartNotice::modeLineMatchesTheQtVersion()
{
    // A runtime folder of its own keeps the lock apart from any running instance.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The inherited environment already points HOME at the test's temporary home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Nothing answers here: the start-up login fails quietly.
    env.insert(QStringLiteral("TARVELO_BASE_URL"), QStringLiteral("https://127.0.0.1:9"));

    ChildProcess app(QStringLiteral(TARVELO_APP_PATH));
    app.set_environment(env);
    QVERIFY(app.start());
    bool ready = false;
    for (int attempt = 0; attempt < 100 && !ready && app.running(); ++attempt) {
        ready = lock_taken(tmp.path());
        if (!ready)
            QTest::qWait(100);
    }
    app.kill();
    QVERIFY2(ready, "the application started and took its lock");

    const QString output = QString::fromUtf8(app.output());
#if QT_VERSION_MAJOR < 6
    QCOMPARE(output, QStringLiteral("Tarvelo: running in Windows 7 (Qt 5) mode\n"));
#else
    QCOMPARE(output, QString());
#endif
}

QTEST_GUILESS_MAIN(TestStartNotice)
#include "test_start_notice.moc"
