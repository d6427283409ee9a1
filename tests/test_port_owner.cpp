// Who listens on a local port: a listener is our core's only when the core's own process holds
// the socket. Linux reads its tables, through this system's real ones and fixtures of them;
// macOS asks lsof, here a stand-in that answers as it does.
#include "tunnel/config/PortOwner.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

using xray::PortUse;

Q_DECLARE_METATYPE(xray::PortUse)

namespace {

// /proc/net/tcp as the kernel writes it: 127.0.0.1:10808 listening (inode 111), 0.0.0.0:10809
// listening (222), 127.0.0.2:10808 listening (333), a connection to 10808 (444) and
// 127.0.0.1:10810 listening (555).
const QByteArray TCP_TABLE =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:2A38 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:2A39 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 "
    "222 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0200007F:2A38 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 "
    "333 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0100007F:D2F0 0100007F:2A38 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "444 1 0000000000000000 20 4 30 10 -1\n"
    "   4: 0100007F:2A3A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "555 1 0000000000000000 100 0 0 10 0\n";

// /proc/net/tcp6: [::]:10808 (666), [::1]:10808 (777), [::ffff:127.0.0.1]:10809 (888).
const QByteArray TCP6_TABLE =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:2A38 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1001        0 666 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:2A38 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1001        0 777 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:2A39 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1001        0 888 1 0000000000000000 100 0 0 10 0\n";

} // namespace

class TestPortOwner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_the_listeners_of_a_linux_table_data();
    void reads_the_listeners_of_a_linux_table();
    void reads_the_socket_of_a_descriptor_link();
    void tells_our_listener_from_a_strangers_data();
    void tells_our_listener_from_a_strangers();
    void asks_lsof_on_macos_data();
    void asks_lsof_on_macos();
};

void TestPortOwner::reads_the_listeners_of_a_linux_table_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<quint64>>("inodes");
    // 127.0.0.2 and ::1 take no connection to 127.0.0.1; a connection is no listener.
    QTest::newRow("IPv4, SOCKS5") << TCP_TABLE << 10808 << QList<quint64>{111};
    QTest::newRow("IPv4, HTTP on every address") << TCP_TABLE << 10809 << QList<quint64>{222};
    QTest::newRow("IPv4, another port") << TCP_TABLE << 10811 << QList<quint64>{};
    QTest::newRow("IPv6, every address") << TCP6_TABLE << 10808 << QList<quint64>{666};
    QTest::newRow("IPv6, mapped 127.0.0.1") << TCP6_TABLE << 10809 << QList<quint64>{888};
    QTest::newRow("no table") << QByteArray() << 10808 << QList<quint64>{};
    QTest::newRow("damaged lines")
        << QByteArray("header\n 0: 0100007F:2A38\ngarbage\n\n") << 10808 << QList<quint64>{};
}

void TestPortOwner::reads_the_listeners_of_a_linux_table()
{
    QFETCH(QByteArray, table);
    QFETCH(int, port);
    QFETCH(QList<quint64>, inodes);
    QCOMPARE(xray::loopback_listeners(table, port), inodes);
}

void TestPortOwner::reads_the_socket_of_a_descriptor_link()
{
    QCOMPARE(xray::socket_inode("socket:[4021]"), std::optional<quint64>(4021));
    QCOMPARE(xray::socket_inode("pipe:[4021]"), std::nullopt);
    QCOMPARE(xray::socket_inode("/dev/null"), std::nullopt);
    QCOMPARE(xray::socket_inode("socket:[x]"), std::nullopt);
}

void TestPortOwner::tells_our_listener_from_a_strangers_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reaches"); // a connection to 127.0.0.1 reaches it
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("every IPv4 address") << "0.0.0.0" << true;
    QTest::newRow("every address") << "::" << true;
    QTest::newRow("127.0.0.2") << "127.0.0.2" << false;
}

// Through this system's own tables: a listener of this process is ours when this process is
// named as the core, a stranger's for any other.
void TestPortOwner::tells_our_listener_from_a_strangers()
{
#if !defined(Q_OS_LINUX)
    QSKIP("reads Linux's tables");
#endif
    QFETCH(QString, address);
    QFETCH(bool, reaches);
    // Another process, started before the listener exists, so it cannot have inherited it (a
    // neighbouring process id could be a thread of this one, which shares its sockets).
    QProcess other;
    other.start("sleep", {"60"});
    QVERIFY(other.waitForStarted());
    QTcpServer listener;
    QVERIFY2(listener.listen(QHostAddress(address), 0), qPrintable(listener.errorString()));
    const int port = listener.serverPort();
    const qint64 self = QCoreApplication::applicationPid();
    QCOMPARE(xray::port_use(port, self), reaches ? PortUse::Core : PortUse::Free);
    QCOMPARE(xray::port_use(port, other.processId()), reaches ? PortUse::Stranger : PortUse::Free);
    QCOMPARE(xray::port_use(port, 0), reaches ? PortUse::Stranger : PortUse::Free);
    listener.close();
    QCOMPARE(xray::port_use(port, self), PortUse::Free);
    other.kill();
    other.waitForFinished();
}

void TestPortOwner::asks_lsof_on_macos_data()
{
    QTest::addColumn<bool>("in_use");
    QTest::addColumn<qint64>("core");
    QTest::addColumn<QByteArray>("listed"); // "-" for an lsof that did not run
    QTest::addColumn<PortUse>("use");
    QTest::newRow("free") << false << qint64(42) << QByteArray() << PortUse::Free;
    QTest::newRow("the core on 127.0.0.1")
        << true << qint64(42) << QByteArray("p42\nf7\nn127.0.0.1:10808\n") << PortUse::Core;
    QTest::newRow("the core on every address")
        << true << qint64(42) << QByteArray("p42\nf7\nn*:10808\n") << PortUse::Core;
    QTest::newRow("the core on every IPv6 address")
        << true << qint64(42) << QByteArray("p42\nf7\nn[::]:10808\n") << PortUse::Core;
    // Taken, and the core holds nothing there (lsof lists nothing and exits 1).
    QTest::newRow("a stranger") << true << qint64(42) << QByteArray() << PortUse::Stranger;
    QTest::newRow("the core on another address")
        << true << qint64(42) << QByteArray("p42\nf7\nn127.0.0.2:10808\n") << PortUse::Stranger;
    QTest::newRow("the core on another port")
        << true << qint64(42) << QByteArray("p42\nf7\nn127.0.0.1:108080\n") << PortUse::Stranger;
    QTest::newRow("no lsof") << true << qint64(42) << QByteArray("-") << PortUse::Stranger;
    QTest::newRow("no core") << true << qint64(0) << QByteArray("p42\nn*:10808\n")
                             << PortUse::Stranger;
}

void TestPortOwner::asks_lsof_on_macos()
{
    QFETCH(bool, in_use);
    QFETCH(qint64, core);
    QFETCH(QByteArray, listed);
    QFETCH(PortUse, use);
    QStringList asked;
    const xray::LsofRun lsof = [&](const QStringList &arguments) -> std::optional<QByteArray> {
        asked = arguments;
        if (listed == "-")
            return std::nullopt;
        return listed;
    };
    QCOMPARE(xray::port_use_through_lsof(10808, core, in_use, lsof), use);
    // Only the core's own sockets are asked for, and only when the port is taken by a process.
    if (in_use && core > 0)
        QCOMPARE(asked, QStringList({"-nP", "-a", "-p", QString::number(core), "-iTCP:10808",
                                     "-sTCP:LISTEN", "-Fn"}));
    else
        QVERIFY(asked.isEmpty());
}

QTEST_GUILESS_MAIN(TestPortOwner)
#include "test_port_owner.moc"
