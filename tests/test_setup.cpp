// The machine's set-up (scripts/setup) when another package manager holds apt's lock, as
// unattended upgrades do on a fresh machine: it waits, saying so, and gives up only after its
// limit, with a message that says why. apt-get, dpkg-query and sudo are stand-ins on PATH that
// play the package manager; nothing is installed and no lock of the machine's is touched.
#include "TestPaths.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Says every package is installed but $FAKE_MISSING.
constexpr char DPKG_QUERY[] = R"sh(#!/bin/sh
for arg in "$@"; do
    case "$arg" in -*) continue ;; esac
    [ "$arg" = "$FAKE_MISSING" ] || echo "$arg install ok installed"
done
)sh";

// Fails $FAKE_LOCKED times per command (update, install) as apt-get does while another
// program holds the lock, then succeeds, or fails with another error when $FAKE_ERROR is set.
// Every call is logged with the front end it was given.
constexpr char APT_GET[] = R"sh(#!/bin/sh
echo "$1 DEBIAN_FRONTEND=$DEBIAN_FRONTEND" >>"$FAKE_LOG"
count_file="$FAKE_STATE/$1"
count=$(cat "$count_file" 2>/dev/null || echo 0)
echo $((count + 1)) >"$count_file"
if [ -n "$FAKE_ERROR" ]; then
    echo "E: $FAKE_ERROR" >&2
    exit 100
fi
if [ "$count" -lt "$FAKE_LOCKED" ]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    exit 100
fi
echo "Setting up $FAKE_MISSING ..."
)sh";

constexpr char SUDO[] = "#!/bin/sh\nexec \"$@\"\n";

bool write_program(const QString &path, const char *text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
}

} // namespace

class TestSetup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void waits_for_the_package_manager_data();
    void waits_for_the_package_manager();
};

void TestSetup::waits_for_the_package_manager_data()
{
    QTest::addColumn<int>("locked");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("wait_seconds");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("installs");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("not_said");
    const QString waiting = QStringLiteral("holds apt's lock (held by process 4242 "
                                           "(unattended-upgr)); waiting for it, at most ");
    QTest::newRow("lock free") << 0 << QString() << 300 << true << 1 << QStringList()
                               << QStringList{"waiting", "gave up"};
    QTest::newRow("busy for a while, then free")
        << 3 << QString() << 300 << true << 4 << QStringList{waiting + "5 min"}
        << QStringList{"gave up"};
    QTest::newRow("busy beyond the limit")
        << 1000000 << QString() << 1 << false << -1
        << QStringList{waiting + "1 s", "setup: gave up after 1 s: another package manager "
                                        "still holds apt's lock (held by process 4242 "
                                        "(unattended-upgr)). Let it finish"}
        << QStringList();
    QTest::newRow("another error: no waiting")
        << 0 << QStringLiteral("Unable to locate package xdotool") << 300 << false << 1
        << QStringList{"E: Unable to locate package xdotool"} << QStringList{"waiting", "gave up"};
}

void TestSetup::waits_for_the_package_manager()
{
    QFETCH(int, locked);
    QFETCH(QString, error);
    QFETCH(int, wait_seconds);
    QFETCH(bool, succeeds);
    QFETCH(int, installs);
    QFETCH(QStringList, said);
    QFETCH(QStringList, not_said);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString bin = work.filePath(QStringLiteral("bin"));
    const QString state = work.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(state));
    QVERIFY(write_program(bin + QStringLiteral("/dpkg-query"), DPKG_QUERY));
    QVERIFY(write_program(bin + QStringLiteral("/apt-get"), APT_GET));
    QVERIFY(write_program(bin + QStringLiteral("/sudo"), SUDO));
    const QString log = work.filePath(QStringLiteral("apt-get.log"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    env.insert(QStringLiteral("FAKE_MISSING"), QStringLiteral("xdotool"));
    env.insert(QStringLiteral("FAKE_LOCKED"), QString::number(locked));
    env.insert(QStringLiteral("FAKE_ERROR"), error);
    env.insert(QStringLiteral("FAKE_LOG"), log);
    env.insert(QStringLiteral("FAKE_STATE"), state);
    env.insert(QStringLiteral("TARVELO_APT_LOCK_WAIT"), QString::number(wait_seconds));
    env.insert(QStringLiteral("TARVELO_APT_LOCK_POLL"), QStringLiteral("0.05"));
    ChildProcess setup(QStringLiteral(SETUP_SCRIPT_PATH));
    setup.set_environment(env);
    QVERIFY(setup.run());

    const QString errors = QString::fromUtf8(setup.errors());
    QCOMPARE(setup.exit_code() == 0, succeeds);
    for (const QString &text : said)
        QVERIFY2(errors.contains(text), qPrintable(errors));
    for (const QString &text : not_said)
        QVERIFY2(!errors.contains(text), qPrintable(errors));
    // The waiting is said once, not at every try.
    QVERIFY2(errors.count(QStringLiteral("waiting for it")) <= 1, qPrintable(errors));
    if (succeeds)
        QVERIFY(setup.output().contains("setup: installing xdotool"));

    QFile calls(log);
    QVERIFY(calls.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
    const QStringList install_calls = lines.filter(QRegularExpression(QStringLiteral("^install ")));
    // Whether the package lists are refreshed first depends on the machine's; either call
    // waits the same way.
    if (installs >= 0)
        QCOMPARE(install_calls.size(), installs);
    else
        QVERIFY2(lines.size() > 1, "tried again before giving up");
    // The package manager is never asked questions.
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QStringLiteral("DEBIAN_FRONTEND=noninteractive")), qPrintable(line));
}

QTEST_MAIN(TestSetup)
#include "test_setup.moc"
