#include "TestPaths.h"
#include "api/Json.h"
#include "support/ChildProcess.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

struct Run
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// A run that fails, takes over 60 seconds or has a negative exit code returns the default Run. Its
// -1 matches none of the expected codes, so the test fails at its first comparison.
Run nodecheck(const QStringList &arguments)
{
    ChildProcess program(NODECHECK_PATH, arguments);
    if (!program.run(60000) || program.exit_code() < 0)
        return {};
    return {program.exit_code(), program.output(), program.errors()};
}

} // namespace

class TestNodecheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prints_configuration_for_link();
    void rejects_unusable_links_data();
    void rejects_unusable_links();
    void explains_usage();
};

void TestNodecheck::prints_configuration_for_link()
{
    // Geo files in the data folder do not change what is printed.
    const QString data = testenv::home() + "/.vizurozu/xray";
    QVERIFY(QDir().mkpath(data));
    for (const char *name : {"/geoip.dat", "/geosite.dat"}) {
        QFile file(data + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const Run run = nodecheck({"vless://id-9@Node.Example.COM:2053?security=tls&type=ws"
                               "&path=%252Fws&host=cdn.example#%E9%A6%99%E6%B8%AF"});
    QCOMPARE(run.exit_code, 0);
    QVERIFY(run.err.isEmpty());
    QVERIFY(run.out.startsWith("{\n  \"log\": {\n    \"loglevel\": \"info\",\n"));
    QVERIFY(run.out.endsWith("}\n"));

    const Json doc = Json::parse(run.out.toStdString());
    const Json &outbound = doc["outbounds"][0];
    QCOMPARE(outbound["settings"]["vnext"][0]["address"].get<std::string>(),
             std::string("node.example.com"));
    QCOMPARE(outbound["settings"]["vnext"][0]["port"].get<int>(), 2053);
    QCOMPARE(outbound["settings"]["vnext"][0]["users"][0]["id"].get<std::string>(),
             std::string("id-9"));
    QCOMPARE(outbound["streamSettings"]["wsSettings"]["path"].get<std::string>(),
             std::string("/ws"));
    QCOMPARE(outbound["streamSettings"]["tlsSettings"]["serverName"].get<std::string>(),
             std::string("node.example.com"));
    // No geo files are looked for: the private ranges themselves (after the rule that sends
    // the core's own DNS queries through the node).
    QCOMPARE(doc["routing"]["rules"][1]["ip"].size(), size_t(8));
    QCOMPARE(doc["inbounds"][0]["port"].get<int>(), 10808);
    // Nothing is written.
    QVERIFY(!QFile::exists(data + "/xray_config.json"));
}

void TestNodecheck::rejects_unusable_links_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("not a share link") << "vmess://abc";
    QTest::newRow("malformed port") << "vless://u@h:99999";
    QTest::newRow("unbalanced bracket") << "vless://u@[::1:443";
    QTest::newRow("no user id") << "vless://h.example:443";
    QTest::newRow("no host") << "vless://u@:443";
    QTest::newRow("empty") << "";
}

void TestNodecheck::rejects_unusable_links()
{
    QFETCH(QString, link);
    const Run run = nodecheck({link});
    QCOMPARE(run.exit_code, 1);
    QVERIFY(run.out.isEmpty());
    // The whole error text is compared, so the link must be repeated unchanged and nothing may
    // follow it.
    QCOMPARE(QString::fromUtf8(run.err), "invalid share link: " + link + "\n");
}

void TestNodecheck::explains_usage()
{
    // No argument and one too many; the valid link in the second case does not help.
    for (const QStringList &arguments : {QStringList(), QStringList{"vless://u@h", "extra"}}) {
        const Run run = nodecheck(arguments);
        QCOMPARE(run.exit_code, 2);
        QVERIFY(run.err.startsWith("usage: tarvelo-nodecheck LINK"));
    }
}

QTEST_GUILESS_MAIN(TestNodecheck)
#include "test_nodecheck.moc"
