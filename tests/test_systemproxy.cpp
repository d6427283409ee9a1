#include "api/Json.h"
#include "support/ChildProcess.h"
#include "support/EngineTestUtils.h"
#include "support/EnvOverride.h"
#include "support/MemoryInternetSettings.h"
#include "support/Prerequisite.h"
#include "support/PrivateDconf.h"
#include "support/TestEnv.h"
#include "support/VpnLogCapture.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/proxy/GnomeSettingsGio.h"
#include "tunnel/proxy/GnomeSettingsTool.h"
#include "tunnel/proxy/ProxyBackupFile.h"
#include "tunnel/proxy/SystemProxy.h"
#include "tunnel/proxy/SystemProxyGnome.h"
#include "tunnel/proxy/SystemProxyKde.h"
#include "tunnel/proxy/SystemProxyMac.h"
#include "tunnel/proxy/SystemProxyWindows.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using system_proxy::GnomeProxy;
using system_proxy::GnomeSettingsGio;
using system_proxy::GnomeSettingsTool;
using system_proxy::KdeProxy;
using system_proxy::MacProxy;
using system_proxy::ProxyBackupFile;
using system_proxy::ProxySnapshot;
using system_proxy::RegistryValue;
using system_proxy::SystemProxy;
using system_proxy::WindowsProxy;

namespace {

// A failed open records a test failure but returns only from this helper, so the calling test goes
// on. Truncate matters when the new content is shorter than the old: no tail of the old text may
// remain.
void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

// A missing file and an empty one both give an empty array. Callers that must tell them apart ask
// QFile::exists(), while calls() relies on it to report no calls before the log is created.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One fixed path for the whole program. Two SystemProxy objects made one after the other therefore
// see the same backup, which is how the cases play a run that died and the run that follows it.
QString backup_path()
{
    return testenv::home() + "/proxy_backup.json";
}

// A SystemProxy on `backend` that keeps its backup in the test home.
SystemProxy proxy_on(std::unique_ptr<system_proxy::ProxyBackend> backend)
{
    return SystemProxy(std::move(backend), std::make_unique<ProxyBackupFile>(backup_path()));
}

// ---- GNOME: the real gsettings tool on a private dconf (support/PrivateDconf.h).

void gsettings_set(const QString &key, const QString &value)
{
    // Keys are written "SCHEMA KEY" and split at the first space: "org.gnome.system.proxy.http
    // port" becomes the schema "org.gnome.system.proxy.http" and the key "port". The value is
    // GVariant text, so a string brings its own quotes ("'manual'") and a number has none
    // ("3128").
    const int space = key.indexOf(' ');
    engine_test::gsettings_set(key.left(space), key.mid(space + 1), value);
}

// The answer keeps the quotes of GVariant text, so a mode compares equal to "'none'", not to
// "none".
QString gnome(const QString &key)
{
    const int space = key.indexOf(' ');
    return engine_test::gsettings_value(key.left(space), key.mid(space + 1));
}

void reset_gnome()
{
    for (const char *schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                               "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"})
        QCOMPARE(engine_test::gsettings({"reset-recursively", schema}), 0);
}

// Set for a copy of this program that runs one case on a system whose GIO has no proxy schema.
constexpr char WITHOUT_GNOME_SCHEMA[] = "TARVELO_TEST_WITHOUT_GNOME_SCHEMA";
// Set for a copy that runs one case where GIO cannot store GNOME's settings.
constexpr char IN_A_COPY[] = "TARVELO_TEST_IN_A_COPY";

// Runs `test_case` ("function" or "function:row") in a copy of this program, with
// `environment`, and fails with the copy's output unless it passes. GIO picks its schemas, its
// settings backend and its bus once per process.
void run_in_a_copy(const QString &test_case, const QProcessEnvironment &environment)
{
    // Qt Test takes "function" or "function:row" as an argument and exits with 0 only when nothing
    // failed. The environment has to carry a marker that sends the copy down the other branch of
    // the case, or each copy would start another one.
    ChildProcess copy(QCoreApplication::applicationFilePath(), {test_case});
    // Merged channels put what the copy writes to stderr into the failure text too.
    copy.set_environment(environment).set_channel_mode(QProcess::MergedChannels);
    copy.run();
    QVERIFY2(copy.exit_code() == 0, copy.output().constData());
}

// The order counts: read() answers by position, and gnome_tool_and_gio_read_the_same_text() takes
// index 2 as the http host.
const QStringList GNOME_PROXY_KEYS = {
    "org.gnome.system.proxy mode",       "org.gnome.system.proxy autoconfig-url",
    "org.gnome.system.proxy.http host",  "org.gnome.system.proxy.http port",
    "org.gnome.system.proxy.https host", "org.gnome.system.proxy.https port",
    "org.gnome.system.proxy.socks host", "org.gnome.system.proxy.socks port"};

// True only when the mode is manual and both the HTTP (10809) and the SOCKS (10808) entries name
// this machine. The https pair and the PAC address are not looked at. It asks the gsettings tool,
// so PATH must be intact when it is called.
bool gnome_points_here()
{
    return gnome("org.gnome.system.proxy mode") == "'manual'" &&
           gnome("org.gnome.system.proxy.http host") == "'127.0.0.1'" &&
           gnome("org.gnome.system.proxy.http port") == "10809" &&
           gnome("org.gnome.system.proxy.socks host") == "'127.0.0.1'" &&
           gnome("org.gnome.system.proxy.socks port") == "10808";
}

// ---- KDE: the real kwriteconfig5/kreadconfig5 on kioslaverc in the test's XDG_CONFIG_HOME.

QString kioslaverc()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/kioslaverc";
}

// The value, or "<absent>" when the file does not hold the key.
QString kde(const QString &key)
{
    // The default given to the tool separates a key that is missing from one that is present with
    // no text, such as the "socksProxy=" line of the company row. Trimming drops the newline the
    // tool prints after the value.
    return QString::fromUtf8(
               ChildProcess::output_of("kreadconfig5",
                                       {"--file", "kioslaverc", "--group", "Proxy Settings",
                                        "--key", key, "--default", "<absent>"}))
        .trimmed();
}

// ---- macOS: a networksetup stand-in on PATH that holds the three proxies of one service as the
// real tool does, answers the -get commands in the real tool's format, and records every call
// as one line of arguments joined by "|". FAKE_NETWORKSETUP_FAIL names a call that exits with 1,
// FAKE_NETWORKSETUP_CRASH one that dies of a signal.
class FakeNetworksetup
{
public:
    // The defaults describe a proxy that was never set up: off, no server, port 0. A kind that a
    // State leaves out gets them, since QMap::value() returns a default-made Proxy.
    struct Proxy
    {
        QString enabled = "No";
        QString server;
        QString port = "0";
    };
    using State = QMap<QString, Proxy>; // by kind: "web", "secureweb", "socksfirewall"

    explicit FakeNetworksetup(const QString &listing, const State &state = {})
        : _path("PATH", _dir.path().toUtf8() + ':' + qgetenv("PATH")),
          _log("FAKE_NETWORKSETUP_LOG", (_dir.path() + "/calls").toUtf8()),
          _listing("FAKE_NETWORKSETUP_LISTING", (_dir.path() + "/listing").toUtf8()),
          _state("FAKE_NETWORKSETUP_STATE", (_dir.path() + "/state").toUtf8())
    {
        write_file(_dir.path() + "/listing", listing.toUtf8());
        // The state folder must exist before set() writes into it.
        QDir(_dir.path()).mkpath("state");
        // All three kinds get their files, also those the caller left out, because the script
        // prints the files of whichever kind it is asked for.
        for (const char *kind : {"web", "secureweb", "socksfirewall"})
            set(kind, state.value(kind));
        // The call is logged before the fault checks, so a failing or crashing call still shows up
        // in calls(). Faults match by prefix: "-set" hits each setting command, while
        // "-setsecurewebproxy|" with its bar hits the server command and not
        // "-setsecurewebproxystate|...". The kind is what is left of the command name:
        // "-setsecurewebproxystate" gives "secureweb". Setting a server also switches that proxy
        // on, so a proxy that was off needs a state command after its server command.
        write_file(_dir.path() + "/networksetup", R"SH(#!/bin/sh
cmd="$1"
line="$1"
shift
for arg in "$@"; do line="$line|$arg"; done
printf '%s\n' "$line" >> "$FAKE_NETWORKSETUP_LOG"
if [ -n "$FAKE_NETWORKSETUP_CRASH" ]; then
    case "$line" in "$FAKE_NETWORKSETUP_CRASH"*) kill -SEGV $$ ;; esac
fi
if [ -n "$FAKE_NETWORKSETUP_FAIL" ]; then
    case "$line" in "$FAKE_NETWORKSETUP_FAIL"*) exit 1 ;; esac
fi
state="$FAKE_NETWORKSETUP_STATE"
case "$cmd" in
    -listnetworkserviceorder) cat "$FAKE_NETWORKSETUP_LISTING" ;;
    -get*proxy)
        kind=${cmd#-get}; kind=${kind%proxy}
        printf 'Enabled: %s\nServer: %s\nPort: %s\nAuthenticated Proxy Enabled: 0\n' \
            "$(cat "$state/$kind.enabled")" "$(cat "$state/$kind.server")" \
            "$(cat "$state/$kind.port")" ;;
    -set*proxystate)
        kind=${cmd#-set}; kind=${kind%proxystate}
        if [ "$2" = on ]; then echo Yes; else echo No; fi > "$state/$kind.enabled" ;;
    -set*proxy)
        kind=${cmd#-set}; kind=${kind%proxy}
        echo "$2" > "$state/$kind.server"
        echo "$3" > "$state/$kind.port"
        echo Yes > "$state/$kind.enabled" ;;
esac
exit 0
)SH");
        // Without the execute permission the lookup on PATH would pass over the script.
        QFile::setPermissions(_dir.path() + "/networksetup",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // One entry for each call, oldest first, such as "-setwebproxystate|Wi-Fi|off". The bar keeps
    // a service name with spaces in one field, and skipping empty parts drops the piece after the
    // last newline.
    QStringList calls() const
    {
        return QString::fromUtf8(read_file(_dir.path() + "/calls")).split('\n', Qt::SkipEmptyParts);
    }
    void clear_calls() const { QFile::remove(_dir.path() + "/calls"); }

    // Reads the state files as the script last left them. Trimming evens out the two writers: the
    // script's echo ends a value with a newline, set() does not.
    Proxy proxy(const QString &kind) const
    {
        const QString base = _dir.path() + "/state/" + kind;
        return {QString::fromUtf8(read_file(base + ".enabled")).trimmed(),
                QString::fromUtf8(read_file(base + ".server")).trimmed(),
                QString::fromUtf8(read_file(base + ".port")).trimmed()};
    }
    // One line to compare a whole proxy by, for example "web Yes proxy.corp:3128".
    QString describe(const QString &kind) const
    {
        const Proxy p = proxy(kind);
        return kind + ' ' + p.enabled + ' ' + p.server + ':' + p.port;
    }

private:
    // Seeds the three files of one kind under the names the script reads: KIND.enabled,
    // KIND.server and KIND.port.
    void set(const QString &kind, const Proxy &proxy) const
    {
        const QString base = _dir.path() + "/state/" + kind;
        write_file(base + ".enabled", proxy.enabled.toUtf8());
        write_file(base + ".server", proxy.server.toUtf8());
        write_file(base + ".port", proxy.port.toUtf8());
    }

    // Must stay the first member: the overrides below take its path while they are being
    // constructed, and members are destroyed in reverse order, so the folder goes last.
    QTemporaryDir _dir;
    EnvOverride _path;
    EnvOverride _log;
    EnvOverride _listing;
    EnvOverride _state;
};

// The first service has parentheses in its own name, and the header and hardware lines begin or
// continue with text that looks much like a service line. A parser that cuts at the wrong bracket
// would not return "Ethernet Adapter (en4)".
const QString LISTING_ETHERNET_FIRST =
    R"(An asterisk (*) denotes that a network service is disabled.
(1) Ethernet Adapter (en4)
(Hardware Port: Ethernet Adapter (en4), Device: en4)

(2) Wi-Fi
(Hardware Port: Wi-Fi, Device: en0)
)";

// ---- Windows: an Internet Settings key in memory.

RegistryValue dword(quint32 value)
{
    return RegistryValue::from_dword(value);
}

// The type is part of what is compared, so a value that was expandable text must come back as
// ExpandSz and not as plain text.
RegistryValue text(const QString &value, RegistryValue::Type type = RegistryValue::Type::Sz)
{
    return RegistryValue::from_text(value, type);
}

// What the store records after the key is closed at the end of a switch-on. The order is checked
// as well.
const QStringList NOTIFY = {"option 39", "option 37"};

using Registry = QMap<QString, RegistryValue>;

// GNOME's settings whose writes fail while `broken` holds, as a refusing backend's would.
class BreakableGnomeSettings : public system_proxy::GnomeSettings
{
public:
    // Keeps a reference, not a copy: the caller's flag must outlive this object, and changing it
    // takes effect at the next write().
    explicit BreakableGnomeSettings(const bool &broken)
        : _real(system_proxy::make_gnome_settings()), _broken(broken)
    {}

    // Reads go through even while broken, so a switch-off can still look at the current settings
    // and fails only when it writes.
    QStringList read(const QStringList &keys) override { return _real->read(keys); }
    void write(const QList<system_proxy::GnomeValue> &values) override
    {
        // Throws before the real settings are touched, so a refused write leaves nothing half
        // done.
        if (_broken)
            throw std::runtime_error("the settings backend refused the change");
        _real->write(values);
    }

private:
    const std::unique_ptr<system_proxy::GnomeSettings> _real;
    const bool &_broken;
};

// The three values a switch-on writes. AutoConfigURL is not among them, so inserting this map over
// the user's own gives the registry expected while connected, with the user's PAC address still
// there.
Registry ours()
{
    return {
        {"ProxyEnable", dword(1)},
        {"ProxyServer", text("http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10808")},
        {"ProxyOverride", text("localhost;127.*;10.*;192.168.*;172.16.*;<local>")}};
}

} // namespace

// Needed for these map types to be test data columns. The macro specialises a template of Qt's, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeNetworksetup::State)
Q_DECLARE_METATYPE(Registry)

class TestSystemProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    // Qt Test calls a slot whose name ends in _data first and then runs the slot without that
    // ending once for each row it made.
    void gnome_gives_the_users_settings_back_data();
    void gnome_gives_the_users_settings_back();
    void gnome_leaves_a_proxy_the_user_changed_meanwhile();
    void gnome_setting_left_by_an_earlier_run_falls_back_to_none();
    void gnome_needs_no_tool();
    void gnome_tool_and_gio_read_the_same_text();
    void gnome_tool_path_gives_the_users_settings_back();
    void gnome_settings_kept_by_an_earlier_version_are_given_back();
    void gnome_bad_values_are_refused_before_anything_is_written();
    void gnome_warns_without_schema_or_tool();
    void gnome_keeps_the_users_settings_while_none_can_be_stored_data();
    void gnome_keeps_the_users_settings_while_none_can_be_stored();

    void kde_gives_the_users_settings_back_data();
    void kde_gives_the_users_settings_back();
    void kde_announces_changes_on_the_session_bus();
    void kde_without_tools_warns_and_goes_on();

    void mac_chooses_service_data();
    void mac_chooses_service();
    void mac_gives_the_users_settings_back_data();
    void mac_gives_the_users_settings_back();
    void mac_switch_off_runs_every_command_data();
    void mac_switch_off_runs_every_command();
    void mac_failed_switch_on_gives_back_what_was_written();

    void windows_restores_user_settings_exactly_data();
    void windows_restores_user_settings_exactly();
    void windows_switch_off_without_backup_data();
    void windows_switch_off_without_backup();
    void windows_failures_data();
    void windows_failures();
    void windows_without_registry_only_logs();

    void backup_file_follows_the_connection();
    void failed_give_back_keeps_the_backup_data();
    void failed_give_back_keeps_the_backup();
    void backup_file_is_trusted_whole_or_not_at_all_data();
    void backup_file_is_trusted_whole_or_not_at_all();
};

// Runs once before the cases, in a child copy too, so a copy that needs dconf sets up its own. It
// has to come before init(), whose reset writes GNOME's settings.
void TestSystemProxy::initTestCase()
{
    if (qEnvironmentVariableIsSet(WITHOUT_GNOME_SCHEMA))
        return; // nothing is written there
    TARVELO_REQUIRE(testenv::use_private_dconf(), "dbus-daemon and dconf-service");
}

// Runs before each row, not just each function. A backup left by a case that failed halfway would
// otherwise be given back by the next switch_off() that finds it.
void TestSystemProxy::init()
{
    QFile::remove(backup_path());
    QFile::remove(kioslaverc());
    // The copy without the schema has no GNOME settings to reset, and the tool would fail there.
    if (!qEnvironmentVariableIsSet(WITHOUT_GNOME_SCHEMA))
        reset_gnome();
}

void TestSystemProxy::gnome_gives_the_users_settings_back_data()
{
    QTest::addColumn<QStringList>("user"); // "KEY=VALUE" pairs set before connecting

    QTest::newRow("no proxy") << QStringList();
    QTest::newRow("automatic with a PAC file")
        << QStringList{"org.gnome.system.proxy mode='auto'",
                       "org.gnome.system.proxy autoconfig-url='http://wpad.corp/proxy.pac'"};
    // The https port (3129) differs from the http port (3128), so a mix-up of the two on the way
    // back would show.
    QTest::newRow("a company proxy") << QStringList{
        "org.gnome.system.proxy mode='manual'",   "org.gnome.system.proxy.http host='proxy.corp'",
        "org.gnome.system.proxy.http port=3128",  "org.gnome.system.proxy.https host='proxy.corp'",
        "org.gnome.system.proxy.https port=3129", "org.gnome.system.proxy.socks host='socks.corp'",
        "org.gnome.system.proxy.socks port=1080"};
    // GVariant text puts a string holding an apostrophe in double quotes. Wrapping it in single
    // quotes by hand would give text that does not parse on the way back.
    QTest::newRow("a text that needs quoting") << QStringList{
        "org.gnome.system.proxy mode='none'", "org.gnome.system.proxy.http host=\"it's.corp\""};
}

void TestSystemProxy::gnome_gives_the_users_settings_back()
{
    QFETCH(QStringList, user);
    // The checks read through the gsettings tool while the code under test may write through GIO
    // in this process. Both see the same values only if GIO stores them in dconf.
    QCOMPARE(qgetenv("GSETTINGS_BACKEND"), QByteArray("dconf"));
    // Splits at the first '=' only: the key is the part before it, the value all that follows,
    // further '=' signs included.
    for (const QString &pair : user)
        gsettings_set(pair.section('=', 0, 0), pair.section('=', 1));
    // Taken after the row's settings are in place, so it holds the user's values together with the
    // defaults of the keys the row does not name.
    const QString before = engine_test::gnome_proxy_settings();

    VpnLogCapture log;
    // Through the manager's entry point, which picks the GNOME path on Linux without KDE.
    const EnvOverride desktop = EnvOverride::unset("XDG_CURRENT_DESKTOP");
    // The manager builds its own SystemProxy, so the backup is looked for at default_path() here
    // and not at backup_path().
    VpnManager manager;
    manager._set_system_proxy(true);
    QVERIFY(gnome_points_here());
    QVERIFY(log.contains(QtInfoMsg, "Linux GNOME proxy set"));
    QVERIFY2(QFile::exists(ProxyBackupFile::default_path()),
             "the user's settings are not kept while connected");

    // The settings must match as a whole, the backup must be gone, and neither direction may have
    // logged a warning.
    manager._set_system_proxy(false);
    QCOMPARE(engine_test::gnome_proxy_settings(), before);
    QVERIFY(!QFile::exists(ProxyBackupFile::default_path()));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

// Once the mode no longer shows our proxy, the switch-off must not write the old settings over the
// user's newer choice. The backup is dropped all the same, as it is out of date.
void TestSystemProxy::gnome_leaves_a_proxy_the_user_changed_meanwhile()
{
    SystemProxy proxy = proxy_on(std::make_unique<GnomeProxy>());
    proxy.switch_on();
    QVERIFY(gnome_points_here());
    gsettings_set("org.gnome.system.proxy mode", "'auto'");
    const QString changed = engine_test::gnome_proxy_settings();
    proxy.switch_off();
    QCOMPARE(engine_test::gnome_proxy_settings(), changed);
    QVERIFY(!QFile::exists(backup_path()));
}

void TestSystemProxy::gnome_setting_left_by_an_earlier_run_falls_back_to_none()
{
    // Calling the backend directly writes the settings without keeping a backup, since that is the
    // work of SystemProxy.
    GnomeProxy().switch_on(); // as a run that died while connected left it
    SystemProxy proxy = proxy_on(std::make_unique<GnomeProxy>());
    proxy.switch_on();
    // The capture finds the desktop already pointing here, so there are no settings of the user's
    // to keep. The snapshot exists but is empty: keeping our own values would make the switch-off
    // put the dead proxy back.
    QVERIFY(proxy.kept() && proxy.kept()->settings.isEmpty());
    proxy.switch_off();
    QCOMPARE(gnome("org.gnome.system.proxy mode"), QString("'none'"));
}

void TestSystemProxy::gnome_needs_no_tool()
{
    // GIO knows the schema here: the settings are reached in process, not through the tool.
    QVERIFY(GnomeSettingsGio::available());
    const QTemporaryDir empty;
    const QByteArray no_tools = empty.path().toUtf8();
    VpnLogCapture log;
    SystemProxy proxy = proxy_on(std::make_unique<GnomeProxy>());
    {
        // PATH is emptied only around the switch itself. The checks between the two blocks run
        // gsettings and need the normal PATH.
        const EnvOverride path("PATH", no_tools);
        proxy.switch_on();
    }
    QVERIFY(gnome_points_here());
    {
        const EnvOverride path("PATH", no_tools);
        proxy.switch_off();
    }
    QCOMPARE(gnome("org.gnome.system.proxy mode"), QString("'none'"));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

void TestSystemProxy::gnome_tool_and_gio_read_the_same_text()
{
    // Kept snapshots hold the tool's text; what GIO reads must compare equal to it.
    gsettings_set("org.gnome.system.proxy mode", "'auto'");
    gsettings_set("org.gnome.system.proxy autoconfig-url", "'http://wpad.corp/proxy.pac'");
    gsettings_set("org.gnome.system.proxy.http host", "\"it's.corp\"");
    gsettings_set("org.gnome.system.proxy.http port", "3128");
    // A host outside ASCII shows whether both ways print such letters alike rather than one of
    // them escaping them.
    gsettings_set("org.gnome.system.proxy.socks host", "'代理.corp'");
    const QStringList through_tool = GnomeSettingsTool().read(GNOME_PROXY_KEYS);
    // Pins the tool's own form first, so the comparison below cannot pass with both sides wrong in
    // the same way about the quotes.
    QCOMPARE(through_tool.at(2), QString("\"it's.corp\""));
    QCOMPARE(GnomeSettingsGio().read(GNOME_PROXY_KEYS), through_tool);
}

// Handing GnomeSettingsTool to the backend forces the way through the tool although GIO is
// available here. The user's settings are deliberately partial, a host without a port and a port
// without a host, so defaults have to come back beside set values.
void TestSystemProxy::gnome_tool_path_gives_the_users_settings_back()
{
    gsettings_set("org.gnome.system.proxy mode", "'manual'");
    gsettings_set("org.gnome.system.proxy.http host", "'proxy.corp'");
    gsettings_set("org.gnome.system.proxy.socks port", "1080");
    const QString before = engine_test::gnome_proxy_settings();
    SystemProxy proxy =
        proxy_on(std::make_unique<GnomeProxy>(std::make_unique<GnomeSettingsTool>()));
    proxy.switch_on();
    QVERIFY(gnome_points_here());
    proxy.switch_off();
    QCOMPARE(engine_test::gnome_proxy_settings(), before);
}

void TestSystemProxy::gnome_settings_kept_by_an_earlier_version_are_given_back()
{
    // The backup as versions that wrote through the tool kept it, left by a run that died
    // while connected.
    gsettings_set("org.gnome.system.proxy.https host", "'proxy.corp'");
    gsettings_set("org.gnome.system.proxy.https port", "3129");
    GnomeProxy().switch_on();
    // The value is the tool's text inside a JSON string, so "it's.corp" carries its double quotes
    // escaped. GNOME entries leave the type empty, and this list has no autoconfig-url.
    write_file(backup_path(), R"({"desktop": "gnome", "settings": [
        {"key": "org.gnome.system.proxy.http host", "type": "", "value": "\"it's.corp\""},
        {"key": "org.gnome.system.proxy.http port", "type": "", "value": "3128"},
        {"key": "org.gnome.system.proxy.https host", "type": "", "value": "'proxy.corp'"},
        {"key": "org.gnome.system.proxy.https port", "type": "", "value": "3129"},
        {"key": "org.gnome.system.proxy.socks host", "type": "", "value": "''"},
        {"key": "org.gnome.system.proxy.socks port", "type": "", "value": "0"},
        {"key": "org.gnome.system.proxy mode", "type": "", "value": "'manual'"}]})");
    SystemProxy proxy = proxy_on(std::make_unique<GnomeProxy>());
    // This object was never switched on, so what it gives back can come only from the file.
    proxy.switch_off();
    QCOMPARE(gnome("org.gnome.system.proxy mode"), QString("'manual'"));
    QCOMPARE(gnome("org.gnome.system.proxy.http host"), QString("\"it's.corp\""));
    QCOMPARE(gnome("org.gnome.system.proxy.http port"), QString("3128"));
    QCOMPARE(gnome("org.gnome.system.proxy.socks host"), QString("''"));
    QCOMPARE(gnome("org.gnome.system.proxy.socks port"), QString("0"));
    QVERIFY(!QFile::exists(backup_path()));
}

void TestSystemProxy::gnome_bad_values_are_refused_before_anything_is_written()
{
    const QString before = engine_test::gnome_proxy_settings();
    // Each list opens with a valid http host and ends with a bad entry: a mode that is not a
    // choice, text for a number, an unknown key, an unknown child schema, a schema outside the
    // proxy settings. If entries were written one by one as they were checked, the host would
    // already read 'a.corp' when the bad one was met.
    const QList<QList<system_proxy::GnomeValue>> bad = {
        {{"org.gnome.system.proxy.http host", "'a.corp'"}, {"org.gnome.system.proxy mode", "'on'"}},
        {{"org.gnome.system.proxy.http host", "'a.corp'"},
         {"org.gnome.system.proxy.http port", "'80'"}},
        {{"org.gnome.system.proxy.http host", "'a.corp'"},
         {"org.gnome.system.proxy.http nokey", "1"}},
        {{"org.gnome.system.proxy.http host", "'a.corp'"},
         {"org.gnome.system.proxy.nochild host", "''"}},
        {{"org.gnome.system.proxy.http host", "'a.corp'"},
         {"org.gnome.desktop.interface font-name", "''"}},
    };
    for (const QList<system_proxy::GnomeValue> &values : bad) {
        bool refused = false;
        try {
            // Only a std::runtime_error counts as a refusal; another kind of exception leaves the
            // loop and fails the case.
            GnomeSettingsGio().write(values);
        } catch (const std::runtime_error &) {
            refused = true;
        }
        QVERIFY(refused);
        // Compared within the loop, so a partial write is pinned to the list that caused it.
        QCOMPARE(engine_test::gnome_proxy_settings(), before);
    }
}

void TestSystemProxy::gnome_warns_without_schema_or_tool()
{
    if (!qEnvironmentVariableIsSet(WITHOUT_GNOME_SCHEMA)) {
        // GIO looks for its schemas once per process: this case runs in a copy of the program
        // whose data folders hold none.
        const QTemporaryDir no_data;
        // Both data variables point at an empty folder, and GSETTINGS_SCHEMA_DIR is removed
        // because GIO searches it as well. The marker makes the copy skip the dconf set-up and go
        // to the second half of this case.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(WITHOUT_GNOME_SCHEMA, "1");
        environment.insert("XDG_DATA_DIRS", no_data.path());
        environment.insert("XDG_DATA_HOME", no_data.path());
        environment.remove("GSETTINGS_SCHEMA_DIR");
        run_in_a_copy("gnome_warns_without_schema_or_tool", environment);
        // The parent's part ends here; run_in_a_copy() has already recorded a failure if there was
        // one.
        return;
    }
    // Confirms that the copy really lacks the schema. With it, GIO would do the work and the empty
    // PATH below would prove nothing.
    QVERIFY(!GnomeSettingsGio::available());
    const QTemporaryDir empty;
    const EnvOverride path("PATH", empty.path().toUtf8());
    VpnLogCapture log;
    SystemProxy proxy = proxy_on(std::make_unique<GnomeProxy>());
    proxy.switch_on();
    proxy.switch_off();
    const QStringList warnings = log.messages(QtWarningMsg);
    // One warning for each switch. The failed switch-on captured nothing, so no backup may appear
    // either.
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings.first().startsWith("Linux proxy error: gsettings"),
             qPrintable(warnings.first()));
    QVERIFY(!QFile::exists(backup_path()));
}

void TestSystemProxy::gnome_keeps_the_users_settings_while_none_can_be_stored_data()
{
    // What the copy sets before GIO first looks for a backend.
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    // The address names a socket in the test home that nothing listens on, so dconf cannot hand
    // its writes to its service.
    QTest::newRow("dconf without its bus")
        << QByteArray("DBUS_SESSION_BUS_ADDRESS")
        << QByteArray("unix:path=" + QFile::encodeName(testenv::home()) + "/no-bus");
    // GIO's memory backend accepts writes but holds them only inside the process, where neither
    // the desktop nor the gsettings tool sees them.
    QTest::newRow("a backend that keeps nothing")
        << QByteArray("GSETTINGS_BACKEND") << QByteArray("memory");
}

// Writes that are lost where GIO cannot store them must fail: taken for a success, the
// write-back would forget the user's settings and leave the proxy pointing here.
void TestSystemProxy::gnome_keeps_the_users_settings_while_none_can_be_stored()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    // The parent starts a copy for the very row it is in, by passing "function:row". The copy sees
    // the marker and carries on below.
    if (!qEnvironmentVariableIsSet(IN_A_COPY)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(IN_A_COPY, "1");
        run_in_a_copy(QString::fromLatin1(QTest::currentTestFunction()) + ':' +
                          QString::fromUtf8(QTest::currentDataTag()),
                      environment);
        return;
    }
    // Connected through the tool, on this copy's own dconf: the user's settings are kept.
    gsettings_set("org.gnome.system.proxy mode", "'auto'");
    const QString user = engine_test::gnome_proxy_settings();
    // Connects through the tool so that GIO stays unused in this process until the variable is
    // overridden below; its choice of backend cannot be changed afterwards. The temporary object
    // is gone after this statement, and the proxy and the backup both outlive it.
    proxy_on(std::make_unique<GnomeProxy>(std::make_unique<GnomeSettingsTool>())).switch_on();
    QVERIFY(gnome_points_here());
    // Kept as raw bytes, so the check below also notices a backup that was rewritten and not only
    // one that was deleted.
    const QByteArray kept = read_file(backup_path());
    QVERIFY(!kept.isEmpty());

    VpnLogCapture log;
    {
        // The backup file still holds the settings, so this switch-off tries to write them back
        // through GIO and has to notice that they were not stored.
        const EnvOverride unstorable(variable.constData(), value);
        proxy_on(std::make_unique<GnomeProxy>(std::make_unique<GnomeSettingsGio>())).switch_off();
    }
    const QStringList warnings = log.messages(QtWarningMsg);
    QVERIFY2(!warnings.isEmpty() && warnings.first().startsWith("Linux proxy error: GSettings: "),
             qPrintable(log.messages().join('\n')));
    // The failed write-back must change nothing: the same backup, and the proxy still pointing
    // here, so that a later switch-off can do the whole job.
    QCOMPARE(read_file(backup_path()), kept);
    QVERIFY(gnome_points_here());

    // Kept, they are given back once the settings can be stored.
    proxy_on(std::make_unique<GnomeProxy>(std::make_unique<GnomeSettingsTool>())).switch_off();
    QCOMPARE(engine_test::gnome_proxy_settings(), user);
    QVERIFY(!QFile::exists(backup_path()));
}

void TestSystemProxy::kde_gives_the_users_settings_back_data()
{
    QTest::addColumn<QByteArray>("kioslaverc"); // empty: no file

    QTest::newRow("no file") << QByteArray();
    QTest::newRow("PAC file") << QByteArray(
        "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad/p.pac\n");
    // The socksProxy entry is present but empty, a state that differs from a missing key and has
    // to come back as such.
    QTest::newRow("a company proxy")
        << QByteArray("[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp 3128\n"
                      "httpsProxy=http://proxy.corp 3128\nsocksProxy=\nNoProxyFor=*.corp\n");
}

void TestSystemProxy::kde_gives_the_users_settings_back()
{
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("kwriteconfig5").isEmpty(),
                    "kwriteconfig5 (Debian's libkf5config-bin)");
    QFETCH(QByteArray, kioslaverc);
    // The fetched column hides the function of the same name, so the path is reached with a
    // leading "::".
    if (!kioslaverc.isEmpty())
        write_file(::kioslaverc(), kioslaverc);
    // "Proxy Config Script" and "NoProxyFor" are compared as well, so that a change to entries
    // beyond the proxy addresses would show.
    const QStringList keys = {"ProxyType",  "httpProxy",           "httpsProxy",
                              "socksProxy", "Proxy Config Script", "NoProxyFor"};
    QStringList before;
    for (const QString &key : keys)
        before.append(kde(key));

    VpnLogCapture log;
    // This value alone sends the manager down the KDE path; the GNOME case unsets the same
    // variable.
    const EnvOverride desktop("XDG_CURRENT_DESKTOP", "KDE");
    VpnManager manager;
    manager._set_system_proxy(true);
    QCOMPARE(kde("ProxyType"), QString("1"));
    // KDE's form has a space between the address and the port, not a colon.
    QCOMPARE(kde("httpProxy"), QString("http://127.0.0.1 10809"));
    QCOMPARE(kde("httpsProxy"), QString("http://127.0.0.1 10809"));
    QCOMPARE(kde("socksProxy"), QString("socks://127.0.0.1 10808"));
    QVERIFY(log.contains(QtInfoMsg, "KDE proxy set"));
    // GNOME's keys are not KDE's: they stay as they were.
    QCOMPARE(gnome("org.gnome.system.proxy mode"), QString("'none'"));

    manager._set_system_proxy(false);
    QStringList after;
    for (const QString &key : keys)
        after.append(kde(key));
    // In the row without a file each key read "<absent>" before, so the switch-off has to remove
    // what it wrote; leaving empty entries behind would fail here.
    QCOMPARE(after, before);
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

void TestSystemProxy::kde_announces_changes_on_the_session_bus()
{
    TARVELO_REQUIRE(!QStandardPaths::findExecutable("kwriteconfig5").isEmpty() &&
                        !QStandardPaths::findExecutable("dbus-daemon").isEmpty(),
                    "kwriteconfig5 and dbus-daemon");
    // A private session bus, and a monitor on it.
    ChildProcess bus("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    // With --nofork the daemon stays the direct child, so kill() at the end reaches it, and
    // --print-address=1 sends its address to stdout.
    bus.start();
    // Waiting for the newline makes sure the address has arrived whole before it is read.
    QVERIFY(bus.wait_for_output([](const QByteArray &out) { return out.contains('\n'); }, 10000));
    const QByteArray address = bus.read_line().trimmed();
    // Has to be set before the monitor starts and before the switch, since both find the bus
    // through this variable.
    const EnvOverride bus_address("DBUS_SESSION_BUS_ADDRESS", address);
    ChildProcess monitor("dbus-monitor",
                         {"--session", "type='signal',interface='org.kde.KIO.Scheduler'"});
    monitor.start();
    // The monitor prints its own name once it listens.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.output().contains("NameAcquired"), 10000);

    SystemProxy proxy = proxy_on(std::make_unique<KdeProxy>());
    proxy.switch_on();
    // The signal travels through the bus to another process, so the output is polled rather than
    // checked once.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.output().contains("member=reparseSlaveConfiguration"), 10000);
    QVERIFY(monitor.output().contains("path=/KIO/Scheduler"));
    // Undoes the settings while the bus is still up, and the monitor is stopped before the bus it
    // is connected to.
    proxy.switch_off();
    monitor.kill();
    bus.kill();
}

void TestSystemProxy::kde_without_tools_warns_and_goes_on()
{
    const QTemporaryDir empty;
    const EnvOverride path("PATH", empty.path().toUtf8());
    VpnLogCapture log;
    SystemProxy proxy = proxy_on(std::make_unique<KdeProxy>());
    proxy.switch_on();
    proxy.switch_off();
    const QStringList warnings = log.messages(QtWarningMsg);
    // One warning for each switch. The first comes from reading the user's settings, which happens
    // before any write, so no kioslaverc may have been created.
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings.first(),
             QString("KDE proxy error: kreadconfig6 or kreadconfig5 is not installed"));
    QVERIFY(!QFile::exists(kioslaverc()));
}

void TestSystemProxy::mac_chooses_service_data()
{
    // The rows together give the rule: the first numbered line that names Wi-Fi or Ethernet, in
    // English or Chinese, wins, and "Wi-Fi" is the answer when none does.
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("service");

    QTest::newRow("Ethernet before Wi-Fi, name with spaces and parentheses")
        << LISTING_ETHERNET_FIRST << "Ethernet Adapter (en4)";
    QTest::newRow("Wi-Fi first") << "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n(2) Ethernet\n"
                                 << "Wi-Fi";
    // The Bluetooth line is passed over, and the number at the end belongs to the service's name.
    QTest::newRow("Chinese Ethernet") << "(1) Bluetooth PAN\n(2) 以太网 2\n"
                                      << "以太网 2";
    QTest::newRow("no matching line") << "(1) Bluetooth PAN\n(2) Thunderbolt Bridge\n"
                                      << "Wi-Fi";
    QTest::newRow("hardware lines alone do not match") << "(Hardware Port: Ethernet, Device: en1)\n"
                                                       << "Wi-Fi";
    // A numbered line with no name is skipped instead of being returned as an empty service.
    QTest::newRow("nothing after ') '") << "(1) \n(2) Ethernet\n"
                                        << "Ethernet";
    QTest::newRow("empty listing") << ""
                                   << "Wi-Fi";
    // The carriage return must not stay on the name: "Wi-Fi\r" would be an unknown service to
    // networksetup.
    QTest::newRow("carriage returns") << "(1) Wi-Fi\r\n"
                                      << "Wi-Fi";
}

void TestSystemProxy::mac_chooses_service()
{
    QFETCH(QString, listing);
    QFETCH(QString, service);
    QCOMPARE(system_proxy::choose_network_service(listing), service);
}

void TestSystemProxy::mac_gives_the_users_settings_back_data()
{
    QTest::addColumn<FakeNetworksetup::State>("user");
    QTest::addColumn<QStringList>("restoring"); // the calls that give the settings back

    const QString s = "Ethernet Adapter (en4)";
    // Without a server to put back, only the state commands run, and each proxy is switched off.
    QTest::newRow("no proxy") << FakeNetworksetup::State()
                              << QStringList{"-setwebproxystate|" + s + "|off",
                                             "-setsecurewebproxystate|" + s + "|off",
                                             "-setsocksfirewallproxystate|" + s + "|off"};
    // The server command comes before the state command for each kind, because setting a server
    // switches the proxy on. The SOCKS entry depends on it: set first, then "off", it ends up kept
    // but disabled.
    QTest::newRow("a company web proxy, a SOCKS server kept but off")
        << FakeNetworksetup::State{{"web", {"Yes", "proxy.corp", "3128"}},
                                   {"secureweb", {"Yes", "proxy.corp", "3128"}},
                                   {"socksfirewall", {"No", "socks.corp", "1080"}}}
        << QStringList{"-setwebproxy|" + s + "|proxy.corp|3128",
                       "-setwebproxystate|" + s + "|on",
                       "-setsecurewebproxy|" + s + "|proxy.corp|3128",
                       "-setsecurewebproxystate|" + s + "|on",
                       "-setsocksfirewallproxy|" + s + "|socks.corp|1080",
                       "-setsocksfirewallproxystate|" + s + "|off"};
}

void TestSystemProxy::mac_gives_the_users_settings_back()
{
    QFETCH(FakeNetworksetup::State, user);
    QFETCH(QStringList, restoring);
    const FakeNetworksetup tool(LISTING_ETHERNET_FIRST, user);
    const QString service = "Ethernet Adapter (en4)";
    QStringList before;
    for (const char *kind : {"web", "secureweb", "socksfirewall"})
        before.append(tool.describe(kind));
    VpnLogCapture log;
    SystemProxy proxy = proxy_on(std::make_unique<MacProxy>());

    proxy.switch_on();
    // Reading the user's settings looks the service up first and then asks for each of the three
    // proxies.
    const QStringList capture = {"-listnetworkserviceorder", "-getwebproxy|" + service,
                                 "-getsecurewebproxy|" + service,
                                 "-getsocksfirewallproxy|" + service};
    // Writing looks the service up again. No "on" command follows, since setting a server already
    // enables the proxy.
    const QStringList switching_on = {"-listnetworkserviceorder",
                                      "-setwebproxy|" + service + "|127.0.0.1|10809",
                                      "-setsecurewebproxy|" + service + "|127.0.0.1|10809",
                                      "-setsocksfirewallproxy|" + service + "|127.0.0.1|10808"};
    QCOMPARE(tool.calls(), capture + switching_on);
    QVERIFY(log.contains(QtInfoMsg, "macOS proxy set: HTTP=10809 SOCKS5=10808 [" + service + "]"));

    tool.clear_calls();
    proxy.switch_off();
    // The switch-off reads the current settings before it restores, hence the same four calls in
    // front.
    QCOMPARE(tool.calls(), capture + restoring);
    const QStringList kinds = {"web", "secureweb", "socksfirewall"};
    // The enabled state must match for each kind; the server and port are compared only where the
    // user had a server.
    for (int i = 0; i < kinds.size(); ++i) {
        const FakeNetworksetup::Proxy was = user.value(kinds.at(i));
        QCOMPARE(tool.proxy(kinds.at(i)).enabled, was.enabled);
        // A proxy that had no server keeps ours, switched off: networksetup cannot empty it.
        if (!was.server.isEmpty())
            QCOMPARE(tool.describe(kinds.at(i)), before.at(i));
    }
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

void TestSystemProxy::mac_switch_off_runs_every_command_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("warning"); // empty: none

    // Exit statuses are not looked at; a tool that dies is reported, and the rest still run.
    QTest::newRow("a command fails") << QByteArray("FAKE_NETWORKSETUP_FAIL") << QString();
    // A tool that dies of a signal is a fault of another kind than one that exits with 1, and
    // gives the one warning expected here.
    QTest::newRow("a command crashes")
        << QByteArray("FAKE_NETWORKSETUP_CRASH") << "macOS proxy error: networksetup: crashed";
}

void TestSystemProxy::mac_switch_off_runs_every_command()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, warning);
    const FakeNetworksetup tool("(1) Wi-Fi\n");
    SystemProxy proxy = proxy_on(std::make_unique<MacProxy>());
    proxy.switch_on();
    // Empties the log so that the positions used below count from the switch-off.
    tool.clear_calls();
    VpnLogCapture log;

    // Set only after the switch-on, and matching just the first of the three restoring commands.
    // The two that follow show whether the rest still runs.
    const EnvOverride fault(variable.constData(), "-setwebproxystate");
    proxy.switch_off();
    // Skips the service listing and the three reads, positions 0 to 3, and takes the three state
    // commands after them.
    QCOMPARE(tool.calls().mid(4, 3),
             QStringList({"-setwebproxystate|Wi-Fi|off", "-setsecurewebproxystate|Wi-Fi|off",
                          "-setsocksfirewallproxystate|Wi-Fi|off"}));
    // The web proxy is not checked: its command was made to fail before it changed the state.
    QCOMPARE(tool.proxy("secureweb").enabled, QString("No"));
    QCOMPARE(tool.proxy("socksfirewall").enabled, QString("No"));
    const QStringList warnings = log.messages(QtWarningMsg);
    if (warning.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(warning), qPrintable(warnings.first()));
    }
}

void TestSystemProxy::mac_failed_switch_on_gives_back_what_was_written()
{
    const FakeNetworksetup tool("(1) Wi-Fi\n", {{"web", {"Yes", "proxy.corp", "3128"}},
                                                {"secureweb", {"No", "", "0"}},
                                                {"socksfirewall", {"No", "", "0"}}});
    // The closing bar limits the fault to the command that sets the server.
    // "-setsecurewebproxystate" still works, so the give-back can switch that proxy off.
    const EnvOverride fail("FAKE_NETWORKSETUP_FAIL", "-setsecurewebproxy|");
    VpnLogCapture log;
    SystemProxy proxy = proxy_on(std::make_unique<MacProxy>());
    proxy.switch_on();

    // The third proxy is never written, and the first is given back.
    QVERIFY(!tool.calls().contains("-setsocksfirewallproxy|Wi-Fi|127.0.0.1|10808"));
    QCOMPARE(tool.describe("web"), QString("web Yes proxy.corp:3128"));
    QCOMPARE(tool.proxy("socksfirewall").enabled, QString("No"));
    const QStringList warnings = log.messages(QtWarningMsg);
    // Unlike a switch-off, a switch-on does heed a failing exit status: there is one warning, no
    // message of success, and the snapshot is dropped because the settings were already given
    // back.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith("macOS proxy error: "), qPrintable(warnings.first()));
    QVERIFY(log.messages(QtInfoMsg).filter("macOS proxy set").isEmpty());
    QVERIFY(!proxy.kept());
}

void TestSystemProxy::windows_restores_user_settings_exactly_data()
{
    QTest::addColumn<Registry>("user");

    // AutoConfigURL is not read or written by the switch, so it has to stay the same throughout.
    QTest::newRow("a company proxy") << Registry{{"ProxyEnable", dword(1)},
                                                 {"ProxyServer", text("proxy.corp:8080")},
                                                 {"ProxyOverride", text("*.corp;<local>")},
                                                 {"AutoConfigURL", text("http://wpad/wpad.dat")}};
    // Values of other types than usual are read and given back with their own types.
    QTest::newRow("switch as text, expandable server")
        << Registry{{"ProxyEnable", text("1")},
                    {"ProxyServer", text("%PROXY_HOST%:8080", RegistryValue::Type::ExpandSz)},
                    {"ProxyOverride", text("<local>", RegistryValue::Type::ExpandSz)}};
    // The server and the bypass list are missing here, which exercises the defaults that the
    // switch-off writes for absent values.
    QTest::newRow("switched off, as text") << Registry{{"ProxyEnable", text("0")}};
}

void TestSystemProxy::windows_restores_user_settings_exactly()
{
    QFETCH(Registry, user);
    // The backend takes ownership through the unique_ptr below. This plain pointer only looks into
    // the store and is valid for as long as the proxy lives.
    auto *store = new MemoryInternetSettings;
    store->values = user;
    // Without a backup file the snapshot lives only in memory, so kept() is the one source for the
    // give-back.
    SystemProxy proxy(
        std::make_unique<WindowsProxy>(std::unique_ptr<MemoryInternetSettings>(store)), nullptr);
    VpnLogCapture log;

    proxy.switch_on();
    Registry expected = user;
    // Lays our three values over the user's and leaves other names, such as AutoConfigURL, as they
    // are.
    expected.insert(ours());
    QCOMPARE(store->values, expected);
    // The key is opened for reading, read whole and closed before it is opened for writing, so a
    // failed read leaves the registry unchanged. The notifications come only after the second
    // close, when the new values are in place.
    QCOMPARE(store->calls,
             QStringList({"open Read", "read ProxyEnable", "read ProxyServer", "read ProxyOverride",
                          "close", "open Write", "write ProxyEnable", "write ProxyServer",
                          "write ProxyOverride", "close"}) +
                 NOTIFY);
    QVERIFY(log.contains(
        QtInfoMsg,
        "Windows proxy set: http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10808"));

    proxy.switch_off();
    // An absent value comes back as the empty default of its usual type, never deleted.
    expected = user;
    // The second argument counts only when the user lacked the value. A ProxyEnable of text "0"
    // stays text, and only a missing one becomes the number 0.
    expected.insert("ProxyEnable", user.value("ProxyEnable", dword(0)));
    expected.insert("ProxyServer", user.value("ProxyServer", text("")));
    expected.insert("ProxyOverride", user.value("ProxyOverride", text("")));
    QCOMPARE(store->values, expected);
    QVERIFY(!proxy.kept());
    QVERIFY(!log.messages(QtInfoMsg).filter("Windows proxy restored from backup: {").isEmpty());
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
}

void TestSystemProxy::windows_switch_off_without_backup_data()
{
    QTest::addColumn<Registry>("before");
    QTest::addColumn<Registry>("after");

    Registry ours_custom = ours();
    // A bypass list of the user's own choosing: force-clearing touches the switch and the server
    // alone, so "custom" has to survive it.
    ours_custom.insert("ProxyOverride", text("custom"));
    Registry cleared = ours_custom;
    cleared.insert("ProxyEnable", dword(0));
    cleared.insert("ProxyServer", text(""));
    QTest::newRow("ours: force-cleared") << ours_custom << cleared;
    // An earlier version wrote no https entry; what a crashed run of it left is ours too.
    Registry earlier = ours_custom;
    // With no snapshot to go by, the server text decides whose proxy it is, and this shorter form
    // without the https part has to be recognised as well.
    earlier.insert("ProxyServer", text("http=127.0.0.1:10809;socks=127.0.0.1:10808"));
    QTest::newRow("an earlier version's: force-cleared") << earlier << cleared;
    // The proxy is enabled but names corp:3128, so without a backup nothing shows it to be ours
    // and it stays.
    const Registry user = {{"ProxyEnable", dword(1)}, {"ProxyServer", text("corp:3128")}};
    QTest::newRow("the user's own: untouched") << user << user;
}

void TestSystemProxy::windows_switch_off_without_backup()
{
    QFETCH(Registry, before);
    QFETCH(Registry, after);
    auto *store = new MemoryInternetSettings;
    store->values = before;
    SystemProxy proxy(
        std::make_unique<WindowsProxy>(std::unique_ptr<MemoryInternetSettings>(store)), nullptr);
    VpnLogCapture log;
    proxy.switch_off();
    QCOMPARE(store->values, after);
    // The message has to appear exactly in the rows where something changed, and be missing where
    // the user's proxy was left alone.
    QCOMPARE(log.messages(QtInfoMsg).contains("Windows proxy force-cleared (no backup)"),
             before != after);
}

void TestSystemProxy::windows_failures_data()
{
    // True makes the fault strike the switch-on, false the switch-off that follows a switch-on
    // without faults.
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("failing_call");
    QTest::addColumn<QString>("outcome"); // "user", "cleared"

    // Nothing is written before the user's settings are read whole.
    QTest::newRow("reading") << true << "read ProxyServer"
                             << "user";
    // What was written is given back.
    QTest::newRow("writing ours") << true << "write ProxyOverride"
                                  << "user";
    // Giving back failed: at least our proxy is switched off.
    QTest::newRow("giving back") << false << "write ProxyServer"
                                 << "cleared";
}

void TestSystemProxy::windows_failures()
{
    QFETCH(bool, enable);
    QFETCH(QString, failing_call);
    QFETCH(QString, outcome);

    const Registry user = {{"ProxyEnable", dword(1)},
                           {"ProxyServer", text("corp:3128")},
                           {"ProxyOverride", text("<local>")}};
    auto *store = new MemoryInternetSettings;
    store->values = user;
    SystemProxy proxy(
        std::make_unique<WindowsProxy>(std::unique_ptr<MemoryInternetSettings>(store)), nullptr);
    // The give-back needs a snapshot, so that row connects first, before the fault is armed.
    if (!enable)
        proxy.switch_on();
    // A failure happens once, as a passing fault would.
    store->fail_on = {failing_call};
    // The recovery writes the same values again. In the row "writing ours" ProxyOverride fails
    // once while being set and must succeed while being given back.
    store->fail_once = true;
    VpnLogCapture log;

    if (enable)
        proxy.switch_on();
    else
        proxy.switch_off();
    // When the switch-on fails, the user's values stand as before. When the give-back fails at
    // ProxyServer, the user's ProxyEnable of 1 may already be back beside our server, so both are
    // cleared instead.
    if (outcome == "user") {
        QCOMPARE(store->values, user);
    } else {
        QCOMPARE(store->values.value("ProxyEnable"), dword(0));
        QCOMPARE(store->values.value("ProxyServer"), text(""));
    }
    // Exactly one warning, naming the first failure: the recovery that follows adds none of its
    // own.
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{"Windows proxy error: injected failure: " + failing_call});
}

// A backend with no store must turn both switches into one warning each and not follow the null
// pointer.
void TestSystemProxy::windows_without_registry_only_logs()
{
    SystemProxy proxy(std::make_unique<WindowsProxy>(nullptr), nullptr);
    VpnLogCapture log;
    proxy.switch_on();
    proxy.switch_off();
    QCOMPARE(log.messages(QtWarningMsg).size(), 2);
}

void TestSystemProxy::backup_file_follows_the_connection()
{
    SystemProxy proxy = proxy_on(std::make_unique<GnomeProxy>());
    gsettings_set("org.gnome.system.proxy mode", "'auto'");
    proxy.switch_on();
    QVERIFY(QFile::exists(backup_path()));
    // The backup may tell about a company's network, so the group and others get neither read nor
    // write access.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFile::permissions(backup_path()) & others, QFileDevice::Permissions());
    // The file and the copy in memory must hold the same snapshot, since a run that dies leaves
    // only the file for the next one.
    QCOMPARE(ProxyBackupFile(backup_path()).load(), proxy.kept());
    QCOMPARE(proxy.kept()->value_of("org.gnome.system.proxy mode"), QString("'auto'"));

    proxy.switch_off();
    QVERIFY2(!QFile::exists(backup_path()), "a normal disconnect leaves no backup behind");
}

void TestSystemProxy::failed_give_back_keeps_the_backup_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::newRow("GNOME") << "gnome";
    QTest::newRow("macOS") << "macos";
    QTest::newRow("Windows") << "windows";
}

// A write-back that fails (the tool crashes, the registry refuses) leaves the user's settings
// kept, in the file and with the guard, until one succeeds; forgotten, they would be gone.
void TestSystemProxy::failed_give_back_keeps_the_backup()
{
    QFETCH(QString, desktop);
    // Each desktop's tool fails its writes while `broken` holds.
    std::unique_ptr<FakeNetworksetup> networksetup;
    // Owned by the backend once that is made; it stays null for the other desktops.
    MemoryInternetSettings *registry = nullptr;
    std::unique_ptr<system_proxy::ProxyBackend> backend;
    // The settings object holds a reference to this flag, so break_writes() can turn the fault on
    // and off after the backend has been moved into the proxy.
    bool gnome_broken = false;
    if (desktop == "gnome") {
        gsettings_set("org.gnome.system.proxy mode", "'auto'");
        backend =
            std::make_unique<GnomeProxy>(std::make_unique<BreakableGnomeSettings>(gnome_broken));
    } else if (desktop == "macos") {
        networksetup = std::make_unique<FakeNetworksetup>(
            LISTING_ETHERNET_FIRST, FakeNetworksetup::State{{"web", {"Yes", "corp", "8080"}}});
        backend = std::make_unique<MacProxy>();
    } else {
        registry = new MemoryInternetSettings;
        registry->values = {{"ProxyEnable", dword(1)}, {"ProxyServer", text("corp:3128")}};
        backend = std::make_unique<WindowsProxy>(std::unique_ptr<MemoryInternetSettings>(registry));
    }
    // Each fault lets reads pass. On macOS the prefix "-set" crashes the setting commands but not
    // "-get" or the listing, and on Windows all three value names are listed, so neither the
    // give-back nor the clearing after it can get a write through.
    const auto break_writes = [&](bool broken) {
        if (desktop == "gnome") {
            gnome_broken = broken;
        } else if (desktop == "macos") {
            if (broken)
                qputenv("FAKE_NETWORKSETUP_CRASH", "-set");
            else
                qunsetenv("FAKE_NETWORKSETUP_CRASH");
        } else {
            registry->fail_on = broken ? QSet<QString>{"write ProxyEnable", "write ProxyServer",
                                                       "write ProxyOverride"}
                                       : QSet<QString>{};
        }
    };
    SystemProxy proxy = proxy_on(std::move(backend));
    QList<std::optional<ProxySnapshot>> guard_told;
    // Registered before the switch-on, so that the list also records the first snapshot.
    proxy.set_backup_observer(
        [&guard_told](const std::optional<ProxySnapshot> &kept) { guard_told << kept; });
    proxy.switch_on();
    const std::optional<ProxySnapshot> user = proxy.kept();
    QVERIFY(user);

    break_writes(true);
    VpnLogCapture log;
    proxy.switch_off();
    // Repaired before the checks: a failed check returns from this function at once, and the macOS
    // fault is a plain environment variable that would then stay set for later cases.
    break_writes(false);
    QVERIFY(!log.messages(QtWarningMsg).isEmpty());
    QCOMPARE(proxy.kept(), user);
    QCOMPARE(ProxyBackupFile(backup_path()).load(), user);
    // One entry only, from the switch-on. The failed switch-off told the observer nothing, so the
    // guard still has the user's settings.
    QCOMPARE(guard_told, QList<std::optional<ProxySnapshot>>{user});

    // The next try gives them back and only then forgets them.
    proxy.switch_off();
    QVERIFY(!proxy.kept());
    QVERIFY(!QFile::exists(backup_path()));
    // An empty optional tells the observer that nothing is kept any more, and it comes with the
    // switch-off that worked.
    QCOMPARE(guard_told.last(), std::optional<ProxySnapshot>());
    if (desktop == "gnome")
        QCOMPARE(gnome("org.gnome.system.proxy mode"), QString("'auto'"));
    else if (desktop == "macos")
        QCOMPARE(networksetup->describe("web"), QString("web Yes corp:8080"));
    else
        QCOMPARE(registry->values.value("ProxyServer"), text("corp:3128"));
}

void TestSystemProxy::backup_file_is_trusted_whole_or_not_at_all_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("settings") << QByteArray(R"({"desktop": "gnome", "settings": [
        {"key": "org.gnome.system.proxy mode", "type": "", "value": "'auto'"}]})")
                              << true;
    // This form is a bare list without a desktop name, with registry type names and a true number
    // for the DWORD.
    QTest::newRow("the Windows list of earlier versions")
        << QByteArray(R"([{"name": "ProxyEnable", "type": "REG_DWORD", "value": 1},
        {"name": "ProxyServer", "type": "REG_SZ", "value": "corp:3128"}])")
        << true;
    // Cut off in the middle, as an interrupted write would leave it.
    QTest::newRow("broken JSON") << QByteArray(R"({"desktop": "gnome", "sett)") << false;
    // One incomplete entry rejects the whole file. Loading the rest would give back only part of
    // the user's settings.
    QTest::newRow("one setting without a value")
        << QByteArray(R"({"desktop": "gnome", "settings": [{"key": "a", "type": ""}]})") << false;
    QTest::newRow("a number where text belongs")
        << QByteArray(R"({"desktop": "gnome", "settings": [{"key": "a", "type": "", "value": 1}]})")
        << false;
}

void TestSystemProxy::backup_file_is_trusted_whole_or_not_at_all()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loaded);
    write_file(backup_path(), content);
    QCOMPARE(ProxyBackupFile(backup_path()).load().has_value(), loaded);
    // A file in the right form still holds only what its backend records.
    const std::optional<system_proxy::ProxySnapshot> unknown_key =
        system_proxy::snapshot_from_json(Json::parse(
            R"({"desktop": "gnome", "settings": [{"key": "x y", "type": "", "value": "1"}]})"));
    // There are two gates: the parser checks only the form, so "x y" passes as a key, and
    // accepts() then refuses a key that the GNOME backend does not record. Without the second, a
    // wrong file could send writes to settings that have nothing to do with the proxy.
    QVERIFY(unknown_key && !GnomeProxy().accepts(*unknown_key));
}

// The test class is declared in a .cpp file, so its moc output is included after this line;
// without it the slots would have no meta-object code to link against.
TARVELO_TEST_GUILESS_MAIN(TestSystemProxy)
#include "test_systemproxy.moc"
