// System-wide byte counters: the /proc/net/dev reader and the live counters.
#include "utils/NetCounters.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class TestNetCounters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sumsEveryInterface();
    void rejectsTextWithoutInterfaces_data();
    void rejectsTextWithoutInterfaces();
    void liveCountersGrowWithTraffic();
};

void TestNetCounters::sumsEveryInterface()
{
    const QString text = QStringLiteral(
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo colls carrier compressed\n"
        "    lo: 1000      10    0    0    0     0          0         0     1000      10    0 "
        "   0    0     0       0          0\n"
        "  eth0:18446744073709551000 5 0 0 0 0 0 0 200 3 0 0 0 0 0 0\n"
        "wlan0: 5 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n");
    const auto counters = net::parse_proc_net_dev(text);
    QVERIFY(counters);
    QCOMPARE(counters->received, quint64(1000) + quint64(18446744073709551000ULL) + 5);
    QCOMPARE(counters->sent, quint64(1207));
}

void TestNetCounters::rejectsTextWithoutInterfaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("headers only") << QStringLiteral("Inter-| Receive | Transmit\n face |bytes\n");
    QTest::newRow("short line") << QStringLiteral("eth0: 1 2 3\n");
    QTest::newRow("not numbers") << QStringLiteral("eth0: a b c d e f g h i j k l m n o p\n");
}

void TestNetCounters::rejectsTextWithoutInterfaces()
{
    QFETCH(QString, text);
    QVERIFY(!net::parse_proc_net_dev(text));
}

void TestNetCounters::liveCountersGrowWithTraffic()
{
    const auto before = net::read_byte_counters();
    QVERIFY(before);
    // Some loopback traffic: a local server and a client exchanging a few kilobytes.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    client.write(QByteArray(64 * 1024, 'x'));
    QVERIFY(client.waitForBytesWritten(5000));
    qint64 got = 0;
    while (got < 64 * 1024 && peer->waitForReadyRead(5000))
        got += peer->readAll().size();
    QCOMPARE(got, qint64(64 * 1024));
    const auto after = net::read_byte_counters();
    QVERIFY(after);
    QVERIFY(after->sent >= before->sent + 64 * 1024);
    QVERIFY(after->received >= before->received + 64 * 1024);
}

QTEST_GUILESS_MAIN(TestNetCounters)
#include "test_netcounters.moc"
