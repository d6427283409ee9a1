// Tests that cannot run for want of something the machine lacks: skipped and shown as such by
// ctest, but failed under CI.
#include "TestPaths.h"
#include "api/Json.h"
#include "support/ChildProcess.h"
#include "support/Prerequisite.h"

#include <QtTest>

// Runs a second test program under a controlled environment to see whether a missing prerequisite
// ends as a skip or as a failure, then checks the choice of exit code by itself, and last asks
// ctest how it has that program registered. The skip code ties the three together: the program
// must exit with the number ctest knows, or a skip would be shown as a failure. Each `_data` slot
// supplies the rows for the test of the same name.
class TestPrerequisite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missing_prerequisite_data();
    void missing_prerequisite();
    void exit_code_data();
    void exit_code();
    void ctest_knows_the_skip_code();
};

void TestPrerequisite::missing_prerequisite_data()
{
    QTest::addColumn<QByteArray>("ci");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("no CI") << QByteArray() << TARVELO_SKIP_EXIT_CODE << "SKIP   : ";
    QTest::newRow("CI=false") << QByteArray("false") << TARVELO_SKIP_EXIT_CODE << "SKIP   : ";
    QTest::newRow("CI=true") << QByteArray("true") << 1 << "FAIL!  : ";
}

void TestPrerequisite::missing_prerequisite()
{
    QFETCH(QByteArray, ci);
    QFETCH(int, status);
    QFETCH(QString, line);
    // Without PATH there is no v2ray, and outside its network namespace the program finds the
    // machine's interfaces: either prerequisite is missing, whatever the machine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QString());
    // The copied environment may bring along the CI variable of the machine this test runs on,
    // which would decide the "no CI" row.
    env.remove(QStringLiteral("CI"));
    if (!ci.isEmpty())
        env.insert(QStringLiteral("CI"), QString::fromLatin1(ci));
    ChildProcess program(QStringLiteral(PROGRAM_WITH_PREREQUISITES));
    program.set_environment(env);
    // Merged, so that output() also holds what the program writes to its error channel.
    program.set_channel_mode(QProcess::MergedChannels);
    QVERIFY(program.start());
    QVERIFY(program.wait_for_end());
    const QString output = QString::fromUtf8(program.output());
    QCOMPARE(program.exit_status(), QProcess::NormalExit);
    QVERIFY2(program.exit_code() == status, qPrintable(output));
    // The verdict must stand directly before initTestCase(): the whole program is given up there,
    // before its tests start.
    QVERIFY2(output.contains(line + QStringLiteral("TestTunnel::initTestCase()")),
             qPrintable(output));
}

void TestPrerequisite::exit_code_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("skipped");
    QTest::addColumn<int>("expected");
    QTest::newRow("all ran and passed") << 0 << false << 0;
    QTest::newRow("passed, one skipped") << 0 << true << 77;
    QTest::newRow("a failure beats a skip") << 2 << true << 2;
    // A result of 77 without a skip has to move to another non-zero code, here 78, or ctest would
    // take the failures for a skip.
    QTest::newRow("failures that look like the skip code") << 77 << false << 78;
}

void TestPrerequisite::exit_code()
{
    QFETCH(int, result);
    QFETCH(bool, skipped);
    QFETCH(int, expected);
    QCOMPARE(prerequisite::exit_code(result, skipped, 77), expected);
}

void TestPrerequisite::ctest_knows_the_skip_code()
{
    ChildProcess ctest(QStringLiteral("ctest"),
                       {QStringLiteral("--test-dir"), QStringLiteral(TARVELO_TEST_BINARY_DIR),
                        QStringLiteral("--show-only=json-v1")});
    QVERIFY(ctest.start());
    QVERIFY(ctest.wait_for_end());
    // With exceptions turned off, unreadable output gives a discarded value, which fails the
    // is_object() check below.
    const Json listing = Json::parse(ctest.output().toStdString(), nullptr, false);
    QVERIFY(listing.is_object());
    // Stays null when the test or its property is not listed; "null" then differs from the number
    // in the comparison.
    Json skip_code;
    for (const Json &test : listing.value("tests", Json::array())) {
        if (test.value("name", std::string()) != PROGRAM_WITH_PREREQUISITES_NAME)
            continue;
        for (const Json &property : test.value("properties", Json::array())) {
            if (property.value("name", std::string()) == "SKIP_RETURN_CODE")
                skip_code = property.value("value", Json());
        }
    }
    QCOMPARE(skip_code.dump(), Json(TARVELO_SKIP_EXIT_CODE).dump());
}

QTEST_GUILESS_MAIN(TestPrerequisite)
#include "test_prerequisite.moc"
