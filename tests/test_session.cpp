/*
 * Exercises the saved login session and the computer's device id against real files in a throwaway
 * folder. Most tests build a SessionManager on that folder, change the session through it, then
 * read the result back three ways: from the manager, from the raw bytes and mode of the file, and
 * from a second manager that loads the same file. The api:: functions hold a token and a device id
 * outside the managers, so that state outlives a test and has to be reset before the next one. The
 * display tests need no files, and the device id tests feed made-up interface lists to the utils::
 * functions, so their results do not depend on the machine.
 */
#include "api/ApiClient.h"
#include "session/DeviceId.h"
#include "session/SessionManager.h"
#include "support/NoFileModes.h"
#include "support/Prerequisite.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file. Tests for which the
// difference matters ask QFile::exists instead.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates the parent folders first, because several tests write a file before any manager has made
// the folder. It returns void because QVERIFY leaves a function with a bare return.
void write_all(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives the nine permission bits, without the file type and the set-id bits. A path that cannot be
// examined gives 0, which equals neither 0600 nor 0700, so a missing file fails those comparisons.
mode_t mode_of(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // A private regular file has st_mode 0100600; the mask leaves 0600.
    return info.st_mode & 0777;
}

// A user object in the service's spelling. Saving renames `uuid` to `user_id` and `login_device`
// to `login_devices`, and drops `balance`, which the session does not hold. `already_free_vip` is
// false here because a session made without it has true, so a lost field would show.
const Json FULL_USER = Json::parse(R"({
    "uuid": "7b1c9e2a-0f4d-4c3e-9a51-2d8f6e0b3c71",
    "username": "张三",
    "email": "zhang@example.com",
    "phone": "13812345678",
    "vip_timer": "2026-03-18T08:52:05.812Z",
    "is_bind": true,
    "login_device": ["Desktop_0A1B2C3D4E5F", "Android_77"],
    "register_device": "Desktop_0A1B2C3D4E5F",
    "already_free_vip": false,
    "balance": 12
})");

// What `save_from_login("tok-full", FULL_USER)` must leave on disk, byte for byte.
const char FULL_FILE[] = R"({
  "token": "tok-full",
  "user_id": "7b1c9e2a-0f4d-4c3e-9a51-2d8f6e0b3c71",
  "username": "张三",
  "email": "zhang@example.com",
  "phone": "13812345678",
  "vip_timer": "2026-03-18T08:52:05.812Z",
  "is_bind": true,
  "login_devices": [
    "Desktop_0A1B2C3D4E5F",
    "Android_77"
  ],
  "register_device": "Desktop_0A1B2C3D4E5F",
  "already_free_vip": false
})";

// Qt::ISODate writes whole seconds and, for a UTC time, a closing Z. Negative arguments give times
// in the past.
QString utc_text(qint64 seconds_from_now)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds_from_now).toString(Qt::ISODate);
}

} // namespace

// Qt Test runs the private slots as tests in declaration order. A slot whose name ends in `_data`
// is not a test itself: it fills the table of rows for the slot it is named after.
class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function, and before every row of a table-driven one,
    // so rows cannot see files left by earlier rows.
    void init();

    void loading_data();
    void loading();
    void extra_keys_vanish_at_next_write();
    void broken_file_is_overwritten_by_next_login();
    void full_record_file_is_exact_and_private();
    void chinese_name_is_written_as_itself();
    void login_without_user_object_keeps_only_user_id();
    void refresh_merges_into_session();
    void refresh_without_session_does_nothing();
    void clear_forgets_session_and_file();
    void write_failures_are_reported();

    void display_name_data();
    void display_name();
    void vip_display_data();
    void vip_display();

    void device_id_rules_data();
    void device_id_rules();
    void device_id_is_stable();
    void device_id_survives_hardware_change();
    void damaged_device_id_file_is_recomputed_data();
    void damaged_device_id_file_is_recomputed();
    void device_id_is_kept_where_file_modes_cannot_change();

private:
    // Nothing creates this folder in advance: a test gets it from write_all, from mkpath or from
    // the manager under test, and the mode check on it counts on the manager having made it.
    QString folder() const { return _dir->filePath(QStringLiteral(".vizurozu")); }
    QString file() const { return folder() + QStringLiteral("/session.json"); }
    QString id_file() const { return folder() + QStringLiteral("/device_id"); }

    // Held by pointer so that init can swap in a new folder; destroying the old QTemporaryDir
    // deletes its contents.
    std::unique_ptr<QTemporaryDir> _dir;
};

void TestSession::init()
{
    // Qt replaces the XXXXXX with random characters, which gives a new folder at every call.
    _dir = std::make_unique<QTemporaryDir>(testenv::home() + QStringLiteral("/session-XXXXXX"));
    // The token lives in the api functions, not in a manager. Left over from the previous test, it
    // would make the "no session" rows of loading fail.
    api::clear_token();
}

// An empty expected token means that no session may come out of the file. The rows from "broken
// json" on show that loading is all or nothing: in "wrong field type" the token is fine, but the
// text where `is_bind` needs a boolean rejects the whole file.
void TestSession::loading_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("token");
    // A null array, as opposed to an empty one, tells loading to write no file at all.
    QTest::newRow("no file") << QByteArray() << QString();
    QTest::newRow("valid") << QByteArray(R"({"token": "t-1", "username": "amy"})") << "t-1";
    QTest::newRow("empty token") << QByteArray(R"({"token": "", "username": "amy"})") << QString();
    QTest::newRow("no token key") << QByteArray(R"({"username": "amy"})") << QString();
    QTest::newRow("broken json") << QByteArray(R"({"token": "t-1",)") << QString();
    QTest::newRow("top level array") << QByteArray(R"(["token", "t-1"])") << QString();
    QTest::newRow("wrong field type")
        << QByteArray(R"({"token": "t-1", "is_bind": "yes"})") << QString();
    QTest::newRow("not utf-8") << QByteArray("{\"token\": \"t-\xff\"}") << QString();
}

// Being logged in, having a session object and the client holding a token must agree, so all three
// are compared with the one expected token.
void TestSession::loading()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, token);
    if (!content.isNull())
        write_all(file(), content);

    // Loading happens in the constructor, so the file has to be in place before this line.
    SessionManager manager(folder());

    QCOMPARE(manager.is_logged_in(), !token.isEmpty());
    QCOMPARE(manager.session() != nullptr, !token.isEmpty());
    QCOMPARE(api::token(), token);
    if (!token.isEmpty())
        QCOMPARE(manager.session()->username, QStringLiteral("amy"));
    // Loading never touches the file, whatever it holds.
    QCOMPARE(read_all(file()), content.isNull() ? QByteArray() : content);
}

// Unknown keys do no harm on loading, but they are not carried along: a write starts from the
// known fields, not from the old file.
void TestSession::extra_keys_vanish_at_next_write()
{
    write_all(file(), R"({"favourite": 7, "token": "t-2", "email": "a@b.c", "theme": {"x": 1}})");
    SessionManager manager(folder());
    QVERIFY(manager.is_logged_in());
    QCOMPARE(manager.session()->email, QStringLiteral("a@b.c"));

    // change_session runs the callback on the session and then saves it; the file is read straight
    // afterwards with no further call.
    QVERIFY(manager.change_session(
        [](UserSession &session) { session.username = QStringLiteral("n"); }));
    const Json written = Json::parse(read_all(file()).toStdString());
    QVERIFY(!written.contains("favourite"));
    QVERIFY(!written.contains("theme"));
    // Ten is the number of keys in FULL_FILE. All of them are written even though this session was
    // loaded with just a token and an e-mail, the rest holding defaults.
    QCOMPARE(written.size(), size_t(10));
    QCOMPARE(written.at("token").get<std::string>(), std::string("t-2"));
    QCOMPARE(written.at("username").get<std::string>(), std::string("n"));
}

// A damaged file must not lock the user out: the manager starts logged out, and the next login
// replaces the bytes. The second manager shows that the replacement can be loaded again.
void TestSession::broken_file_is_overwritten_by_next_login()
{
    write_all(file(), "{ not json");
    SessionManager manager(folder());
    QVERIFY(!manager.is_logged_in());

    QVERIFY(manager.save_from_login(QStringLiteral("t-3"), Json{{"username", "bob"}}));
    QVERIFY(manager.is_logged_in());
    QCOMPARE(api::token(), QStringLiteral("t-3"));
    SessionManager reloaded(folder());
    QVERIFY(reloaded.is_logged_in());
    QCOMPARE(reloaded.session()->username, QStringLiteral("bob"));
}

// Compares bytes rather than parsed JSON, so key order, the indent of two spaces and the absence
// of a final newline are part of what is checked.
void TestSession::full_record_file_is_exact_and_private()
{
    SessionManager manager(folder());
    QVERIFY(manager.save_from_login(QStringLiteral("tok-full"), FULL_USER));

    QCOMPARE(read_all(file()), QByteArray(FULL_FILE));
    // The file holds the login token, so nobody but its owner may read it, and the folder is
    // closed to others as well.
    QCOMPARE(mode_of(file()), mode_t(0600));
    QCOMPARE(mode_of(folder()), mode_t(0700));
    // The write goes through a temporary file that is renamed into place; beside it only the
    // kept device id.
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("device_id"), QStringLiteral("session.json")}));

    // Rewriting an existing file that someone made world-readable makes it private again.
    QFile::setPermissions(file(), QFile::permissions(file()) | QFileDevice::ReadOther);
    // An empty callback still causes a write. The file was 0604 just before, so the 0600 below can
    // only come from that write.
    QVERIFY(manager.change_session([](UserSession &) {}));
    QCOMPARE(mode_of(file()), mode_t(0600));

    SessionManager reloaded(folder());
    QVERIFY(reloaded.is_logged_in());
    // Comparing the dumps covers all the fields that to_json writes in one step, where a list of
    // single comparisons could miss a field added later.
    QCOMPARE(reloaded.session()->to_json().dump(), manager.session()->to_json().dump());
}

void TestSession::chinese_name_is_written_as_itself()
{
    SessionManager manager(folder());
    QVERIFY(manager.save_from_login(QStringLiteral("t"), Json{{"username", "塔维洛用户"}}));
    const QByteArray bytes = read_all(file());
    QVERIFY(bytes.contains(QStringLiteral("\"username\": \"塔维洛用户\"").toUtf8()));
    QVERIFY(!bytes.contains("\\u"));
}

// A login answer may carry a token but an empty user object. The user id then comes from the
// session before it, while the name, e-mail and other fields go back to their defaults instead of
// showing old data beside a new token.
void TestSession::login_without_user_object_keeps_only_user_id()
{
    SessionManager manager(folder());
    QVERIFY(manager.save_from_login(QStringLiteral("old"), FULL_USER));
    QVERIFY(manager.save_from_login(QStringLiteral("new"), Json::object()));

    // A default UserSession with two fields set stands for "everything else reset"; the dump
    // comparison would reveal any other value that survived from FULL_USER.
    UserSession expected;
    expected.token = QStringLiteral("new");
    expected.user_id = QStringLiteral("7b1c9e2a-0f4d-4c3e-9a51-2d8f6e0b3c71");
    QCOMPARE(manager.session()->to_json().dump(), expected.to_json().dump());
    QCOMPARE(api::token(), QStringLiteral("new"));

    // Without an earlier session there is no id to keep.
    SessionManager fresh(_dir->filePath(QStringLiteral("other")));
    QVERIFY(fresh.save_from_login(QStringLiteral("t"), Json::object()));
    QCOMPARE(fresh.session()->user_id, QString());
    QCOMPARE(fresh.session()->already_free_vip, true);
}

// The merge rule differs by field. A null or empty e-mail or phone keeps the old value, whereas
// `vip_timer`, `is_bind` and the device list take what was sent, even null, false or an empty
// list. A `token` in the answer is ignored.
void TestSession::refresh_merges_into_session()
{
    SessionManager manager(folder());
    QVERIFY(manager.save_from_login(QStringLiteral("tok"), FULL_USER));

    const Json me = Json::parse(R"({
        "email": null, "phone": "", "vip_timer": "2030-01-01T00:00:00Z",
        "is_bind": false, "login_device": [], "token": "must-not-change"
    })");
    QVERIFY(manager.update_from_me(me));

    // This pointer is used again after the second update below, so update_from_me has to change
    // the session object in place rather than replace it.
    const UserSession *s = manager.session();
    QCOMPARE(s->token, QStringLiteral("tok"));
    QCOMPARE(s->email, QStringLiteral("zhang@example.com"));
    QCOMPARE(s->phone, QStringLiteral("13812345678"));
    QCOMPARE(s->vip_timer, QStringLiteral("2030-01-01T00:00:00Z"));
    QCOMPARE(s->is_bind, false);
    QCOMPARE(s->login_devices, QStringList());
    // Keys the object lacks keep their values.
    QCOMPARE(s->username, QStringLiteral("张三"));
    QCOMPARE(s->already_free_vip, false);

    // Here null does clear a value: a null `vip_timer` leaves an empty string, which reads as
    // never having been a member.
    QVERIFY(manager.update_from_me(Json{{"vip_timer", nullptr}, {"email", "new@example.com"}}));
    QCOMPARE(s->vip_timer, QString());
    QCOMPARE(s->email, QStringLiteral("new@example.com"));
    SessionManager reloaded(folder());
    QCOMPARE(reloaded.session()->to_json().dump(), s->to_json().dump());
}

// With no session there is nothing to merge into. That counts as success, not as an error, and
// must not create a session or a file out of the user data.
void TestSession::refresh_without_session_does_nothing()
{
    SessionManager manager(folder());
    QVERIFY(manager.update_from_me(FULL_USER));
    QVERIFY(!manager.session());
    QVERIFY(!QFile::exists(file()));
}

// Logging out has to reach three places: the session object, the token held by the client and the
// file. Leaving any one behind would keep part of the login alive.
void TestSession::clear_forgets_session_and_file()
{
    SessionManager manager(folder());
    QVERIFY(manager.save_from_login(QStringLiteral("tok"), FULL_USER));
    QVERIFY(QFile::exists(file()));

    QVERIFY(manager.clear());
    QVERIFY(!manager.is_logged_in());
    QVERIFY(!manager.session());
    QCOMPARE(api::token(), QString());
    QVERIFY(!QFile::exists(file()));
    // Nothing is changed or written while there is no session; clearing again is harmless.
    bool changed = false;
    // The return value is true although the callback is not run, so callers need not check for a
    // session first.
    QVERIFY(manager.change_session([&changed](UserSession &) { changed = true; }));
    QVERIFY(!changed);
    QVERIFY(!QFile::exists(file()));
    QVERIFY(manager.clear());
}

// Disk errors are reported through the return value, last_error and a warning, yet the state in
// memory still changes: a login that cannot be saved is valid for this run, and a logout that
// cannot delete the file still logs out.
void TestSession::write_failures_are_reported()
{
    // A plain file where the folder should be: nothing can be created below it.
    const QString blocked = _dir->filePath(QStringLiteral("blocked"));
    write_all(blocked, "x");
    // The device id cannot be kept there either; it still serves this run.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot create ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write ")));
    SessionManager manager(blocked + QStringLiteral("/.vizurozu"));
    QVERIFY(manager.device_id().startsWith(QStringLiteral("Desktop_")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot create ")));
    QVERIFY(!manager.save_from_login(QStringLiteral("tok"), FULL_USER));
    QVERIFY(!manager.last_error().isEmpty());
    // The login itself stands for this run.
    QVERIFY(manager.is_logged_in());
    QCOMPARE(api::token(), QStringLiteral("tok"));

    // A folder in the file's place cannot be deleted as a file.
    QDir().mkpath(file() + QStringLiteral("/inside"));
    SessionManager other(folder());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot delete ")));
    QVERIFY(!other.clear());
    QVERIFY(!other.is_logged_in());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write ")));
    QVERIFY(!other.save_from_login(QStringLiteral("tok"), FULL_USER));
}

// The phone comes first, then the e-mail, then the user name. From seven digits on, a phone shows
// three digits, four stars and three digits; a shorter one is shown whole. The part before the @
// becomes six characters: up to three of its letters, then stars. So "zhangsan" gives "zha***",
// "ab" gives "ab****" and an empty part gives six stars.
void TestSession::display_name_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("expected");
    QTest::newRow("11-digit phone") << "13812345678"
                                    << "a@b.c"
                                    << "138****678";
    QTest::newRow("7-digit phone") << "1234567"
                                   << ""
                                   << "123****567";
    QTest::newRow("6-digit phone") << "123456"
                                   << ""
                                   << "123456";
    QTest::newRow("long local part") << ""
                                     << "zhangsan@example.com"
                                     << "zha***@example.com";
    QTest::newRow("two-letter local part") << ""
                                           << "ab@x.cn"
                                           << "ab****@x.cn";
    QTest::newRow("empty local part") << ""
                                      << "@x.cn"
                                      << "******@x.cn";
    // The domain starts at the first @, so "abcd@e@f" has the local part "abcd" and keeps "@e@f"
    // whole.
    QTest::newRow("split at first @") << ""
                                      << "abcd@e@f"
                                      << "abc***@e@f";
    QTest::newRow("no @") << ""
                          << "not-an-address"
                          << "not-an-address";
    QTest::newRow("user name") << ""
                               << ""
                               << "ID: guest_42";
}

void TestSession::display_name()
{
    QFETCH(QString, phone);
    QFETCH(QString, email);
    QFETCH(QString, expected);
    UserSession session;
    session.phone = phone;
    session.email = email;
    // The user name is set in all rows, so a row that shows a phone or an e-mail also proves that
    // these win over it.
    session.username = QStringLiteral("guest_42");
    QCOMPARE(session.display_name(), expected);
}

// Expired time is counted in whole days, rounded down but never below 1: 5 hours give 1, 49 hours
// give 2. The valid case shows the end date in UTC+8, not in the machine's own time zone.
void TestSession::vip_display_data()
{
    QTest::addColumn<QString>("vip_timer");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("is_vip");
    QTest::newRow("never a member") << QString() << "未开通会员" << false;
    QTest::newRow("5 h ago") << utc_text(-5 * 3600) << "已过期 1 天" << false;
    QTest::newRow("49 h ago") << utc_text(-49 * 3600) << "已过期 2 天" << false;
    // The extra minute puts this just beyond ten days, so a count that rounded up would show 11.
    QTest::newRow("10 days ago") << utc_text(-10 * 86400 - 60) << "已过期 10 天" << false;
    // The expected date is computed from the same text the session gets, so both agree even if the
    // test runs close to midnight.
    const QString soon = utc_text(120);
    const QString soon_date = QDateTime::fromString(soon, Qt::ISODate)
                                  .toUTC()
                                  .addSecs(8 * 3600)
                                  .date()
                                  .toString(QStringLiteral("yyyy-MM-dd"));
    QTest::newRow("2 min ahead") << soon << QStringLiteral("有效期至：") + soon_date << true;
    // 20:30 UTC plus eight hours is 04:30 on the next day, so the 18th is shown as the 19th. The
    // row also has a fraction of a second, which must be accepted.
    QTest::newRow("date rolls over in UTC+8") << "2099-03-18T20:30:00.5Z"
                                              << "有效期至：2099-03-19" << true;
    // A space in place of the T and no zone at the end: such a time is not guessed at, and it does
    // not count as membership.
    QTest::newRow("unreadable") << "2026-03-18 08:52:05"
                                << "未知" << false;
}

void TestSession::vip_display()
{
    QFETCH(QString, vip_timer);
    QFETCH(QString, expected);
    QFETCH(bool, is_vip);
    UserSession session;
    session.vip_timer = vip_timer;
    QCOMPARE(session.vip_display(), expected);
    QCOMPARE(session.is_vip(), is_vip);
}

// Lets lists of this type serve as a column in a data table. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(utils::NetworkInterfaceInfo)

using Interfaces = QList<utils::NetworkInterfaceInfo>;

// The usable interface with the lowest index supplies the id: its address without colons, in upper
// case, after "Desktop_". Loopback interfaces and addresses that are empty, too short or all zero
// are passed over. If no interface is usable, the host name is hashed instead, and with no host
// name either the id is "desktop_unknown".
void TestSession::device_id_rules_data()
{
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    // Digests from sha256sum of "orvia_" + host name.
    const QString host = QStringLiteral("tarvelo-test-host");
    const QString host_id = QStringLiteral("Desktop_823E84C8859C");
    const utils::NetworkInterfaceInfo lo{1, "lo", "00:00:00:00:00:00", true};
    // The leading number is the interface index. eth has 2 and wlan has 3, so eth wins whichever
    // comes first in the list.
    const utils::NetworkInterfaceInfo eth{2, "eth0", "02:1a:2b:3c:4d:5e", false};
    const utils::NetworkInterfaceInfo wlan{3, "wlan0", "a4:5e:60:00:00:01", false};
    const utils::NetworkInterfaceInfo zero{2, "dummy0", "00:00:00:00:00:00", false};
    const utils::NetworkInterfaceInfo tun{2, "tun0", "", false};
    const utils::NetworkInterfaceInfo ipip{2, "ipip0", "00:00:00:00", false};
    // The lowest bit of the first byte marks a multicast address: it is set in 01 but not in 02,
    // which is why eth above is accepted.
    const utils::NetworkInterfaceInfo multicast{2, "odd0", "01:00:5e:00:00:fb", false};
    const utils::NetworkInterfaceInfo looped_mac{1, "lo", "aa:bb:cc:dd:ee:ff", true};

    QTest::newRow("first real interface")
        << Interfaces{lo, eth, wlan} << host << "Desktop_021A2B3C4D5E";
    QTest::newRow("listing order does not matter")
        << Interfaces{wlan, lo, eth} << host << "Desktop_021A2B3C4D5E";
    QTest::newRow("zero, empty and short addresses skipped")
        << Interfaces{zero, tun, ipip, wlan} << host << "Desktop_A45E60000001";
    QTest::newRow("loopback with an address skipped")
        << Interfaces{looped_mac, wlan} << host << "Desktop_A45E60000001";
    // The multicast address is not skipped like a zero one. It ends the search, so the result is
    // the host name's id although wlan would have been usable.
    QTest::newRow("multicast bit falls back to host name")
        << Interfaces{multicast, wlan} << host << host_id;
    QTest::newRow("no interfaces") << Interfaces{} << host << host_id;
    QTest::newRow("chinese host name")
        << Interfaces{lo} << QStringLiteral("塔维洛-pc") << "Desktop_59D8275D7870";
    QTest::newRow("nothing usable at all") << Interfaces{lo} << QString() << "desktop_unknown";
}

void TestSession::device_id_rules()
{
    QFETCH(Interfaces, interfaces);
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QCOMPARE(utils::device_id_from(interfaces, host), expected);
}

// The two folders hold no kept id, so both managers compute one from this machine and must agree.
// The pattern excludes "desktop_unknown", so the machine needs a usable address or a host name.
void TestSession::device_id_is_stable()
{
    SessionManager first(folder());
    SessionManager second(_dir->filePath(QStringLiteral("elsewhere")));
    QVERIFY2(QRegularExpression(QStringLiteral("^Desktop_[0-9A-F]{12}$"))
                 .match(first.device_id())
                 .hasMatch(),
             qPrintable(first.device_id()));
    QCOMPARE(second.device_id(), first.device_id());
    QCOMPARE(api::device_id(), first.device_id());
}

// The id is computed once and kept in a file, because computing it again after a change of network
// hardware would make the same computer look like another device.
void TestSession::device_id_survives_hardware_change()
{
    const QString host = QStringLiteral("tarvelo-test-host");
    const utils::NetworkInterfaceInfo lo{1, "lo", "00:00:00:00:00:00", true};
    const utils::NetworkInterfaceInfo eth{3, "eth0", "02:1a:2b:3c:4d:5e", false};
    // A USB adapter that comes with a lower index, and Wi-Fi with a randomised address.
    const utils::NetworkInterfaceInfo usb{2, "usb0", "02:99:88:77:66:55", false};
    const utils::NetworkInterfaceInfo wlan{2, "wlan0", "a6:10:20:30:40:50", false};
    QDir().mkpath(folder());

    // The callback computes an id for the case that the file holds none. This first call finds no
    // file, so it runs the callback and stores the result with a newline.
    const QString first = utils::stored_device_id(id_file(), [&] {
        return utils::device_id_from({lo, eth}, host);
    });
    QCOMPARE(first, QStringLiteral("Desktop_021A2B3C4D5E"));
    QCOMPARE(read_all(id_file()), QByteArray("Desktop_021A2B3C4D5E\n"));
    QCOMPARE(mode_of(id_file()), mode_t(0600));
    for (const auto &changed : {Interfaces{lo, usb, eth}, Interfaces{wlan}, Interfaces{}}) {
        // Makes sure that the changed hardware really would give another id. For example, usb has
        // index 2 against 3 for eth, so computing again would give Desktop_029988776655. Without
        // this check the next comparison could pass with nothing having been kept.
        QVERIFY(utils::device_id_from(changed, host) != first);
        QCOMPARE(utils::stored_device_id(id_file(),
                                         [&] { return utils::device_id_from(changed, host); }),
                 first);
    }

    // The session manager takes the kept id, whatever this machine's hardware says now, and
    // hands it to the service client.
    write_all(id_file(), "Desktop_0123456789AB\n");
    SessionManager manager(folder());
    QCOMPARE(manager.device_id(), QStringLiteral("Desktop_0123456789AB"));
    QCOMPARE(api::device_id(), QStringLiteral("Desktop_0123456789AB"));
    QCOMPARE(read_all(id_file()), QByteArray("Desktop_0123456789AB\n"));
    // A logout forgets the session, not the computer.
    manager.save_from_login(QStringLiteral("tok"), Json::object());
    QVERIFY(manager.clear());
    QCOMPARE(read_all(id_file()), QByteArray("Desktop_0123456789AB\n"));

    // On a first start it keeps what it computed, readable by the owner only.
    QTemporaryDir fresh(testenv::home() + QStringLiteral("/fresh-XXXXXX"));
    SessionManager first_start(fresh.filePath(QStringLiteral(".vizurozu")));
    const QString kept = fresh.filePath(QStringLiteral(".vizurozu/device_id"));
    QCOMPARE(read_all(kept), first_start.device_id().toUtf8() + '\n');
    QCOMPARE(mode_of(kept), mode_t(0600));
    QCOMPARE(mode_of(fresh.filePath(QStringLiteral(".vizurozu"))), mode_t(0700));
}

// A kept id must be exactly "Desktop_" and twelve upper-case hex digits, with one newline after
// it. Anything else counts as no id, even when the text begins with a valid one, as in "two ids".
void TestSession::damaged_device_id_file_is_recomputed_data()
{
    QTest::addColumn<QByteArray>("content");
    // Here the null array still produces a file, an empty one, because the test writes it without
    // a condition.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\xff{\"id\"");
    QTest::newRow("lower-case digits") << QByteArray("Desktop_0a1b2c3d4e5f\n");
    QTest::newRow("too few digits") << QByteArray("Desktop_0A1B2C\n");
    QTest::newRow("too many digits") << QByteArray("Desktop_0A1B2C3D4E5F6\n");
    QTest::newRow("two ids") << QByteArray("Desktop_0A1B2C3D4E5F\nDesktop_0A1B2C3D4E5F\n");
    QTest::newRow("the last fallback") << QByteArray("desktop_unknown\n");
}

void TestSession::damaged_device_id_file_is_recomputed()
{
    QFETCH(QByteArray, content);
    write_all(id_file(), content);
    // Starts from mode 0606, so the 0600 below shows that the rewrite does not take over the old
    // file's permissions.
    QFile::setPermissions(id_file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther);
    const auto compute = [] { return QStringLiteral("Desktop_A45E60000001"); };
    QCOMPARE(utils::stored_device_id(id_file(), compute), QStringLiteral("Desktop_A45E60000001"));
    QCOMPARE(read_all(id_file()), QByteArray("Desktop_A45E60000001\n"));
    QCOMPARE(mode_of(id_file()), mode_t(0600));
    // And the rewritten file is used from then on.
    QCOMPARE(
        utils::stored_device_id(id_file(), [] { return QStringLiteral("Desktop_FFFFFFFFFFF0"); }),
        QStringLiteral("Desktop_A45E60000001"));

    // The last fallback is never kept: a later start may find a real id.
    QFile::remove(id_file());
    QCOMPARE(utils::stored_device_id(id_file(), [] { return QStringLiteral("desktop_unknown"); }),
             QStringLiteral("desktop_unknown"));
    QVERIFY(!QFile::exists(id_file()));
}

// A vfat or exFAT home folder takes the file but refuses its owner-only mode: the id is kept all
// the same, or every start would be a new device to the account.
void TestSession::device_id_is_kept_where_file_modes_cannot_change()
{
    QDir().mkpath(folder());
    QString first;
    QString second;
    // The lambda just records results, and the comparisons follow outside it, because a failing
    // QCOMPARE inside would return from the lambda and not from the test.
    const bool ran = testenv::run_where_file_modes_cannot_change([&] {
        first = utils::stored_device_id(id_file(),
                                        [] { return QStringLiteral("Desktop_A45E60000001"); });
        second = utils::stored_device_id(id_file(),
                                         [] { return QStringLiteral("Desktop_FFFFFFFFFFF0"); });
    });
    TARVELO_REQUIRE(ran, "seccomp, to refuse file modes as vfat does");
    QCOMPARE(first, QStringLiteral("Desktop_A45E60000001"));
    // The second call offers another id, so equality with the first shows that the file was kept
    // although its mode could not be set.
    QCOMPARE(second, first);
    QCOMPARE(read_all(id_file()), QByteArray("Desktop_A45E60000001\n"));
}

TARVELO_TEST_MAIN(TestSession)
#include "test_session.moc"
