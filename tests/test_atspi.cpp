// The application as a screen reader meets it: over AT-SPI, from another process. The
// application starts as a user's does (single instance, window, guest account from the local
// account service) on a virtual display, with Qt's AT-SPI bridge on a session bus of its own
// (tests/support/with-accessibility-bus); a small client on pyatspi (tests/helpers) reads the
// node list's first entries, finds the power button by its name, presses it through its action
// and hears it say "已连接" once the real tunnel core carries traffic, in a private network
// namespace.
#include "TestPaths.h"
#include "session/SessionManager.h"
#include "support/ChildProcess.h"
#include "support/DialogScript.h"
#include "support/EngineTestUtils.h"
#include "support/EventWait.h"
#include "support/LocalAccountService.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/TunnelTarget.h"
#include "support/VlessServer.h"
#include "tunnel/core/VpnManager.h"
#include "ui/app/AppShell.h"
#include "ui/window/MainWindow.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

using engine_test::core_processes;

namespace {

constexpr quint16 VLESS_PORT = 20449;
// The reader gives up by itself at testenv::WAIT_LIMIT_MS and says what it was waiting for;
// this much later it is taken for hung.
constexpr int READER_HUNG_MS = testenv::WAIT_LIMIT_MS + 30'000;

// The interpreter that imports Debian's pyatspi: the first python3 on the path, else the
// system's own (a python3 of a version manager does not see Debian's modules).
QString python_with_pyatspi()
{
    const QStringList candidates = {
        QStandardPaths::findExecutable(QStringLiteral("python3")),
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")})};
    for (const QString &python : candidates) {
        if (python.isEmpty())
            continue;
        ChildProcess probe(python, {"-c", "import pyatspi"});
        if (probe.run(testenv::WAIT_LIMIT_MS) && probe.exit_code() == 0)
            return python;
    }
    return {};
}

bool accessibility_bus_runs()
{
    ChildProcess ask(QStringLiteral("dbus-send"),
                     {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                      "org.a11y.Bus.GetAddress"});
    return ask.run(testenv::WAIT_LIMIT_MS) && ask.exit_code() == 0;
}

// The client's reports, one JSON object a line.
QList<QJsonObject> reports(const QByteArray &output)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : output.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            lines << document.object();
    }
    return lines;
}

QJsonObject report(const QList<QJsonObject> &lines, const QString &step)
{
    for (const QJsonObject &line : lines) {
        if (line.value("step").toString() == step)
            return line;
    }
    return {};
}

} // namespace

class TestAtspi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void screen_reader_connects_by_the_power_button();
};

void TestAtspi::screen_reader_connects_by_the_power_button()
{
    TARVELO_REQUIRE(engine_test::only_loopback(),
                    "a private network namespace with loopback only (unshare -rn)");
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("v2ray").isEmpty(), "Debian's v2ray");
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
    const QString python = python_with_pyatspi();
    TARVELO_REQUIRE(!python.isEmpty(), "python3-pyatspi");
    TARVELO_REQUIRE(accessibility_bus_runs(),
                    "an accessibility bus on the session bus "
                    "(tests/support/with-accessibility-bus, at-spi2-core)");
    // Qt's bridge joins that bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, as a screen reader's
    // session would have it) once its address has come back.
    testenv::wait_until([] { return QAccessible::isActive(); });

    TunnelTarget target;
    QVERIFY(target.listen());
    VlessServer vless(VlessServer::Transport::TcpNone, VLESS_PORT);
    QString error;
    QVERIFY2(vless.start(&error), qPrintable(error));
    LocalAccountService service({"--vless-port", QString::number(VLESS_PORT), "--vless-uuid",
                                 QString::fromLatin1(VlessServer::USER_ID)});
    QVERIFY(service.start());
    engine_test::install_user_xray_from(XRAY_SHIM_PATH);

    // A new user: a guest with the free membership, greeted first.
    DialogScript script;
    script.then_click(QStringLiteral("我知道了"));
    std::unique_ptr<MainWindow> window = app::start(*qApp);
    QVERIFY(window);
    testenv::wait_until([&script] { return script.done(); });
    SessionManager *session = SessionManager::instance();
    testenv::wait_until([session] { return session->session() && session->session()->is_vip(); });
    testenv::wait_until([&window] { return !window->nodes().empty(); });

    ChildProcess reader(python,
                        {QStringLiteral(ATSPI_CLIENT_PATH), QString::number(qApp->applicationPid()),
                         QString::number(testenv::WAIT_LIMIT_MS / 1000)});
    QVERIFY(reader.start());
    // The application answers the reader on this thread: the event loop goes on meanwhile.
    QVERIFY2(reader.wait_for_end_serving_events(READER_HUNG_MS),
             qPrintable("the reader hangs; it said:\n" + reader.output()));
    const QList<QJsonObject> lines = reports(reader.output());
    const QJsonObject gave_up = report(lines, "gave up");
    QVERIFY2(gave_up.isEmpty(), qPrintable("the reader gave up waiting for " +
                                           gave_up.value("waiting_for").toString() +
                                           "; it said:\n" + reader.output()));
    QVERIFY2(reader.exit_code() == 0, reader.errors().constData());

    // The node list's entries are painted, without widgets of their own: the smart entry, the
    // first region's heading and its first node, each with what it says.
    const QJsonObject list = report(lines, "node list");
    QCOMPARE(list.value("role").toString(), QStringLiteral("list"));
    QCOMPARE(list.value("count").toInt(), 1 + 2 * 4); // the smart entry, 4 regions of one node
    const QJsonArray entries = list.value("entries").toArray();
    QCOMPARE(entries.size(), 3);
    const QJsonObject smart = entries.at(0).toObject();
    QCOMPARE(smart.value("role").toString(), QStringLiteral("list item"));
    QCOMPARE(smart.value("name").toString(), QStringLiteral("智能选择"));
    QVERIFY(smart.value("description").toString().startsWith(QStringLiteral("线路质量：")));
    QVERIFY(smart.value("selectable").toBool());
    QVERIFY(smart.value("focusable").toBool());
    QVERIFY(smart.value("enabled").toBool());
    const QJsonObject heading = entries.at(1).toObject();
    QCOMPARE(heading.value("role").toString(), QStringLiteral("heading"));
    QCOMPARE(heading.value("name").toString(), QStringLiteral("日本加速专线"));
    const QJsonObject japan = entries.at(2).toObject();
    QCOMPARE(japan.value("role").toString(), QStringLiteral("list item"));
    QCOMPARE(japan.value("name").toString(), QStringLiteral("日本"));
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries.at(i).toObject().value("index").toInt(), i);
        QCOMPARE(entries.at(i).toObject().value("parent").toString(), QStringLiteral("线路列表"));
    }

    const QJsonObject found = report(lines, "found");
    QCOMPARE(found.value("role").toString(), QStringLiteral("push button"));
    QCOMPARE(found.value("name").toString(), QStringLiteral("连接"));
    QCOMPARE(found.value("description").toString(), QStringLiteral("未连接"));
    QVERIFY(found.value("focusable").toBool());
    QVERIFY(found.value("showing").toBool());
    QVERIFY(report(lines, "actions").value("names").toVariant().toStringList().contains("Press"));
    // What it heard: a change of the button's name and of its description, each read back
    // when the event came (the connection may be quicker than the reader, so the states in
    // between are not asserted), the last with the button connected.
    QStringList events;
    QString last_description;
    for (const QJsonObject &line : lines) {
        if (line.value("step").toString() != QLatin1String("heard"))
            continue;
        events << line.value("event").toString();
        last_description = line.value("description").toString();
    }
    QVERIFY2(events.contains(QStringLiteral("object:property-change:accessible-name")),
             qPrintable(events.join(',')));
    QVERIFY2(events.contains(QStringLiteral("object:property-change:accessible-description")),
             qPrintable(events.join(',')));
    QCOMPARE(last_description, QStringLiteral("已连接"));
    const QJsonObject done = report(lines, "done");
    QCOMPARE(done.value("name").toString(), QStringLiteral("断开"));

    // And the tunnel is up for real: the system proxy points at it and it carries traffic.
    QCOMPARE(vpn_state_text(get_vpn_manager()->state()), QStringLiteral("CONNECTED"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"),
             QStringLiteral("'manual'"));
    QCOMPARE(tunnel_test::fetch(tunnel_test::VIA_HTTP).body, QStringLiteral("tunnel ok /hello"));

    window->_on_quit();
    QCOMPARE(vpn_state_text(get_vpn_manager()->state()), QStringLiteral("DISCONNECTED"));
    window.reset();
    testenv::wait_until([] { return core_processes().isEmpty(); });
}

TARVELO_TEST_MAIN(TestAtspi)
#include "test_atspi.moc"
