#include "support/EngineTestUtils.h"
#include "support/EnvOverride.h"
#include "support/MemoryInternetSettings.h"
#include "support/TestEnv.h"
#include "support/VpnLogCapture.h"
#include "utils/SystemProxyLinux.h"
#include "utils/SystemProxyMac.h"
#include "utils/SystemProxyWindows.h"
#include "utils/VpnManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using system_proxy::RegistryValue;
using system_proxy::WindowsProxy;

namespace {

QString keyfile_path()
{
    return testenv::home() + "/.config/glib-2.0/settings/keyfile";
}

// A networksetup stand-in on PATH: records each call as one line of arguments joined by
// "|", prints the listing file for -listnetworkserviceorder, and exits with 1 for the
// subcommand named in FAKE_NETWORKSETUP_FAIL.
class FakeNetworksetup
{
public:
    explicit FakeNetworksetup(const QString &listing)
        : _path(QByteArray("PATH"), _dir.path().toUtf8() + ':' + qgetenv("PATH")),
          _log("FAKE_NETWORKSETUP_LOG", (_dir.path() + "/calls").toUtf8()),
          _listing("FAKE_NETWORKSETUP_LISTING", (_dir.path() + "/listing").toUtf8())
    {
        write(_dir.path() + "/listing", listing.toUtf8());
        write(_dir.path() + "/networksetup", R"(#!/bin/sh
line="$1"
shift
for arg in "$@"; do line="$line|$arg"; done
printf '%s\n' "$line" >> "$FAKE_NETWORKSETUP_LOG"
case "$line" in
    -listnetworkserviceorder) cat "$FAKE_NETWORKSETUP_LISTING" ;;
esac
case "$line" in
    "$FAKE_NETWORKSETUP_FAIL"*) [ -n "$FAKE_NETWORKSETUP_FAIL" ] && exit 1 ;;
esac
exit 0
)");
        QFile::setPermissions(_dir.path() + "/networksetup",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList calls() const
    {
        QFile file(_dir.path() + "/calls");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir _dir;
    EnvOverride _path;
    EnvOverride _log;
    EnvOverride _listing;
};

const QString LISTING_ETHERNET_FIRST =
    R"(An asterisk (*) denotes that a network service is disabled.
(1) Ethernet Adapter (en4)
(Hardware Port: Ethernet Adapter (en4), Device: en4)

(2) Wi-Fi
(Hardware Port: Wi-Fi, Device: en0)
)";

RegistryValue dword(quint32 value)
{
    return RegistryValue::from_dword(value);
}

RegistryValue text(const QString &value)
{
    return RegistryValue::from_text(value);
}

const QStringList NOTIFY = {"option 39", "option 37"};

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gnome_switches_through_gsettings_keyfile();
    void gnome_reports_missing_tool();
    void mac_chooses_service_data();
    void mac_chooses_service();
    void mac_switches_chosen_service_on_and_off();
    void mac_stops_at_failed_command();
    void mac_reports_missing_tool();
    void windows_restores_user_settings_exactly();
    void windows_restores_absent_values_as_empty_text();
    void windows_force_clears_without_backup();
    void windows_clears_in_emergency_after_failure_data();
    void windows_clears_in_emergency_after_failure();
    void windows_disables_own_setting_left_by_earlier_run();
    void windows_survives_failing_emergency_clear();
};

void TestSystemProxy::gnome_switches_through_gsettings_keyfile()
{
    QVERIFY(qgetenv("XDG_CONFIG_HOME").startsWith(testenv::home().toUtf8()));
    QCOMPARE(qgetenv("GSETTINGS_BACKEND"), QByteArray("keyfile"));

    VpnLogCapture log;
    // Through the manager's entry point, which picks the GNOME path on Linux.
    VpnManager manager;
    manager._set_system_proxy(true);
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'manual'"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy.http", "host"),
             QString("'127.0.0.1'"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy.http", "port"), QString("10809"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy.socks", "host"),
             QString("'127.0.0.1'"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy.socks", "port"),
             QString("10808"));
    QVERIFY(QFile::exists(keyfile_path()));
    QVERIFY(log.contains(QtInfoMsg, "Linux GNOME proxy set"));

    manager._set_system_proxy(false);
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy", "mode"), QString("'none'"));
    // Only the mode changes; the host and port keys keep the local values.
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy.http", "port"), QString("10809"));
    QCOMPARE(engine_test::gsettings_value("org.gnome.system.proxy.socks", "host"),
             QString("'127.0.0.1'"));
    QVERIFY(log.contains(QtInfoMsg, "Linux GNOME proxy cleared"));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

void TestSystemProxy::gnome_reports_missing_tool()
{
    const QTemporaryDir empty;
    const EnvOverride path("PATH", empty.path().toUtf8());
    VpnLogCapture log;
    system_proxy::set_proxy_linux(true);
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("Linux proxy error: gsettings"),
             qPrintable(warnings.first()));
}

void TestSystemProxy::mac_chooses_service_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("service");

    QTest::newRow("Ethernet before Wi-Fi, name with spaces and parentheses")
        << LISTING_ETHERNET_FIRST << "Ethernet Adapter (en4)";
    QTest::newRow("Wi-Fi first") << "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n(2) Ethernet\n"
                                 << "Wi-Fi";
    QTest::newRow("Chinese Ethernet") << "(1) Bluetooth PAN\n(2) 以太网 2\n"
                                      << "以太网 2";
    QTest::newRow("no matching line") << "(1) Bluetooth PAN\n(2) Thunderbolt Bridge\n"
                                      << "Wi-Fi";
    QTest::newRow("hardware lines alone do not match") << "(Hardware Port: Ethernet, Device: en1)\n"
                                                       << "Wi-Fi";
    QTest::newRow("nothing after ') '") << "(1) \n(2) Ethernet\n"
                                        << "Ethernet";
    QTest::newRow("empty listing") << ""
                                   << "Wi-Fi";
    QTest::newRow("carriage returns") << "(1) Wi-Fi\r\n"
                                      << "Wi-Fi";
}

void TestSystemProxy::mac_chooses_service()
{
    QFETCH(QString, listing);
    QFETCH(QString, service);
    QCOMPARE(system_proxy::choose_network_service(listing), service);
}

void TestSystemProxy::mac_switches_chosen_service_on_and_off()
{
    const FakeNetworksetup tool(LISTING_ETHERNET_FIRST);
    VpnLogCapture log;

    system_proxy::set_proxy_macos(true);
    const QString service = "Ethernet Adapter (en4)";
    QCOMPARE(tool.calls(), QStringList({"-listnetworkserviceorder",
                                        "-setwebproxy|" + service + "|127.0.0.1|10809",
                                        "-setsecurewebproxy|" + service + "|127.0.0.1|10809",
                                        "-setsocksfirewallproxy|" + service + "|127.0.0.1|10808"}));
    QVERIFY(log.contains(QtInfoMsg, "macOS proxy set: HTTP=10809 SOCKS5=10808 [" + service + "]"));

    // Switching off ignores failing commands.
    const EnvOverride fail("FAKE_NETWORKSETUP_FAIL", "-setwebproxystate");
    system_proxy::set_proxy_macos(false);
    QCOMPARE(tool.calls().mid(4),
             QStringList({"-listnetworkserviceorder", "-setwebproxystate|" + service + "|off",
                          "-setsecurewebproxystate|" + service + "|off",
                          "-setsocksfirewallproxystate|" + service + "|off"}));
    QVERIFY(log.contains(QtInfoMsg, "macOS proxy cleared [" + service + "]"));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

void TestSystemProxy::mac_stops_at_failed_command()
{
    const FakeNetworksetup tool("(1) Wi-Fi\n");
    const EnvOverride fail("FAKE_NETWORKSETUP_FAIL", "-setsecurewebproxy");
    VpnLogCapture log;

    system_proxy::set_proxy_macos(true);
    QCOMPARE(tool.calls(),
             QStringList({"-listnetworkserviceorder", "-setwebproxy|Wi-Fi|127.0.0.1|10809",
                          "-setsecurewebproxy|Wi-Fi|127.0.0.1|10809"}));
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("macOS proxy error: "), qPrintable(warnings.first()));
    QVERIFY(log.messages(QtInfoMsg).filter("macOS proxy set").isEmpty());
}

void TestSystemProxy::mac_reports_missing_tool()
{
    const QTemporaryDir empty;
    const EnvOverride path("PATH", empty.path().toUtf8());
    VpnLogCapture log;
    system_proxy::set_proxy_macos(false);
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("macOS proxy error: networksetup"),
             qPrintable(warnings.first()));
}

void TestSystemProxy::windows_restores_user_settings_exactly()
{
    auto *store = new MemoryInternetSettings;
    store->values = {{"ProxyEnable", dword(1)},
                     {"ProxyServer", text("proxy.corp:8080")},
                     {"ProxyOverride", text("*.corp;<local>")},
                     {"AutoConfigURL", text("http://wpad/wpad.dat")}};
    const auto before = store->values;
    WindowsProxy proxy{std::unique_ptr<MemoryInternetSettings>(store)};
    VpnLogCapture log;

    proxy.set_proxy(true);
    QCOMPARE(store->values.value("ProxyEnable"), dword(1));
    QCOMPARE(store->values.value("ProxyServer"),
             text("http=127.0.0.1:10809;socks=127.0.0.1:10808"));
    QCOMPARE(store->values.value("ProxyOverride"),
             text("localhost;127.*;10.*;192.168.*;172.16.*;<local>"));
    QCOMPARE(store->calls,
             QStringList({"open Read", "read ProxyEnable", "read ProxyServer", "read ProxyOverride",
                          "close", "open Write", "write ProxyEnable", "write ProxyServer",
                          "write ProxyOverride", "close"}) +
                 NOTIFY);
    QCOMPARE(proxy.backup().size(), 3);
    QVERIFY(
        log.contains(QtInfoMsg, "Windows proxy set: http=127.0.0.1:10809;socks=127.0.0.1:10808"));

    store->calls.clear();
    proxy.set_proxy(false);
    QCOMPARE(store->values, before);
    QCOMPARE(store->calls, QStringList({"open Write", "write ProxyEnable", "write ProxyServer",
                                        "write ProxyOverride", "close"}) +
                               NOTIFY);
    QVERIFY(proxy.backup().isEmpty());
    QVERIFY(log.contains(QtInfoMsg,
                         "Windows proxy restored from backup: {ProxyEnable: 1 (REG_DWORD), "
                         "ProxyServer: 'proxy.corp:8080' (REG_SZ), "
                         "ProxyOverride: '*.corp;<local>' (REG_SZ)}"));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

void TestSystemProxy::windows_restores_absent_values_as_empty_text()
{
    auto *store = new MemoryInternetSettings;
    WindowsProxy proxy{std::unique_ptr<MemoryInternetSettings>(store)};
    proxy.set_proxy(true);
    proxy.set_proxy(false);
    QCOMPARE(store->values.value("ProxyEnable"), dword(0));
    QCOMPARE(store->values.value("ProxyServer"), text(""));
    QCOMPARE(store->values.value("ProxyOverride"), text(""));
    QCOMPARE(store->values.size(), 3);
}

void TestSystemProxy::windows_force_clears_without_backup()
{
    auto *store = new MemoryInternetSettings;
    store->values = {{"ProxyEnable", dword(1)},
                     {"ProxyServer", text("http=127.0.0.1:10809;socks=127.0.0.1:10808")},
                     {"ProxyOverride", text("custom")}};
    WindowsProxy proxy{std::unique_ptr<MemoryInternetSettings>(store)};
    VpnLogCapture log;

    proxy.set_proxy(false);
    QCOMPARE(store->values.value("ProxyEnable"), dword(0));
    QCOMPARE(store->values.value("ProxyServer"), text(""));
    QCOMPARE(store->values.value("ProxyOverride"), text("custom"));
    QCOMPARE(store->calls,
             QStringList({"open Write", "write ProxyEnable", "write ProxyServer", "close"}) +
                 NOTIFY);
    QCOMPARE(log.messages(QtInfoMsg), QStringList{"Windows proxy force-cleared (no backup)"});
}

void TestSystemProxy::windows_clears_in_emergency_after_failure_data()
{
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("failing_call");
    QTest::addColumn<int>("backup_size");

    QTest::newRow("reading") << true << "read ProxyServer" << 0;
    QTest::newRow("writing on") << true << "write ProxyOverride" << 3;
    QTest::newRow("notifying") << true << "option 37" << 3;
    QTest::newRow("restoring") << false << "write ProxyOverride" << 3;
}

void TestSystemProxy::windows_clears_in_emergency_after_failure()
{
    QFETCH(bool, enable);
    QFETCH(QString, failing_call);
    QFETCH(int, backup_size);

    auto *store = new MemoryInternetSettings;
    store->values = {{"ProxyEnable", dword(1)}, {"ProxyServer", text("corp:3128")}};
    WindowsProxy proxy{std::unique_ptr<MemoryInternetSettings>(store)};
    if (!enable)
        proxy.set_proxy(true);
    store->calls.clear();
    store->fail_on = {failing_call};
    VpnLogCapture log;

    proxy.set_proxy(enable);
    QCOMPARE(store->values.value("ProxyEnable"), dword(0));
    QCOMPARE(store->values.value("ProxyServer"), text(""));
    const QStringList emergency = {"open Write", "write ProxyEnable", "write ProxyServer", "close"};
    QCOMPARE(store->calls.mid(store->calls.size() - 6), emergency + NOTIFY);
    const QStringList warnings = log.messages(QtWarningMsg);
    QCOMPARE(warnings, QStringList{"Windows proxy error: injected failure: " + failing_call});
    QCOMPARE(proxy.backup().size(), backup_size);
}

void TestSystemProxy::windows_disables_own_setting_left_by_earlier_run()
{
    auto *store = new MemoryInternetSettings;
    store->values = {{"ProxyEnable", dword(1)},
                     {"ProxyServer", text(WindowsProxy::proxy_text())},
                     {"ProxyOverride", text(WindowsProxy::bypass_list())}};
    WindowsProxy proxy{std::unique_ptr<MemoryInternetSettings>(store)};
    proxy.set_proxy(true);
    proxy.set_proxy(false);
    QCOMPARE(store->values.value("ProxyEnable"), dword(0));
}

void TestSystemProxy::windows_survives_failing_emergency_clear()
{
    auto *store = new MemoryInternetSettings;
    store->fail_on = {"open Read", "open Write"};
    WindowsProxy proxy{std::unique_ptr<MemoryInternetSettings>(store)};
    VpnLogCapture log;
    proxy.set_proxy(true);
    QCOMPARE(store->calls, QStringList({"open Read", "open Write"}));
    QCOMPARE(log.messages(QtWarningMsg).size(), 1);

    // Without a registry at all, as on other systems: logged, nothing thrown.
    WindowsProxy absent(nullptr);
    absent.set_proxy(false);
    QCOMPARE(log.messages(QtWarningMsg).size(), 2);
}

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "test_systemproxy.moc"
