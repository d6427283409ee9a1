// The search for the xray executable in a fake application bundle, user folder and PATH, for
// each system and processor: the choice of system and processor is passed in, so the macOS and
// Windows layouts are searched here as they would be there.
#include "tunnel/core/XrayLocator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each data row starts from an empty tree in _dir, creates its own files there and compares the
// place found with a path relative to that tree.
class TestXrayLocator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void finds_first_existing_place_data();
    void finds_first_existing_place();
    void bundle_resources_hold_the_package_data();
    void bundle_resources_hold_the_package();

private:
    QString path(const QString &relative) const { return _dir.path() + '/' + relative; }
    void create(const QStringList &files) const;

    // A bundle "App.app/Contents" with its executable's folder "MacOS" and "Resources" beside
    // it, a user folder "user/bin" and two PATH folders.
    QTemporaryDir _dir;
};

// Lets addColumn() and QFETCH carry OsKind in a QVariant. It has to stand outside any namespace
// and before the first use.
Q_DECLARE_METATYPE(OsKind)

namespace {

// Both are relative and side by side under Contents; path() puts them inside the temporary folder.
const QString APP_DIR = QStringLiteral("App.app/Contents/MacOS");
const QString RESOURCES = QStringLiteral("App.app/Contents/Resources");

} // namespace

void TestXrayLocator::init()
{
    // Has to come before the removal: an invalid QTemporaryDir has an empty path, and QDir("") is
    // the current folder, which would then be deleted with its contents.
    QVERIFY(_dir.isValid());
    QDir(_dir.path()).removeRecursively();
    // removeRecursively() deletes the folder itself as well, so it is made again. The PATH folders
    // are not made here; they exist only in rows that put a file in them.
    QVERIFY(QDir().mkpath(_dir.path()));
    QVERIFY(QDir().mkpath(path(APP_DIR)));
}

// The files stay empty: the search is tested on where they are, not on what they hold.
void TestXrayLocator::create(const QStringList &files) const
{
    for (const QString &file : files) {
        QVERIFY(QDir().mkpath(QFileInfo(path(file)).path()));
        QFile out(path(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
    }
}

// The rows put rival files in place, so together they fix the order: the build for the processor,
// the macOS folder's plain xray, bin/xray, the user folder, then PATH.
void TestXrayLocator::finds_first_existing_place_data()
{
    QTest::addColumn<OsKind>("os");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected"); // empty: nothing found
    QTest::addColumn<bool>("from_path");

    const QString mac = RESOURCES + "/bin/macOS/";
    // Only a macOS bundle keeps its package in Resources; elsewhere it is beside the executable.
    const QString win = APP_DIR + "/bin/Windows/";
    // Every macOS place is filled at once, so the first two rows show that the processor's own
    // build wins over all the fallbacks.
    const QStringList all_mac = {mac + "AppleSilicon/xray", mac + "intel/xray", mac + "xray",
                                 RESOURCES + "/bin/xray",   "user/bin/xray",    "path1/xray"};
    QTest::newRow("Apple Silicon takes its own build")
        << OsKind::MacOS << "arm64" << all_mac << mac + "AppleSilicon/xray" << false;
    QTest::newRow("an Intel Mac takes the intel build")
        << OsKind::MacOS << "x86_64" << all_mac << mac + "intel/xray" << false;
    // The wrong build is there and is passed over for the plain xray next to it.
    QTest::newRow("Apple Silicon never runs the intel build")
        << OsKind::MacOS << "arm64" << QStringList{mac + "intel/xray", mac + "xray"} << mac + "xray"
        << false;
    QTest::newRow("an Intel Mac never runs the Apple Silicon build")
        << OsKind::MacOS << "x86_64" << QStringList{mac + "AppleSilicon/xray", "user/bin/xray"}
        << "user/bin/xray" << false;
    QTest::newRow("a Mac without a macOS folder takes bin/xray")
        << OsKind::MacOS << "arm64" << QStringList{RESOURCES + "/bin/xray", "user/bin/xray"}
        << RESOURCES + "/bin/xray" << false;
    QTest::newRow("PATH comes after the user folder")
        << OsKind::MacOS << "arm64" << QStringList{"user/bin/xray", "path2/xray"} << "user/bin/xray"
        << false;
    // path2 is created first, yet path1 is expected: the order in PATH decides, not the order of
    // creation. This is the one row with from_path true.
    QTest::newRow("PATH is searched in order")
        << OsKind::MacOS << "arm64" << QStringList{"path2/xray", "path1/xray"} << "path1/xray"
        << true;
    // win7 is listed first for the same reason: the preference must not come from the order of the
    // files.
    QTest::newRow("Windows: win10 before win7")
        << OsKind::Windows << "x86_64" << QStringList{win + "win7/xray.exe", win + "win10/xray.exe"}
        << win + "win10/xray.exe" << false;
    QTest::newRow("Windows: win7 when there is no win10 build")
        << OsKind::Windows << "x86_64" << QStringList{win + "win7/xray.exe", "path1/xray.exe"}
        << win + "win7/xray.exe" << false;
    QTest::newRow("Windows wants xray.exe, not xray")
        << OsKind::Windows << "x86_64" << QStringList{win + "win10/xray", "path1/xray"} << QString()
        << false;
    QTest::newRow("nothing anywhere")
        << OsKind::MacOS << "arm64" << QStringList() << QString() << false;
}

void TestXrayLocator::finds_first_existing_place()
{
    QFETCH(OsKind, os);
    QFETCH(QString, machine);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QFETCH(bool, from_path);
    // Has to run before package_root_for(), whose answer depends on whether Resources/bin exists.
    create(files);

    const QString root = xray::package_root_for(os, path(APP_DIR));
    const QString path_list = path("path1") + ':' + path("path2");
    const auto hit = xray::find_xray({os, root, machine, path("user/bin"), path_list, ':'});

    if (expected.isEmpty()) {
        // The message may be built even when the check passes, so it reads hit->path only when
        // there is a hit.
        QVERIFY2(!hit, qPrintable(hit ? hit->path : QString()));
        return;
    }
    QVERIFY(hit);
    // cleanPath() removes doubled separators and the like, so that the place is compared and not
    // its spelling.
    QCOMPARE(QDir::cleanPath(hit->path), path(expected));
    QCOMPARE(hit->from_path, from_path);
}

// Resources is the root only on macOS and only when it holds a folder "bin"; otherwise the root is
// the executable's own folder.
void TestXrayLocator::bundle_resources_hold_the_package_data()
{
    QTest::addColumn<OsKind>("os");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("root");

    QTest::newRow("macOS bundle with Resources/bin")
        << OsKind::MacOS << QStringList{RESOURCES + "/bin/xray"} << RESOURCES;
    QTest::newRow("macOS bundle whose Resources has no bin")
        << OsKind::MacOS << QStringList{RESOURCES + "/icon.png"} << APP_DIR;
    // Here "bin" exists as a plain file, so a check for mere existence would give the wrong root.
    QTest::newRow("macOS, bin is a file, not a folder")
        << OsKind::MacOS << QStringList{RESOURCES + "/bin"} << APP_DIR;
    // Same file as in the first row; only the system differs.
    QTest::newRow("Windows never looks beside the executable's folder")
        << OsKind::Windows << QStringList{RESOURCES + "/bin/xray"} << APP_DIR;
    QTest::newRow("Linux never looks beside the executable's folder")
        << OsKind::Linux << QStringList{RESOURCES + "/bin/xray"} << APP_DIR;
}

void TestXrayLocator::bundle_resources_hold_the_package()
{
    QFETCH(OsKind, os);
    QFETCH(QStringList, files);
    QFETCH(QString, root);
    create(files);
    QCOMPARE(xray::package_root_for(os, path(APP_DIR)), path(root));
}

QTEST_GUILESS_MAIN(TestXrayLocator)
#include "test_xraylocator.moc"
