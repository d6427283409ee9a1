// System-wide byte counters: the /proc/net/dev reader and the live counters, which leave
// loopback out. The live cases run in a private network namespace, where no other traffic
// moves the counters.
#include "support/ChildProcess.h"
#include "support/EngineTestUtils.h"
#include "support/Prerequisite.h"
#include "tunnel/core/NetCounters.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 TRAFFIC = 64 * 1024;

// Runs `ip` with `arguments`; true when it succeeded.
bool ip(const QStringList &arguments)
{
    ChildProcess tool(QStringLiteral("ip"), arguments);
    tool.set_channel_mode(QProcess::ForwardedChannels);
    return tool.run() && tool.exit_code() == 0;
}

// A connected pair of virtual interfaces, removed again at the end of the case.
class VethPair
{
public:
    bool create()
    {
        _created = ip({"link", "add", "tv0", "type", "veth", "peer", "name", "tv1"});
        return _created && ip({"link", "set", "tv0", "up"}) && ip({"link", "set", "tv1", "up"}) &&
               ip({"addr", "add", "10.77.0.1/24", "dev", "tv0"});
    }
    ~VethPair()
    {
        if (_created)
            ip({"link", "del", "tv0"});
    }

private:
    bool _created = false;
};

} // namespace

class TestNetCounters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leaves_out_loopback_data();
    void leaves_out_loopback();
    void rejectsTextWithoutInterfaces_data();
    void rejectsTextWithoutInterfaces();
    void live_loopback_traffic_is_not_counted();
    void live_traffic_on_other_interfaces_is_counted();
};

void TestNetCounters::leaves_out_loopback_data()
{
    const QString header = QStringLiteral(
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo colls carrier compressed\n");
    const QString lo =
        QStringLiteral("    lo: 1000      10    0    0    0     0          0         "
                       "0     1000      10    0    0    0     0       0          0\n");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("sent");
    QTest::newRow("loopback and two real interfaces")
        << header + lo + "  eth0:18446744073709551000 5 0 0 0 0 0 0 200 3 0 0 0 0 0 0\n" +
               "wlan0: 5 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n"
        << quint64(18446744073709551005ULL) << quint64(207);
    // A name that only begins like loopback's is a real interface.
    QTest::newRow("lookalike names count")
        << header + lo +
               "  lo0x: 3 1 0 0 0 0 0 0 4 1 0 0 0 0 0 0\nveth-lo: 5 1 0 0 0 0 0 0 6 1 0 "
               "0 0 0 0 0\n"
        << quint64(8) << quint64(10);
    // Readable counters that happen to be all loopback: zero, not unreadable.
    QTest::newRow("only loopback") << header + lo << quint64(0) << quint64(0);
}

void TestNetCounters::leaves_out_loopback()
{
    QFETCH(QString, text);
    QFETCH(quint64, received);
    QFETCH(quint64, sent);
    const auto counters = net::parse_proc_net_dev(text);
    QVERIFY(counters);
    QCOMPARE(counters->received, received);
    QCOMPARE(counters->sent, sent);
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

void TestNetCounters::live_loopback_traffic_is_not_counted()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    const auto before = net::read_byte_counters();
    QVERIFY(before);
    // What a browser does with the local proxy: a few kilobytes to a port on 127.0.0.1.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    client.write(QByteArray(TRAFFIC, 'x'));
    QVERIFY(client.waitForBytesWritten(5000));
    qint64 got = 0;
    while (got < TRAFFIC && peer->waitForReadyRead(5000))
        got += peer->readAll().size();
    QCOMPARE(got, TRAFFIC);
    const auto after = net::read_byte_counters();
    QVERIFY(after);
    QCOMPARE(after->sent, before->sent);
    QCOMPARE(after->received, before->received);
}

void TestNetCounters::live_traffic_on_other_interfaces_is_counted()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    VethPair veth;
    QVERIFY2(veth.create(), "ip link add ... type veth");
    // Datagrams to a neighbour that tv1 stands in for leave through tv0 and arrive on tv1.
    const QString peer_mac = QNetworkInterface::interfaceFromName("tv1").hardwareAddress();
    QVERIFY(!peer_mac.isEmpty());
    QVERIFY(
        ip({"neigh", "add", "10.77.0.2", "lladdr", peer_mac, "dev", "tv0", "nud", "permanent"}));
    const auto before = net::read_byte_counters();
    QVERIFY(before);

    QUdpSocket socket;
    const QByteArray datagram(1024, 'x');
    for (qint64 sent = 0; sent < TRAFFIC; sent += datagram.size())
        QCOMPARE(socket.writeDatagram(datagram, QHostAddress("10.77.0.2"), 9), qint64(1024));

    // A deadline far beyond a datagram's way through a veth pair, only so that a fault fails
    // with a message.
    const bool counted = QTest::qWaitFor(
        [&] {
            const auto now = net::read_byte_counters();
            return now && now->sent >= before->sent + TRAFFIC &&
                   now->received >= before->received + TRAFFIC;
        },
        30000);
    QVERIFY2(counted, "the counters did not move by the traffic sent through tv0");
}

TARVELO_TEST_GUILESS_MAIN(TestNetCounters)
#include "test_netcounters.moc"
