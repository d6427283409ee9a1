// The Windows-only layer against the real Win32 API (run under Wine on Linux): the Internet
// Settings key of the current user with WinINet's notification and the repair after a crash,
// the child created without a console window, processes found and stopped by id, the core's
// job object, the byte counters, the wake-up message after a sleep and the owner of a local
// listener. Values are set up and checked through the registry API directly, not through the
// code under test.
#include "tunnel/ProcessControl.h"
#include "tunnel/config/PortOwner.h"
#include "tunnel/core/NetCounters.h"
#include "tunnel/core/XrayProcess_win32.h"
#include "tunnel/guard/GuardLink.h"
#include "tunnel/health/PowerResumeFilter_win32.h"
#include "tunnel/proxy/SystemProxy.h"
#include "tunnel/proxy/SystemProxyWindows.h"
#include "tunnel/proxy/SystemProxy_win32.h"
#include "ui/app/CurrentUser_win32.h"
#include "ui/app/EndSessionFilter_win32.h"
#include "ui/app/InstancePipe_win32.h"

#include <QLoggingCategory>
#include <QProcess>

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <wininet.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using system_proxy::InternetSettingsStore;
using system_proxy::ProxySnapshot;
using system_proxy::SystemProxy;
using system_proxy::WindowsProxy;

namespace {

// The path is relative to HKEY_CURRENT_USER, so the tests read and write the live proxy settings
// of the user who runs them.
const wchar_t SUBKEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The order is a contract: entry i of a ProxyValues list belongs to name i here. The literals in
// the tests and switched_on() all give the switch first, then the server, then the bypass list.
const wchar_t *const VALUE_NAMES[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};

// Counts failed checks, not failed tests. main() compares it before and after a test to tell
// whether that test passed.
int g_failures = 0;

// Goes through UTF-8 so that non-ASCII proxy names can be printed in a failure message. The text
// ends at its first NUL, because it is passed as a C string.
std::string narrow(const std::wstring &text)
{
    return QString::fromWCharArray(text.c_str()).toUtf8().toStdString();
}

// A failure is counted and printed, but the test goes on. Code after a check must therefore still
// cope with the condition being false, for example by testing an optional again before it is
// dereferenced.
void check(bool ok, const std::string &what, const char *file, int line)
{
    if (ok)
        return;
    ++g_failures;
    std::printf("    FAIL %s:%d: %s\n", file, line, what.c_str());
}

// Macros rather than functions, so that the file and line printed are those of the failing check
// and the condition itself serves as the message.
#define CHECK(cond) check((cond), #cond, __FILE__, __LINE__)
// The message is an ordinary argument and is built even when the condition holds, so building it
// must be valid in the passing case too.
#define CHECK_MSG(cond, message) check((cond), message, __FILE__, __LINE__)

// A registry value as stored: its type and its data.
struct StoredValue
{
    // REG_NONE with empty data is the state before anything is filled in. `type` decides which of
    // the next two fields carries the data.
    DWORD type = REG_NONE;
    DWORD dword = 0;
    std::wstring text;

    static StoredValue dword_value(DWORD value) { return {REG_DWORD, value, {}}; }
    static StoredValue text_value(const std::wstring &value, DWORD type = REG_SZ)
    {
        return {type, 0, value};
    }

    // The type must match first, then the field that this type uses. The text "1" stored as REG_SZ
    // thus differs from the number 1, and equal texts differ when one is REG_SZ and the other
    // REG_EXPAND_SZ. This is what lets the tests notice a value restored with the wrong type.
    bool operator==(const StoredValue &other) const
    {
        return type == other.type &&
               (type == REG_DWORD ? dword == other.dword : text == other.text);
    }

    std::string describe() const
    {
        if (type == REG_DWORD)
            return std::to_string(dword) + " (REG_DWORD)";
        return "'" + narrow(text) + "' (type " + std::to_string(type) + ")";
    }
};

// The three proxy values, each absent or stored.
using ProxyValues = std::vector<std::optional<StoredValue>>;

// Owns one open handle to the key for as long as the object lives. The tests mostly use it as a
// temporary, so the handle is closed again before the code under test touches the key.
class SettingsKey
{
public:
    SettingsKey()
    {
        // RegCreateKeyExW opens the key or creates it when it is missing. Merely constructing this
        // class therefore brings a deleted key back; use exists() where the absence itself is
        // being tested.
        _ok = RegCreateKeyExW(HKEY_CURRENT_USER, SUBKEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &_key, nullptr) == ERROR_SUCCESS;
    }
    ~SettingsKey()
    {
        if (_ok)
            RegCloseKey(_key);
    }
    // A copy would hold the same handle, and the second destructor would close it again.
    SettingsKey(const SettingsKey &) = delete;
    SettingsKey &operator=(const SettingsKey &) = delete;

    // Opens without creating, unlike the constructor, so asking does not change the answer.
    static bool exists()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, SUBKEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    void put(const wchar_t *name, const std::optional<StoredValue> &value)
    {
        // An empty optional means "absent", so the value is deleted. The result is ignored because
        // the value may not have been there to begin with.
        if (!value) {
            RegDeleteValueW(_key, name);
            return;
        }
        if (value->type == REG_DWORD) {
            RegSetValueExW(_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value->dword),
                           sizeof value->dword);
            return;
        }
        // The registry takes a size in bytes and expects the terminating NUL to be counted:
        // L"keep" is stored as (4 + 1) * 2 = 10 bytes.
        RegSetValueExW(_key, name, 0, value->type,
                       reinterpret_cast<const BYTE *>(value->text.c_str()),
                       static_cast<DWORD>((value->text.size() + 1) * sizeof(wchar_t)));
    }

    std::optional<StoredValue> get(const wchar_t *name) const
    {
        DWORD type = 0;
        DWORD size = 0;
        // The first query passes no buffer and yields just the type and the size. Its failure is
        // read as "the value is absent".
        if (RegQueryValueExW(_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        // One zeroed wchar_t beyond the reported size ends the text even if the value was stored
        // without its terminating NUL, so the conversion to a string below cannot run past the
        // buffer.
        std::vector<BYTE> data(size + sizeof(wchar_t), 0);
        RegQueryValueExW(_key, name, nullptr, &type, data.data(), &size);
        if (type == REG_DWORD)
            return StoredValue::dword_value(*reinterpret_cast<const DWORD *>(data.data()));
        // Keeps the type found in the registry, so an expandable string is not turned into a plain
        // one. The text is returned as stored, with names such as %PROXY% unexpanded.
        return StoredValue::text_value(reinterpret_cast<const wchar_t *>(data.data()), type);
    }

    void put_all(const ProxyValues &values)
    {
        // Pairs values with names by index, so the list may hold at most as many entries as
        // VALUE_NAMES.
        for (std::size_t i = 0; i < values.size(); ++i)
            put(VALUE_NAMES[i], values[i]);
    }

    ProxyValues get_all() const
    {
        ProxyValues values;
        // Gives one entry per name, also for absent values, so two results can be compared as
        // whole lists.
        for (const wchar_t *name : VALUE_NAMES)
            values.push_back(get(name));
        return values;
    }

private:
    HKEY _key = nullptr;
    bool _ok = false;
};

std::string describe(const std::optional<StoredValue> &value)
{
    return value ? value->describe() : "absent";
}

void check_values(const ProxyValues &expected, const char *file, int line)
{
    // Reads the registry afresh through a handle of its own. It also creates the key if it is
    // missing, so it is no use for showing that nothing was written there.
    const ProxyValues actual = SettingsKey().get_all();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // One check per value, so a failure names the value that differs and shows both contents
        // with their types.
        check(actual[i] == expected[i],
              narrow(VALUE_NAMES[i]) + ": expected " + describe(expected[i]) + ", found " +
                  describe(actual[i]),
              file, line);
    }
}
// Variadic because the preprocessor splits a braced list at its commas: CHECK_VALUES({a, b, c})
// arrives as three macro arguments and is put together again by __VA_ARGS__.
#define CHECK_VALUES(...) check_values(__VA_ARGS__, __FILE__, __LINE__)

std::vector<std::string> logged(shim::LogLevel level)
{
    std::vector<std::string> texts;
    for (const shim::LogRecord &record : shim::log_records()) {
        if (record.level == level)
            texts.push_back(record.text);
    }
    return texts;
}

bool logged_line_starting(shim::LogLevel level, const std::string &prefix)
{
    for (const std::string &text : logged(level)) {
        // rfind with position 0 can match nowhere but at the very start, which makes it a "starts
        // with" test that does not search the rest of the line.
        if (text.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// What the application writes, spelled out here rather than asked of the code under test.
const wchar_t OUR_SERVER[] = L"http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10808";
// What earlier versions wrote: Chromium-based browsers read a bare "socks=" as SOCKS v4.
const wchar_t EARLIER_SERVER[] = L"http=127.0.0.1:10809;socks=127.0.0.1:10808";
const wchar_t OUR_BYPASS[] = L"localhost;127.*;10.*;192.168.*;172.16.*;<local>";

// The state expected whenever the proxy is on, in the order of VALUE_NAMES. Both texts are plain
// REG_SZ, whatever types the user's values had before.
ProxyValues switched_on()
{
    return {StoredValue::dword_value(1), StoredValue::text_value(OUR_SERVER),
            StoredValue::text_value(OUR_BYPASS)};
}

// ---- Internet Settings ----------------------------------------------------------------------

bool running_under_wine()
{
    // Wine's ntdll exports wine_get_version and the one of Windows does not. The module is loaded
    // in every Win32 process, so its handle can be looked up without loading or freeing anything.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The real registry store. Wine 8 refuses INTERNET_OPTION_REFRESH without a handle
// (ERROR_INTERNET_INCORRECT_HANDLE_TYPE) where Windows accepts it; only under Wine, and only
// that answer, is taken as success. The first refreshes can also be refused on purpose, to
// reach the failure path.
class RealSettings final : public InternetSettingsStore
{
public:
    // `refusals` is the number of refresh requests that fail before the rest go through. The
    // default 0 refuses none.
    explicit RealSettings(int refusals = 0) : _refusals(refusals) {}

    std::unique_ptr<system_proxy::InternetSettingsKey> open(Access access) override
    {
        return _real.open(access);
    }

    void set_option(quint32 option) override
    {
        const bool refresh = option == INTERNET_OPTION_REFRESH;
        // The counter goes down just for refresh requests, and the decrement yields the old,
        // non-zero value, so the branch is taken. With 1 refusal the first refresh throws and
        // leaves 0, and the second one reaches the system.
        if (refresh && _refusals > 0 && _refusals--)
            throw std::runtime_error("refresh refused by the test");
        // Calls WinINet directly instead of going through `_real`, because the error code has to
        // be looked at here to tell Wine's known answer from a real failure.
        if (refresh && running_under_wine()) {
            if (!InternetSetOptionW(nullptr, option, nullptr, 0) &&
                GetLastError() != ERROR_INTERNET_INCORRECT_HANDLE_TYPE)
                throw std::runtime_error("InternetSetOptionW(INTERNET_OPTION_REFRESH) failed");
            return;
        }
        // Other options, and the refresh on real Windows, take the path of the production code
        // unchanged.
        _real.set_option(option);
    }

private:
    system_proxy::Win32InternetSettings _real;
    int _refusals;
};

std::unique_ptr<InternetSettingsStore> real_settings(int refusals = 0)
{
    return std::make_unique<RealSettings>(refusals);
}

// The proxy on the real registry, without a kept backup.
SystemProxy system_proxy_on(std::unique_ptr<InternetSettingsStore> settings)
{
    return SystemProxy(std::make_unique<WindowsProxy>(std::move(settings)), nullptr);
}

// One case of the switching test. `before` and `after` differ where an absent value comes back as
// a stored default.
struct RoundTrip
{
    const char *name;
    ProxyValues before;
    ProxyValues after; // what switching off must leave
};

void test_switch_on_then_off_restores_the_user_settings()
{
    const std::wstring long_server = L"代理.例子:3128;" + std::wstring(700, L'x');
    const ProxyValues user = {StoredValue::dword_value(1),
                              StoredValue::text_value(L"proxy.corp:8080"),
                              StoredValue::text_value(L"*.corp;<local>")};
    // Values stored with other types than usual come back with their own types.
    const ProxyValues unusual = {StoredValue::text_value(L"1"),
                                 StoredValue::text_value(L"%PROXY%:3128", REG_EXPAND_SZ),
                                 StoredValue::text_value(L"%USERDOMAIN%;<local>", REG_EXPAND_SZ)};
    const RoundTrip cases[] = {
        {"a user proxy", user, user},
        {"no values at all: written back as disabled and empty text, never deleted",
         {std::nullopt, std::nullopt, std::nullopt},
         {StoredValue::dword_value(0), StoredValue::text_value(L""), StoredValue::text_value(L"")}},
        {"long non-ASCII text",
         {StoredValue::dword_value(0), StoredValue::text_value(long_server), std::nullopt},
         {StoredValue::dword_value(0), StoredValue::text_value(long_server),
          StoredValue::text_value(L"")}},
        {"a switch stored as text and expandable strings", unusual, unusual},
    };
    for (const RoundTrip &c : cases) {
        std::printf("    case: %s\n", c.name);
        SettingsKey().put_all(c.before);
        shim::clear_log();
        SystemProxy proxy = system_proxy_on(real_settings());

        proxy.switch_on();
        CHECK_VALUES(switched_on());
        CHECK(proxy.kept().has_value());
        CHECK(logged_line_starting(shim::LogLevel::Info,
                                   "Windows proxy set: http=127.0.0.1:10809;https=127.0.0.1:10809;"
                                   "socks=127.0.0.1:10808"));

        proxy.switch_off();
        CHECK_VALUES(c.after);
        CHECK(!proxy.kept().has_value());
        CHECK(logged_line_starting(shim::LogLevel::Info, "Windows proxy restored from backup: "));
        const std::vector<std::string> warnings = logged(shim::LogLevel::Warning);
        CHECK_MSG(warnings.empty(), "unexpected warning: " + (warnings.empty() ? "" : warnings[0]));
    }
}

void test_switch_off_without_backup_clears_only_ours()
{
    for (const wchar_t *server : {OUR_SERVER, EARLIER_SERVER}) {
        std::printf("    left: %s\n", narrow(server).c_str());
        const ProxyValues ours_custom = {StoredValue::dword_value(1),
                                         StoredValue::text_value(server),
                                         StoredValue::text_value(L"keep;<local>")};
        SettingsKey().put_all(ours_custom);
        shim::clear_log();
        system_proxy_on(real_settings()).switch_off();
        CHECK_VALUES({StoredValue::dword_value(0), StoredValue::text_value(L""),
                      StoredValue::text_value(L"keep;<local>")});
        CHECK(
            logged_line_starting(shim::LogLevel::Info, "Windows proxy force-cleared (no backup)"));
        CHECK(logged(shim::LogLevel::Warning).empty());
    }

    // The user's own proxy is not ours to switch off.
    const ProxyValues user = {StoredValue::dword_value(1), StoredValue::text_value(L"left.over:1"),
                              StoredValue::text_value(L"keep")};
    SettingsKey().put_all(user);
    system_proxy_on(real_settings()).switch_off();
    CHECK_VALUES(user);
}

void test_missing_key_fails_quietly_after_one_warning()
{
    // Removes the key itself with everything below it, not just the three values, so that opening
    // it fails.
    CHECK(RegDeleteTreeW(HKEY_CURRENT_USER, SUBKEY) == ERROR_SUCCESS);
    shim::clear_log();
    SystemProxy proxy = system_proxy_on(real_settings());

    proxy.switch_on();

    // Nothing is written when the user's settings cannot be read.
    const std::vector<std::string> warnings = logged(shim::LogLevel::Warning);
    // Exactly one: a failed attempt must be reported, but not once for every step that could not
    // be done.
    CHECK(warnings.size() == 1);
    CHECK(logged_line_starting(shim::LogLevel::Warning,
                               "Windows proxy error: opening Internet Settings: "));
    // Asked through exists() before any SettingsKey is constructed, since the constructor would
    // create the key and hide the fact that switch_on() had left it missing.
    CHECK(!SettingsKey::exists());
    CHECK(!proxy.kept().has_value());
    SettingsKey(); // put the key back for the cases that follow
}

void test_failed_notification_keeps_the_settings()
{
    const ProxyValues user = {StoredValue::dword_value(1), StoredValue::text_value(L"corp:3128"),
                              StoredValue::text_value(L"*.corp")};
    SettingsKey().put_all(user);
    shim::clear_log();
    // One refusal is used up by switch_on(). The refresh during switch_off() then goes through, so
    // the second half of the test runs the normal path.
    SystemProxy proxy = system_proxy_on(real_settings(1));

    proxy.switch_on();

    // The settings are written; only telling the programs failed, and that is reported.
    CHECK_VALUES(switched_on());
    CHECK(logged_line_starting(shim::LogLevel::Warning, "Windows proxy error: refresh refused"));
    // The restore works although the notification failed earlier, which shows that the backup
    // survived the error.
    proxy.switch_off();
    CHECK_VALUES(user);
}

void test_refused_option_is_reported()
{
    // Uses the production store directly. RealSettings would treat some options in its own way,
    // and here the real error message is wanted.
    system_proxy::Win32InternetSettings settings;
    std::string message;
    try {
        // A valid option first: it must not throw. If it did, the message would carry its number
        // instead of 65535 and the check below would fail.
        settings.set_option(INTERNET_OPTION_SETTINGS_CHANGED);
        settings.set_option(0xFFFF); // no such option
    } catch (const std::runtime_error &error) {
        message = error.what();
    }
    std::printf("    %s\n", message.c_str());
    CHECK(message.rfind("InternetSetOptionW(65535): ", 0) == 0);
    // WinINet's codes have no system text: the number must be there.
    const std::string code = " (error " + std::to_string(ERROR_INTERNET_INVALID_OPTION) + ")";
    // An "ends with" test by hand. The length is compared first because the subtraction is
    // unsigned and would wrap around for a message shorter than the expected ending.
    CHECK(message.size() > code.size() &&
          message.compare(message.size() - code.size(), code.size(), code) == 0);
}

// The backup as the per-user file keeps it: it outlives the run that dies while connected.
class KeptBackup final : public system_proxy::ProxyBackupStore
{
public:
    // The storage is shared with the test rather than owned, so the snapshot is still there after
    // the SystemProxy that saved it has been destroyed.
    explicit KeptBackup(std::shared_ptr<std::optional<ProxySnapshot>> kept) : _kept(std::move(kept))
    {}

    void save(const ProxySnapshot &snapshot) override { *_kept = snapshot; }
    std::optional<ProxySnapshot> load() const override { return *_kept; }
    void remove() override { _kept->reset(); }

private:
    std::shared_ptr<std::optional<ProxySnapshot>> _kept;
};

// A run that died while connected left `server` as "ProxyServer" (an earlier version wrote
// another text) and its backup of the user's settings.
void start_after_a_crash_that_left(const wchar_t *server)
{
    std::printf("    left: %s\n", narrow(server).c_str());
    const ProxyValues user = {StoredValue::dword_value(1),
                              StoredValue::text_value(L"proxy.corp:8080"),
                              StoredValue::text_value(L"*.corp;<local>")};
    SettingsKey().put_all(user);
    shim::clear_log();
    const auto kept = std::make_shared<std::optional<ProxySnapshot>>();
    {
        SystemProxy crashed_run(std::make_unique<WindowsProxy>(real_settings()),
                                std::make_unique<KeptBackup>(kept));
        crashed_run.switch_on();
        CHECK(kept->has_value());
    } // ends without switching off, as a killed application does
    CHECK_VALUES(switched_on());
    SettingsKey().put(L"ProxyServer", StoredValue::text_value(server));
    const ProxyValues left = SettingsKey().get_all();

    WindowsProxy next_run(real_settings());
    KeptBackup store(kept);
    CHECK_MSG(!SystemProxy::repair(next_run, store.load(), &store, [] { return false; }),
              "a core still serving the ports is left alone");
    CHECK_VALUES(left);
    CHECK(kept->has_value());

    CHECK(SystemProxy::repair(next_run, store.load(), &store, [] { return true; }));
    CHECK_VALUES(user);
    CHECK(!kept->has_value());
    CHECK_MSG(!SystemProxy::repair(next_run, store.load(), &store, [] { return true; }),
              "the user's own settings are not ours");
    CHECK_VALUES(user);
}

void test_start_after_a_crash_gives_the_user_settings_back()
{
    for (const wchar_t *left : {OUR_SERVER, EARLIER_SERVER})
        start_after_a_crash_that_left(left);
}

// ---- Child process without a console window -------------------------------------------------

// How many processes share this process's console; 0 when it has none.
DWORD console_process_count()
{
    // The size of the array does not limit the answer: when more processes share the console,
    // GetConsoleProcessList stores nothing but still returns their full number. Without a console
    // it fails and returns 0.
    DWORD ids[16];
    return GetConsoleProcessList(ids, 16);
}

std::wstring own_path()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Built from the returned length rather than by looking for a NUL. The tests start this same
    // executable again in its child modes.
    return std::wstring(path, length);
}

// The child reports the number of processes on its console as its exit code.
int run_console_probe(bool hidden)
{
    QProcess child;
    // Has to come before start(), because it changes how the process is created.
    if (hidden)
        hide_console_window(child);
    // -1 cannot be mistaken for a probe's answer: the expected values are 0 or more for a plain
    // child and exactly 1 for a hidden one.
    if (!child.start(QString::fromWCharArray(own_path().c_str()),
                     {QStringLiteral("--console-probe")}))
        return -1;
    return child.waitForExitCode();
}

void test_child_gets_no_share_of_the_parent_console()
{
    // Example: if this process and a shell share a console, the count here is 2 and a plain child,
    // joining them, reports 3. Without a console here, the child reports 0. The hidden child finds
    // itself alone on its own console and reports 1.
    const int shared = run_console_probe(false);
    const int hidden = run_console_probe(true);
    std::printf("    processes on the child's console: %d plain, %d hidden\n", shared, hidden);
    // A plain child shares this process's console (none when this process has none); a hidden
    // one runs on a windowless console of its own.
    CHECK(shared ==
          (console_process_count() == 0 ? 0 : static_cast<int>(console_process_count()) + 1));
    CHECK(hidden == 1);
}

// ---- Processes of an earlier run and of a killed application -----------------------------

QString own_program()
{
    return QString::fromWCharArray(own_path().c_str());
}

bool gone_within(qint64 pid, int ms)
{
    // Looks every 50 ms whether the id still has an executable, and once more after the last
    // pause, so an end during that pause is not missed. An empty path counts as "gone", so callers
    // first make sure that the id is a real one.
    for (int waited = 0; waited < ms; waited += 50) {
        if (process_control::executable_of(pid).isEmpty())
            return true;
        Sleep(50);
    }
    return process_control::executable_of(pid).isEmpty();
}

void test_a_process_is_recognised_and_stopped()
{
    QProcess child;
    CHECK(child.start(own_program(), {QStringLiteral("--sleep")}));
    const qint64 pid = child.processId();
    // Brought into the canonical form so that it can be compared with executable_of() as plain
    // text. Two spellings of the same path would otherwise look like different programs.
    const QString program = process_control::canonical_program(own_program());
    std::printf("    child %lld runs %s\n", static_cast<long long>(pid),
                program.toUtf8().toStdString().c_str());
    CHECK(!program.isEmpty());
    CHECK(process_control::executable_of(pid) == program);
    process_control::terminate(pid);
    // The end of a process is not immediate, so it is waited for rather than checked once.
    CHECK(gone_within(pid, 5000));
    // Id 0 stands for no usable process and must yield an empty path, not an error or somebody
    // else's program.
    CHECK(process_control::executable_of(0).isEmpty());
}

// "--application FILE tie|plain": starts a stand-in core, tied to this process's lifetime or
// not, writes its process id into FILE (0 when tying failed) and waits to be killed.
int run_application_stand_in(const std::string &pid_file, bool tie)
{
    QProcess core;
    if (!core.start(own_program(), {QStringLiteral("--sleep")}))
        return 2;
    shim::clear_log();
    if (tie)
        kill_with_application(core, false);
    const bool tied_or_plain = !tie || logged(shim::LogLevel::Warning).empty();
    std::ofstream(pid_file) << (tied_or_plain ? core.processId() : 0) << "\n";
    Sleep(60000);
    return 0;
}

// The stand-in application is killed the hard way; returns the process id of its core.
qint64 core_of_killed_application(bool tie)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // The name holds this process's id and the mode, so test runs side by side, or the two modes,
    // do not read each other's file.
    const std::string pid_file = std::string(folder) + "tarvelo-core-" +
                                 std::to_string(GetCurrentProcessId()) + (tie ? "-tied" : "-plain");
    // A file left from an earlier process with the same id would otherwise be read as the answer.
    DeleteFileA(pid_file.c_str());
    QProcess application;
    if (!application.start(own_program(),
                           {QStringLiteral("--application"), QString::fromUtf8(pid_file.c_str()),
                            tie ? QStringLiteral("tie") : QStringLiteral("plain")}))
        return -1;
    long long core = -1;
    // While the file is missing or still empty, reading leaves `core` at -1 and the loop goes on.
    // A written 0 ends the wait at once and reaches the caller as "tying failed". Nothing within
    // 10 seconds yields -1.
    for (int waited = 0; waited < 10000 && core < 0; waited += 50) {
        std::ifstream(pid_file) >> core;
        Sleep(50);
    }
    // Killed without a chance to clean up, which is the situation the job object is there for. The
    // wait that follows makes sure the application has ended before its core is looked at.
    process_control::kill(application.processId());
    application.waitForExitCode();
    DeleteFileA(pid_file.c_str());
    return core;
}

void test_the_core_dies_with_the_application()
{
    const qint64 tied = core_of_killed_application(true);
    CHECK_MSG(tied > 0, "the core was started and put into the application's job");
    // The id is tested again because the check above does not stop the test, and an id of 0 or -1
    // would look like a process that is gone.
    CHECK_MSG(tied > 0 && gone_within(tied, 5000), "the tied core outlived the application");

    // Without the job the same core survives, so the check above can fail.
    const qint64 plain = core_of_killed_application(false);
    CHECK(plain > 0);
    // The core has to be alive still after a whole second, so this check takes that long when it
    // passes.
    CHECK(plain > 0 && !gone_within(plain, 1000));
    // Nothing else stops this core before its own sleep of a minute is over.
    process_control::kill(plain);
    CHECK(gone_within(plain, 5000));
}

// A core that cannot join a job: one that must be tied is stopped at once, since it would
// outlive the application; any other goes on running.
void test_a_core_that_cannot_be_tied()
{
    for (const bool must_tie : {true, false}) {
        QProcess core;
        CHECK(core.start(own_program(), {QStringLiteral("--sleep")}));
        const qint64 pid = core.processId();
        shim::clear_log();
        CHECK(!put_into_job(nullptr, core, must_tie));
        CHECK(!logged(shim::LogLevel::Warning).empty());
        if (must_tie) {
            CHECK_MSG(gone_within(pid, 5000), "a core that must be tied outlived its failure");
            continue;
        }
        CHECK(!gone_within(pid, 1000));
        process_control::kill(pid);
        CHECK(gone_within(pid, 5000));
    }
}

// ---- The guard -------------------------------------------------------------------------------

QString guard_program()
{
    std::wstring path = own_path();
    // Keeps the folder with its separator and appends the guard's name, so the guard must lie
    // beside the test program. Without a separator find_last_of gives npos, npos + 1 wraps to 0,
    // and the bare file name remains.
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"guard_windows.exe";
    return QString::fromWCharArray(path.c_str());
}

// Gives a copy of every pipe handle of this process to `holder`, as a child started at an
// unlucky moment could have inherited one: the guard's write end among them.
void leak_pipes_into(qint64 holder)
{
    // If the holder cannot be opened, `target` is null and the loop condition skips all the work.
    const HANDLE target = OpenProcess(PROCESS_DUP_HANDLE, FALSE, DWORD(holder));
    // Handle values are multiples of 4, so trying 4, 8, ... up to 0x3FFC covers 4095 possible
    // handles without having to know which ones the guard link uses.
    for (quintptr value = 4; target && value < 0x4000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        HANDLE copy = nullptr;
        // A number that is not an open handle is reported as an unknown type and passed over.
        // `copy` is a handle within the holder, not within this process, so it must not be closed
        // here; it lives until the holder ends.
        if (GetFileType(handle) == FILE_TYPE_PIPE)
            DuplicateHandle(GetCurrentProcess(), handle, target, &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
    }
    if (target)
        CloseHandle(target);
}

// "--guarded-application FILE MODE": switches the proxy on with a guard beside it (as the
// application does), writes the guard's process id (and a second process id, see below) into
// FILE, and then, by MODE:
//   orderly      once FILE is gone, switches off and ends normally;
//   die          waits to be killed;
//   leak         the same, but a process of its own holds copies of its pipes (the second id);
//   kill-guard   kills its guard first and waits for the new one (the second id), then dies.
int run_guarded_application(const std::string &ready_file, const std::string &mode)
{
    // Declared before the proxy so that it is destroyed after it: the observer set below keeps a
    // reference to the guard.
    GuardLink guard(guard_program());
    SystemProxy proxy(std::make_unique<WindowsProxy>(real_settings()), nullptr);
    // Has to be set before switch_on(), so that the guard hears of the backup made there. When the
    // proxy is switched off, the observer gets an empty optional.
    proxy.set_backup_observer(
        [&guard](const std::optional<ProxySnapshot> &kept) { guard.set_proxy(kept); });
    proxy.switch_on();
    const qint64 first = guard.guard_pid();
    qint64 second = 0;
    QProcess holder;
    // The holder is started after the guard's pipe exists, so that there is something to copy into
    // it.
    if (mode == "leak" && holder.start(own_program(), {QStringLiteral("--sleep")})) {
        leak_pipes_into(holder.processId());
        second = holder.processId();
    } else if (mode == "kill-guard") {
        process_control::kill(first);
        // Waits until the link reports an id that is neither 0 (no guard at the moment) nor that
        // of the killed one. If none comes within 10 seconds, the old id or 0 is written out and
        // the test's own check fails.
        for (int waited = 0; waited < 10000 && (second == 0 || second == first); waited += 20) {
            second = guard.guard_pid();
            Sleep(20);
        }
    }
    // Written last, because the parent takes the file as the sign that the proxy is on and that
    // the second process, if the mode has one, is in place.
    std::ofstream(ready_file) << first << " " << second << "\n";
    for (int waited = 0; waited < 60000; waited += 50) {
        // The parent deletes the file to ask for a normal end. The other modes just stay in this
        // loop until they are killed, or return 1 after a minute.
        if (mode == "orderly" &&
            GetFileAttributesA(ready_file.c_str()) == INVALID_FILE_ATTRIBUTES) {
            proxy.switch_off();
            return 0;
        }
        Sleep(50);
    }
    return 1;
}

// Zeros mean "not started", so the tests compare the ids with 0 before they wait for a process to
// go.
struct GuardedRun
{
    qint64 application = 0;
    qint64 guard = 0;
    qint64 second = 0; // see run_guarded_application
};

// Starts the stand-in; its standard error (and its guard's) goes to `errors` when given.
GuardedRun start_guarded_application(QProcess &application, const std::string &ready_file,
                                     const char *mode, const std::string &errors = {})
{
    DeleteFileA(ready_file.c_str());
    HANDLE error_file = INVALID_HANDLE_VALUE;
    if (!errors.empty()) {
        // The handle must be marked inheritable when it is created, otherwise the child could not
        // use it.
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        // With append access, writes go to the end of the file, so the application and its guard
        // can share the handle without overwriting each other. CREATE_ALWAYS empties a file left
        // from before.
        error_file =
            CreateFileA(errors.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        application.setCreateProcessArgumentsModifier(
            [error_file](QProcess::CreateProcessArguments *arguments) {
                auto *startup = static_cast<STARTUPINFOW *>(arguments->startupInfo);
                // This flag makes the child take all three standard handles from the structure, so
                // input and output have to be filled in as well, not just the error handle.
                startup->dwFlags |= STARTF_USESTDHANDLES;
                startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
                startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
                startup->hStdError = error_file;
                // Without inheritance the handle value in the structure would mean nothing in the
                // child.
                arguments->inheritHandles = true;
            });
    }
    const bool started = application.start(own_program(), {QStringLiteral("--guarded-application"),
                                                           QString::fromUtf8(ready_file.c_str()),
                                                           QString::fromUtf8(mode)});
    // Closed after start(), not before: the child has inherited its own copy by then, and this
    // process no longer needs one.
    if (error_file != INVALID_HANDLE_VALUE)
        CloseHandle(error_file);
    if (!started)
        return {};
    long long guard = 0;
    long long second = 0;
    for (int waited = 0; waited < 15000 && guard <= 0; waited += 50) {
        std::ifstream(ready_file) >> guard >> second;
        Sleep(50);
    }
    return {application.processId(), guard, second};
}

std::string read_text(const std::string &path)
{
    std::ifstream file(path);
    // A file that cannot be opened gives an empty text, which then fails the caller's search.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool values_become(const ProxyValues &expected, int ms)
{
    // Compares all three values at once, so a restore that is halfway through does not count. One
    // more look after the last pause catches a change made during it.
    for (int waited = 0; waited < ms; waited += 20) {
        if (SettingsKey().get_all() == expected)
            return true;
        Sleep(20);
    }
    return SettingsKey().get_all() == expected;
}

void test_guard_gives_the_settings_back()
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string ready_file =
        std::string(folder) + "tarvelo-guard-" + std::to_string(GetCurrentProcessId());
    // The bypass list is an expandable string, so the guard is also held to giving back the type,
    // which has to travel to another process along with the text.
    const ProxyValues user = {StoredValue::dword_value(1),
                              StoredValue::text_value(L"proxy.corp:8080"),
                              StoredValue::text_value(L"<local>", REG_EXPAND_SZ)};

    std::printf("    case: the application is killed\n");
    SettingsKey().put_all(user);
    {
        // The guard's warnings go where the application's go.
        const std::string errors = ready_file + "-errors";
        QProcess application;
        const GuardedRun run = start_guarded_application(application, ready_file, "die", errors);
        CHECK_MSG(run.guard > 0, "the application started its guard");
        // No waiting is needed: the ready file is written after switch_on() has returned.
        CHECK_VALUES(switched_on());
        // The tick count is unsigned, so the difference below is right even if the counter wraps
        // in between.
        const DWORD killed = GetTickCount();
        process_control::kill(run.application);
        application.waitForExitCode();
        CHECK_MSG(values_become(user, 10000), "the guard did not give the settings back");
        std::printf("    given back %lu ms after the kill\n", GetTickCount() - killed);
        CHECK_MSG(run.guard > 0 && gone_within(run.guard, 5000), "the guard did not end");
        // Read after the guard has ended, so that all it had to say is already in the file.
        CHECK_MSG(read_text(errors).find("The system proxy was left pointing at a tunnel") !=
                      std::string::npos,
                  "the guard's warning did not reach the application's standard error");
        DeleteFileA(errors.c_str());
    }

    std::printf("    case: the application is killed while a copy of its pipe lives on\n");
    SettingsKey().put_all(user);
    {
        QProcess application;
        const GuardedRun run = start_guarded_application(application, ready_file, "leak");
        CHECK_MSG(run.second > 0, "a process holds copies of the application's pipes");
        CHECK_VALUES(switched_on());
        process_control::kill(run.application);
        application.waitForExitCode();
        // The pipe stays open: only the application's process handle tells the guard.
        CHECK_MSG(values_become(user, 10000), "the guard did not give the settings back");
        CHECK_MSG(run.guard > 0 && gone_within(run.guard, 5000), "the guard did not end");
        // The holder is stopped after the checks, since its copies have to keep the pipe open
        // while the guard decides.
        process_control::kill(run.second);
        CHECK(gone_within(run.second, 5000));
    }

    std::printf("    case: the guard is killed, then the application\n");
    SettingsKey().put_all(user);
    {
        QProcess application;
        const GuardedRun run = start_guarded_application(application, ready_file, "kill-guard");
        // Both conditions are needed: 0 means that no guard was running at the end of the wait,
        // and the first id means that it was never replaced.
        CHECK_MSG(run.second > 0 && run.second != run.guard, "a new guard replaced the killed one");
        CHECK_VALUES(switched_on());
        process_control::kill(run.application);
        application.waitForExitCode();
        CHECK_MSG(values_become(user, 10000), "the new guard did not give the settings back");
        CHECK_MSG(run.second > 0 && gone_within(run.second, 5000), "the new guard did not end");
    }

    std::printf("    case: the user changes the proxy, then the application is killed\n");
    SettingsKey().put_all(user);
    {
        QProcess application;
        const GuardedRun run = start_guarded_application(application, ready_file, "die");
        // The server is now the user's, while the bypass list is still ours. The guard must treat
        // this as the user's choice and not put the old backup over it.
        const ProxyValues changed = {StoredValue::dword_value(1),
                                     StoredValue::text_value(L"mine.now:1"),
                                     StoredValue::text_value(OUR_BYPASS)};
        SettingsKey().put_all(changed);
        process_control::kill(run.application);
        application.waitForExitCode();
        // The end of the guard comes before the look at the registry: checked earlier, the values
        // could still be untouched just because the guard had not acted yet.
        CHECK_MSG(run.guard > 0 && gone_within(run.guard, 5000), "the guard did not end");
        CHECK_VALUES(changed);
    }

    std::printf("    case: the application switches off and ends normally\n");
    SettingsKey().put_all(user);
    {
        QProcess application;
        const GuardedRun run = start_guarded_application(application, ready_file, "orderly");
        CHECK_VALUES(switched_on());
        DeleteFileA(ready_file.c_str());
        CHECK(application.waitForExitCode() == 0);
        CHECK_MSG(run.guard > 0 && gone_within(run.guard, 5000), "the guard did not end");
        CHECK_VALUES(user);
    }
    DeleteFileA(ready_file.c_str());
}

// ---- The end of the session and the single-instance key ---------------------------------------

// A top-level window that hands its messages to a native event filter, as Qt's window procedure
// does with every message it gets.
QAbstractNativeEventFilter *g_window_filter = nullptr;

LRESULT CALLBACK filtered_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    MSG msg = {window, message, wparam, lparam, DWORD(GetMessageTime()), {}};
    qintptr result = 0;
    if (g_window_filter && g_window_filter->nativeEventFilter("windows_generic_MSG", &msg, &result))
        return result;
    return DefWindowProcW(window, message, wparam, lparam);
}

void test_end_session_reaches_the_filter()
{
    int ended = 0;
    EndSessionFilter filter([&ended] { ++ended; });
    g_window_filter = &filter;
    WNDCLASSW type = {};
    type.lpfnWndProc = filtered_window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"TarveloEndSessionTest";
    RegisterClassW(&type);
    // Message-only: it needs no display, and gets sent messages all the same.
    const HWND window = CreateWindowExW(0, type.lpszClassName, L"test", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, type.hInstance, nullptr);
    CHECK(window != nullptr);

    // Windows asks first, then tells whether the session really ends.
    CHECK(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) != 0);
    // FALSE in wparam says that the session goes on after all, for instance because another
    // program objected. The filter has to tell this from the real end below.
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    CHECK_MSG(ended == 0, "a session end that was called off ended the application");
    CHECK(SendMessageW(window, WM_QUERYENDSESSION, 0, 0) != 0);
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    CHECK_MSG(ended == 1, "the end of the session did not reach the application");

    // The window goes first, because a class cannot be unregistered while one of its windows
    // exists. The filter pointer is cleared last, since destroying the window still sends messages
    // through the procedure.
    DestroyWindow(window);
    UnregisterClassW(type.lpszClassName, type.hInstance);
    g_window_filter = nullptr;
}

void test_the_lock_is_named_for_the_user()
{
    const QString sid = app::current_user_sid();
    std::printf("    the user's SID: %s\n", sid.toUtf8().constData());
    CHECK(sid.toStdWString().rfind(L"S-1-", 0) == 0);
    // Two calls must agree, because a name built from the SID serves to find an instance that is
    // already running.
    CHECK(app::current_user_sid() == sid);
}

const char *holder_name(app::PipeHolder holder)
{
    switch (holder) {
    case app::PipeHolder::Nobody:
        return "nobody";
    case app::PipeHolder::User:
        return "the user";
    case app::PipeHolder::Busy:
        return "busy";
    case app::PipeHolder::Stranger:
        return "a stranger";
    }
    return "?";
}

bool holder_is(const QString &name, const QString &sid, app::PipeHolder expected)
{
    const app::PipeHolder found = app::find_pipe_server(name, sid);
    if (found != expected)
        std::printf("    found %s, not %s\n", holder_name(found), holder_name(expected));
    return found == expected;
}

void test_the_instance_pipe_is_the_users_own()
{
    const QString user = app::current_user_sid();
    const QString name = QStringLiteral("Tarvelo_Test_Instance-") +
                         QString::number(static_cast<unsigned long>(GetCurrentProcessId()));
    CHECK(holder_is(name, user, app::PipeHolder::Nobody));
    {
        QString error;
        const std::unique_ptr<app::InstancePipe> pipe = app::InstancePipe::take(name, user, &error);
        CHECK_MSG(pipe != nullptr,
                  std::string("taking a free pipe: ") + error.toUtf8().constData());
        // Every later start finds it, however many come.
        bool all_found = true;
        for (int start = 0; start < 50; ++start)
            all_found = holder_is(name, user, app::PipeHolder::User) && all_found;
        CHECK_MSG(all_found, "a later start missed the running instance");
        // The same server, taken for someone else's: the check reads the server's user.
        CHECK(holder_is(name, QStringLiteral("S-1-5-21-1-2-3-1001"), app::PipeHolder::Stranger));
        // Only the first instance may be made: a second start never serves beside the first.
        QString second_error;
        CHECK(!app::InstancePipe::take(name, user, &second_error));
        std::printf("    a second take: %s\n", second_error.toUtf8().constData());
        CHECK(!second_error.isEmpty());
    }
    CHECK_MSG(holder_is(name, user, app::PipeHolder::Nobody), "the pipe outlived its owner");

    // A pipe that somebody else made first under the name is never taken over nor served
    // beside, even when it lets anyone in.
    const std::wstring path = L"\\\\.\\pipe\\" + name.toStdWString();
    const HANDLE planted = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                            PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    CHECK(planted != INVALID_HANDLE_VALUE);
    QString error;
    CHECK(!app::InstancePipe::take(name, user, &error));
    std::printf("    beside a planted pipe: %s\n", error.toUtf8().constData());
    CloseHandle(planted);
}

// ---- Byte counters --------------------------------------------------------------------------

// Sends the bytes through a loopback TCP connection.
bool send_over_loopback(std::size_t bytes)
{
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays 0 from the zeroed structure, so the system picks a free one. getsockname()
    // below reads it back for the client to connect to.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(server, 1);
    getsockname(server, reinterpret_cast<sockaddr *>(&address), &length);

    std::size_t received = 0;
    // Reads on a thread of its own: the traffic is far larger than the socket buffers, so a sender
    // without a reader would block.
    std::thread reader([&] {
        SOCKET peer = accept(server, nullptr, nullptr);
        char buffer[65536];
        int n = 0;
        // recv gives 0 once the sender has shut down and all data is taken, and a negative number
        // on error. Both end the loop.
        while ((n = recv(peer, buffer, sizeof buffer, 0)) > 0)
            received += static_cast<std::size_t>(n);
        closesocket(peer);
    });
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool ok = connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    const std::vector<char> block(65536, 'x');
    // Sends whole blocks, so the amount is rounded up: 100000 bytes would become two blocks,
    // 131072 bytes. The 32 MiB of the test are exactly 512 blocks.
    for (std::size_t sent = 0; ok && sent < bytes; sent += block.size())
        ok = send(client, block.data(), static_cast<int>(block.size()), 0) > 0;
    shutdown(client, SD_SEND);
    closesocket(client);
    // `received` is a plain variable written by the thread, so it may be read only after the join.
    reader.join();
    closesocket(server);
    return ok && received >= bytes;
}

// The octets of the system's loopback interface, read here without the code under test.
std::optional<net::ByteCounters> loopback_octets()
{
    MIB_IF_TABLE2 *table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR || !table)
        return std::nullopt;
    std::optional<net::ByteCounters> found;
    for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
        // Stops at the first loopback interface found. Outgoing octets are put in the place of
        // sent bytes and incoming ones in that of received bytes.
        if (table->Table[i].Type == IF_TYPE_SOFTWARE_LOOPBACK)
            found = net::ByteCounters{table->Table[i].OutOctets, table->Table[i].InOctets};
    }
    // The table was allocated by GetIfTable2 and has to be given back with this call.
    FreeMibTable(table);
    return found;
}

void test_byte_counters_leave_out_loopback_traffic()
{
    // Far more than the rest of the machine sends in the moment this takes.
    constexpr std::size_t TRAFFIC = 32 * 1024 * 1024;
    // Both kinds of counters are read before and after the same traffic, so the two growths can be
    // set against each other.
    const std::optional<net::ByteCounters> before = net::read_byte_counters();
    const std::optional<net::ByteCounters> loopback_before = loopback_octets();
    CHECK(before.has_value());
    CHECK(loopback_before.has_value());
    CHECK(send_over_loopback(TRAFFIC));
    const std::optional<net::ByteCounters> after = net::read_byte_counters();
    const std::optional<net::ByteCounters> loopback_after = loopback_octets();
    CHECK(after.has_value());
    CHECK(loopback_after.has_value());
    // The checks above do not stop the test, and the lines below dereference all four.
    if (!before || !after || !loopback_before || !loopback_after)
        return;
    std::printf(
        "    counters grew by %llu sent, %llu received; loopback by %llu, %llu\n",
        static_cast<unsigned long long>(after->sent - before->sent),
        static_cast<unsigned long long>(after->received - before->received),
        static_cast<unsigned long long>(loopback_after->sent - loopback_before->sent),
        static_cast<unsigned long long>(loopback_after->received - loopback_before->received));
    // The system saw the traffic on its loopback interface; the totals did not take it in.
    CHECK(loopback_after->sent >= loopback_before->sent + TRAFFIC);
    CHECK(loopback_after->received >= loopback_before->received + TRAFFIC);
    // A growth below 33554432 bytes means the test's traffic was not counted. It need not be zero,
    // since other programs may use the network meanwhile. The loopback checks above show that
    // there was something to leave out.
    CHECK(after->sent < before->sent + TRAFFIC);
    CHECK(after->received < before->received + TRAFFIC);
}

// A top-level window of this process whose procedure hands every message to the filter the
// way Qt's windows do (a MSG, the type "windows_generic_MSG"), as the system broadcasts it.
class FilteredWindow
{
public:
    explicit FilteredWindow(QAbstractNativeEventFilter &filter)
    {
        // Set before the window is created, because creation already sends messages to the
        // procedure. The pointer is shared by the class, so just one such window can be in use at
        // a time.
        s_filter = &filter;
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &FilteredWindow::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TarveloFilteredWindow";
        RegisterClassW(&window_class);
        // A real top-level window, never shown. A message-only window as in the end-of-session
        // test would not do, because broadcasts do not reach those.
        _window = CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10,
                                  10, nullptr, nullptr, window_class.hInstance, nullptr);
    }
    ~FilteredWindow()
    {
        DestroyWindow(_window);
        UnregisterClassW(L"TarveloFilteredWindow", GetModuleHandleW(nullptr));
        s_filter = nullptr;
    }

    bool created() const { return _window != nullptr; }

private:
    // Static because Windows calls a plain function without an object. That is also why the filter
    // is kept in a static member.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        MSG msg{window, message, wparam, lparam, 0, {}};
        qintptr result = 0;
        if (s_filter && s_filter->nativeEventFilter("windows_generic_MSG", &msg, &result))
            return result;
        return DefWindowProcW(window, message, wparam, lparam);
    }

    static inline QAbstractNativeEventFilter *s_filter = nullptr;
    HWND _window = nullptr;
};

// Broadcast as Windows does after a sleep: to every top-level window.
void broadcast_power_event(WPARAM event)
{
    DWORD_PTR answer = 0;
    // The broadcast also goes to the windows of other programs, so hung ones are skipped and each
    // window gets at most 5 seconds. It is sent, not posted: the filter has run by the time the
    // call returns, and the counter can be checked at once.
    SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, event, 0, SMTO_ABORTIFHUNG, 5000,
                        &answer);
}

void test_the_wake_up_is_noticed()
{
    int resumes = 0;
    PowerResumeFilter filter([&resumes] { ++resumes; });
    // Declared after the filter, so that it is destroyed first and no message can reach a filter
    // that is gone.
    FilteredWindow window(filter);
    CHECK(window.created());
    // Going to sleep uses the same message with another event, so the filter has to look at wparam
    // and not just at the message number.
    broadcast_power_event(PBT_APMSUSPEND);
    CHECK(resumes == 0);
    broadcast_power_event(PBT_APMRESUMEAUTOMATIC);
    CHECK(resumes == 1);
    // The other notices of a wake-up come with or after the automatic one, never without it.
    broadcast_power_event(PBT_APMRESUMESUSPEND);
    broadcast_power_event(PBT_APMPOWERSTATUSCHANGE);
    CHECK(resumes == 1);
}

// ---- Who listens on a local port ----------------------------------------------------------

// A listening socket of this process on `address`, port chosen by the system; INVALID_SOCKET
// when it cannot be made.
SOCKET listen_on(ULONG address, int *port)
{
    const SOCKET socket_handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(address);
    int size = sizeof bound;
    if (socket_handle == INVALID_SOCKET ||
        bind(socket_handle, reinterpret_cast<sockaddr *>(&bound), sizeof bound) != 0 ||
        listen(socket_handle, 4) != 0 ||
        getsockname(socket_handle, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
        if (socket_handle != INVALID_SOCKET)
            closesocket(socket_handle);
        return INVALID_SOCKET;
    }
    *port = ntohs(bound.sin_port);
    return socket_handle;
}

// The owner that the system's own table names for the IPv4 listener on `port`, read here
// directly; -1 when it lists none.
qint64 reported_owner(int port)
{
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<BYTE> buffer(size + 4096);
    size = DWORD(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                            0) != NO_ERROR)
        return -1;
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port)
            return table->table[i].dwOwningPid;
    }
    return -1;
}

void test_a_listener_is_known_by_its_owner()
{
    // Another process, as a stranger on the machine is.
    QProcess other;
    CHECK(other.start(own_program(), {QStringLiteral("--sleep")}));
    const qint64 stranger = other.processId();
    const qint64 self = GetCurrentProcessId();
    for (const ULONG address : {ULONG(INADDR_LOOPBACK), ULONG(INADDR_ANY)}) {
        std::printf("    case: listening on %s\n",
                    address == INADDR_LOOPBACK ? "127.0.0.1" : "every address");
        int port = 0;
        const SOCKET listener = listen_on(address, &port);
        CHECK(listener != INVALID_SOCKET);
        // Windows names the owner; Wine 8 names none (0) for every socket, and a listener
        // whose owner is unknown is never taken for our core.
        const qint64 owner = reported_owner(port);
        std::printf("    the system names owner %lld\n", owner);
        CHECK(owner == self || (owner == 0 && running_under_wine()));
        CHECK(xray::port_use(port, self) ==
              (owner == self ? xray::PortUse::Core : xray::PortUse::Stranger));
        CHECK(xray::port_use(port, stranger) == xray::PortUse::Stranger);
        CHECK(xray::port_use(port, 0) == xray::PortUse::Stranger);
        closesocket(listener);
        CHECK(xray::port_use(port, self) == xray::PortUse::Free);
    }
    process_control::kill(stranger);
    CHECK(gone_within(stranger, 5000));
}

struct TestCase
{
    const char *name;
    void (*run)();
};

const TestCase TESTS[] = {
    {"switch on, then off, restores the user's settings with their types",
     test_switch_on_then_off_restores_the_user_settings},
    {"switch off without a backup clears only our settings",
     test_switch_off_without_backup_clears_only_ours},
    {"a missing key fails quietly after one warning",
     test_missing_key_fails_quietly_after_one_warning},
    {"a failed WinINet notification keeps the settings",
     test_failed_notification_keeps_the_settings},
    {"a refused WinINet option is reported", test_refused_option_is_reported},
    {"a start after a crash gives the user's settings back",
     test_start_after_a_crash_gives_the_user_settings_back},
    {"the guard gives the user's settings back when the application dies",
     test_guard_gives_the_settings_back},
    {"the end of the session reaches the application's filter",
     test_end_session_reaches_the_filter},
    {"the single-instance key is named for the user", test_the_lock_is_named_for_the_user},
    {"the single-instance pipe is the user's own, made as its first instance",
     test_the_instance_pipe_is_the_users_own},
    {"the child gets no share of the parent's console",
     test_child_gets_no_share_of_the_parent_console},
    {"a process is recognised and stopped", test_a_process_is_recognised_and_stopped},
    {"the core dies with the application", test_the_core_dies_with_the_application},
    {"a core that cannot be tied", test_a_core_that_cannot_be_tied},
    {"the byte counters leave out loopback traffic", test_byte_counters_leave_out_loopback_traffic},
    {"the wake-up after a sleep is noticed", test_the_wake_up_is_noticed},
    {"a listener is known by its owner", test_a_listener_is_known_by_its_owner},
};

} // namespace

int main(int argc, char **argv)
{
    // The child modes come before everything else. A child that fell through would run the whole
    // suite and start children of its own.
    if (argc == 2 && std::string(argv[1]) == "--console-probe")
        return static_cast<int>(console_process_count());
    if (argc == 2 && std::string(argv[1]) == "--sleep") {
        Sleep(60000);
        return 0;
    }
    // Any last argument other than "tie" means an untied core.
    if (argc == 4 && std::string(argv[1]) == "--application")
        return run_application_stand_in(argv[2], std::string(argv[3]) == "tie");
    if (argc == 4 && std::string(argv[1]) == "--guarded-application")
        return run_guarded_application(argv[2], argv[3]);

    // Winsock is needed by the loopback traffic of the byte counter test, and has to be started
    // before the first socket is made.
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::printf("WSAStartup failed\n");
        return 2;
    }
    int failed_tests = 0;
    for (const TestCase &test : TESTS) {
        std::printf("%s\n", test.name);
        const int before = g_failures;
        test.run();
        // A test passes if it added no failures. One with three failed checks still counts as a
        // single failed test.
        const bool passed = g_failures == before;
        failed_tests += passed ? 0 : 1;
        std::printf("  %s\n", passed ? "PASS" : "FAIL");
        // Flushed after each test so that the results so far are not lost in the buffer if a later
        // test brings the process down.
        std::fflush(stdout);
    }
    WSACleanup();
    std::printf("%d of %d Windows tests passed\n",
                static_cast<int>(std::size(TESTS)) - failed_tests,
                static_cast<int>(std::size(TESTS)));
    // 0 when all passed and 1 when a test failed, while 2 above means that the tests did not run
    // at all.
    return failed_tests == 0 ? 0 : 1;
}
