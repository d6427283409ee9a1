// The node list and selection kept beside the session: what survives a restart, what a logout
// or another login forgets, and files that are damaged or belong to another login.
#include "api/ApiClient.h"
#include "session/NodeStore.h"
#include "session/SessionManager.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// The default login of the tests. A kept file must carry key_of(TOKEN) as its account, and never
// these bytes themselves.
const QString TOKEN = QStringLiteral("tok-of-account-a");

// Records as the service may send them: members in its own order, some the client never reads.
const Json NODES =
    Json::array({Json{{"id", 7},
                      {"url", "vless://a@198.51.100.1:443?type=tcp#%E4%B8%9C%E4%BA%AC"},
                      {"tag", "JP"},
                      {"load", 0.25},
                      {"extra", {{"z", 1}, {"a", {true, nullptr}}}}},
                 Json{{"tag", "HK"}, {"url", "vless://b@198.51.100.2:8443#香港"}, {"id", "8"}}});

// Gives 0 when stat fails, so a missing path fails a comparison with 0600 or 0700 just as wrong
// permissions do.
mode_t mode_of(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // st_mode also holds the file type; the mask drops it, so a regular file's 0100600 becomes
    // 0600.
    return info.st_mode & 0777;
}

// A file that cannot be opened reads as empty, and a check that some text is absent would then
// pass. The caller therefore checks the file's mode first, which proves that it exists.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's content but does not create its folder. A failed check in here marks the
// test as failed and returns from this helper only; the caller carries on.
void write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds a kept file by hand so that a test can spoil one part of it. A null format or account
// leaves that member out, while a null value is written as null. The key is free, so a list file
// can be given the selection's member.
QByteArray node_file(const Json &format, const Json &account, const char *key, const Json &value)
{
    Json document = Json::object();
    if (!format.is_null())
        document["format"] = format;
    if (!account.is_null())
        document["account"] = account;
    document[key] = value;
    return QByteArray::fromStdString(document.dump());
}

std::string key_of(const QString &token)
{
    return NodeStore::account_key(token).toStdString();
}

} // namespace

class TestNodeStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function, and before each data row of one.
    void init();

    void list_and_selection_survive_restart();
    void logout_forgets_them();
    void another_login_forgets_them();
    void nothing_is_kept_without_login();
    void untrusted_files_are_ignored_data();
    void untrusted_files_are_ignored();
    void a_kept_list_is_bounded_like_an_answer();
    void write_failures_are_reported();

private:
    QString folder() const { return _dir->filePath(QStringLiteral(".vizurozu")); }
    // A start of the application on the same folder.
    std::unique_ptr<SessionManager> start() const
    {
        return std::make_unique<SessionManager>(folder());
    }
    // Logs in as user "u-a". The login comes before any write_all() in the tests for damaged
    // files, since it leaves the folder in place and gives the account that files are checked
    // against.
    std::unique_ptr<SessionManager> logged_in(const QString &token = TOKEN) const
    {
        auto manager = start();
        manager->save_from_login(token, Json{{"uuid", "u-a"}});
        return manager;
    }

    std::unique_ptr<QTemporaryDir> _dir;
};

void TestNodeStore::init()
{
    // The XXXXXX is replaced by random characters. Assigning the new folder destroys the previous
    // QTemporaryDir, which deletes that test's files.
    _dir = std::make_unique<QTemporaryDir>(testenv::home() + QStringLiteral("/nodes-XXXXXX"));
    // This token belongs to no manager object, so a login made by an earlier test has to be
    // dropped by hand.
    api::clear_token();
}

void TestNodeStore::list_and_selection_survive_restart()
{
    {
        // The inner block destroys this manager before the next one starts, so nothing can be
        // handed over in memory.
        auto first = logged_in();
        QVERIFY(first->save_nodes(NODES));
        QVERIFY(first->save_selected_node(NODES.at(1)));
        QCOMPARE(first->nodes_file_path(), folder() + QStringLiteral("/nodes.json"));
        QCOMPARE(first->selection_file_path(), folder() + QStringLiteral("/selected_node.json"));
    }
    auto again = start();
    // Exactly what the service sent: the same members, in the same order.
    QCOMPARE(again->stored_nodes().dump(), NODES.dump());
    // The selection comes back as the whole record, not only its id. Comparing the printed text
    // also keeps the id's type: "8" must not turn into 8.
    QCOMPARE(again->stored_selected_node().dump(), NODES.at(1).dump());
    for (const QString &path : {again->nodes_file_path(), again->selection_file_path()}) {
        QCOMPARE(mode_of(path), mode_t(0600));
        const QByteArray bytes = read_all(path);
        QVERIFY2(!bytes.contains(TOKEN.toUtf8()), "the token is kept in the clear");
        // Chinese text as itself, not as escapes.
        if (path == again->nodes_file_path())
            QVERIFY(bytes.contains("香港"));
    }
    // Only the owner may enter the folder; the files inside are checked for 0600 above.
    QCOMPARE(mode_of(folder()), mode_t(0700));

    // A newer list replaces the kept one as a whole; no selection removes the kept one.
    const Json newer = Json::array({NODES.at(0)});
    QVERIFY(again->save_nodes(newer));
    QVERIFY(again->save_selected_node(Json()));
    QVERIFY(!QFile::exists(again->selection_file_path()));
    // The manager that did the saving is replaced, so both results below are read by one that
    // never saw the calls.
    again = start();
    QCOMPARE(again->stored_nodes(), newer);
    QVERIFY(again->stored_selected_node().is_null());
}

void TestNodeStore::logout_forgets_them()
{
    auto manager = logged_in();
    QVERIFY(manager->save_nodes(NODES));
    QVERIFY(manager->save_selected_node(NODES.at(0)));
    // True means that everything could be deleted; write_failures_are_reported() has the opposite
    // case.
    QVERIFY(manager->clear());
    QVERIFY(!QFile::exists(manager->nodes_file_path()));
    QVERIFY(!QFile::exists(manager->selection_file_path()));
    // The manager that saved the list must not answer from memory after the logout.
    QVERIFY(manager->stored_nodes().is_null());
    // Logged out, nothing new is kept either.
    QVERIFY(manager->save_nodes(NODES));
    // The save above returned true although no file appeared: having no login to keep a list for
    // is not counted as a failure.
    QVERIFY(!QFile::exists(manager->nodes_file_path()));
}

void TestNodeStore::another_login_forgets_them()
{
    auto manager = logged_in();
    QVERIFY(manager->save_nodes(NODES));
    QVERIFY(manager->save_selected_node(NODES.at(0)));
    // Here token and user id both change. The later step changes the token alone, which shows that
    // a new token is enough to drop the files.
    QVERIFY(manager->save_from_login(QStringLiteral("tok-of-account-b"), Json{{"uuid", "u-b"}}));
    QVERIFY(!QFile::exists(manager->nodes_file_path()));
    QVERIFY(!QFile::exists(manager->selection_file_path()));
    QVERIFY(manager->stored_nodes().is_null());
    QVERIFY(manager->stored_selected_node().is_null());

    // A user object that cannot be fetched keeps the earlier user id; the files still go.
    QVERIFY(manager->save_nodes(NODES));
    // The list was saved again just before, so that there is a file for this login to remove. The
    // empty object brings no uuid, hence "u-b" stays.
    QVERIFY(manager->save_from_login(QStringLiteral("tok-of-account-c"), Json::object()));
    QCOMPARE(manager->session()->user_id, QStringLiteral("u-b"));
    QVERIFY(!QFile::exists(manager->nodes_file_path()));
}

void TestNodeStore::nothing_is_kept_without_login()
{
    auto manager = start();
    // As after a logout, both saves report success and write nothing.
    QVERIFY(manager->save_nodes(NODES));
    QVERIFY(manager->save_selected_node(NODES.at(0)));
    QVERIFY(!QFile::exists(manager->nodes_file_path()));
    QVERIFY(!QFile::exists(manager->selection_file_path()));
    // Files left on disk by someone are not read for nobody.
    write_all(manager->nodes_file_path(), node_file(1, key_of(QString()), "nodes", NODES));
    // The file is well formed and its account is the key of an empty token, so having no login is
    // the only reason left to refuse it.
    QVERIFY(manager->stored_nodes().is_null());
}

void TestNodeStore::untrusted_files_are_ignored_data()
{
    QTest::addColumn<bool>("selection");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const Json own = key_of(TOKEN);
    const QString not_json = QStringLiteral("it is not valid JSON");
    const QString not_object = QStringLiteral("it is not a JSON object");
    const QString foreign = QStringLiteral("it belongs to another account");
    const QString old_format = QStringLiteral("it is not in the format this version writes");
    const QString damaged_list = QStringLiteral("its \"nodes\" is missing or damaged");
    const QString damaged_node = QStringLiteral("its \"node\" is missing or damaged");
    const QByteArray whole = node_file(1, own, "nodes", NODES);

    QTest::newRow("list cut short") << false << whole.left(whole.size() / 2) << not_json;
    QTest::newRow("list empty file") << false << QByteArray() << not_json;
    QTest::newRow("list not UTF-8")
        << false << QByteArray("{\"format\": 1, \"a\xff\": 1}") << not_json;
    QTest::newRow("list not an object") << false << QByteArray(NODES.dump().c_str()) << not_object;
    QTest::newRow("list of another account")
        << false << node_file(1, key_of(QStringLiteral("tok-of-account-b")), "nodes", NODES)
        << foreign;
    QTest::newRow("list holding the token itself")
        << false << node_file(1, TOKEN.toStdString(), "nodes", NODES) << foreign;
    QTest::newRow("list of nobody") << false << node_file(1, nullptr, "nodes", NODES) << foreign;
    QTest::newRow("list of a later format")
        << false << node_file(2, own, "nodes", NODES) << old_format;
    QTest::newRow("list that is an object")
        << false << node_file(1, own, "nodes", NODES.at(0)) << damaged_list;
    QTest::newRow("list with one record that is no object")
        << false << node_file(1, own, "nodes", Json::array({NODES.at(0), "vless://x@h:1"}))
        << damaged_list;
    QTest::newRow("list missing") << false << node_file(1, own, "node", NODES.at(0))
                                  << damaged_list;
    // Nesting deeper than 64 levels is malformed, however it is nested.
    QTest::newRow("list nesting 65 deep")
        << false
        << node_file(
               1, own, "nodes",
               Json::array({NODES.at(0), Json::parse(std::string(63, '[') + std::string(63, ']'))}))
        << not_json;
    QTest::newRow("list nesting 100,000 deep")
        << false
        << QByteArray("{\"format\": 1, \"nodes\": ") + QByteArray(100000, '[') +
               QByteArray(100000, ']') + "}"
        << not_json;
    QTest::newRow("selection nesting 100,000 deep")
        << true
        << QByteArray("{\"node\": {\"x\": ") + QByteArray(100000, '[') + QByteArray(100000, ']') +
               "}}"
        << not_json;
    QTest::newRow("selection with a url over 4 KiB")
        << true
        << node_file(
               1, own, "node",
               Json{{"id", 9}, {"url", "vless://a@h:1#" + std::string(4096, 'a')}, {"tag", "JP"}})
        << damaged_node;
    QTest::newRow("selection with a tag over 16 characters")
        << true
        << node_file(1, own, "node",
                     Json{{"id", 9},
                          {"url", "vless://a@h:1"},
                          {"tag", "东京东京东京东京东京东京东京东京东"}})
        << damaged_node;
    QTest::newRow("selection cut short") << true << QByteArray("{\"format\": 1, \"acc") << not_json;
    QTest::newRow("selection of another account")
        << true << node_file(1, key_of(QStringLiteral("tok-of-account-b")), "node", NODES.at(0))
        << foreign;
    QTest::newRow("selection that is a list")
        << true << node_file(1, own, "node", NODES) << damaged_node;
    QTest::newRow("selection that is null")
        << true << node_file(1, own, "node", nullptr) << damaged_node;
}

void TestNodeStore::untrusted_files_are_ignored()
{
    QFETCH(bool, selection);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    auto manager = logged_in();
    const QString path = selection ? manager->selection_file_path() : manager->nodes_file_path();
    write_all(path, content);

    // Must be set before the read that logs the message. Qt fails the test if the message never
    // comes. Path and reason are escaped because dots and other signs in them would act as pattern
    // characters.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^ignoring %1: %2$")
                                                .arg(QRegularExpression::escape(path),
                                                     QRegularExpression::escape(reason))));
    QVERIFY(selection ? manager->stored_selected_node().is_null()
                      : manager->stored_nodes().is_null());

    // The next good list or selection takes its place.
    QVERIFY(selection ? manager->save_selected_node(NODES.at(1)) : manager->save_nodes(NODES));
    // Reading after a restart shows that the good file really replaced the bad one on disk.
    manager = start();
    QCOMPARE(selection ? manager->stored_selected_node() : manager->stored_nodes(),
             selection ? NODES.at(1) : NODES);
}

// A list kept by a version that took lists of any length is read as an answer is: its first
// 2,000 usable records.
void TestNodeStore::a_kept_list_is_bounded_like_an_answer()
{
    auto manager = logged_in();
    Json kept = Json::array();
    Json expected = Json::array();
    const Json unusable = Json{{"id", 0}, {"url", "vless://a@h:1#" + std::string(4096, 'a')}};
    kept.push_back(unusable);
    for (int id = 1; id <= 2100; ++id) {
        const Json record = {{"id", id}, {"url", "vless://a@h:1"}, {"tag", "JP"}};
        kept.push_back(record);
        if (id <= 2000)
            expected.push_back(record);
    }
    write_all(manager->nodes_file_path(), node_file(1, key_of(TOKEN), "nodes", kept));

    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(manager->nodes_file_path() +
                                    ": kept 2000 nodes; dropped 1 unusable (a url over 4096 "
                                    "bytes or a tag over 16 characters) and 100 beyond the first "
                                    "2000"));
    QCOMPARE(manager->stored_nodes(), expected);
}

void TestNodeStore::write_failures_are_reported()
{
    auto manager = logged_in();
    // A folder where the list should be: it can be neither replaced nor deleted.
    QVERIFY(QDir().mkpath(manager->nodes_file_path() + QStringLiteral("/inside")));
    // Only the start is matched, here and for the deletion below; the rest of the message is left
    // open.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write ")));
    QVERIFY(!manager->save_nodes(NODES));
    QVERIFY(manager->last_error().startsWith(QStringLiteral("cannot write ")));
    // The selection is kept all the same, and a logout still ends the session.
    QVERIFY(manager->save_selected_node(NODES.at(0)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot delete ")));
    // The list's path is a folder that is not empty, so it stays and clear() returns false. The
    // checks below show that this does not stop the other steps: the session ends, and its file
    // and the selection are deleted.
    QVERIFY(!manager->clear());
    QVERIFY(manager->last_error().startsWith(QStringLiteral("cannot delete ")));
    QVERIFY(!manager->is_logged_in());
    QVERIFY(!QFile::exists(manager->session_file_path()));
    QVERIFY(!QFile::exists(manager->selection_file_path()));
}

QTEST_GUILESS_MAIN(TestNodeStore)
#include "test_node_store.moc"
