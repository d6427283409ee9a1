#include "api/KeptFile.h"
#include "support/NoFileModes.h"
#include "support/Prerequisite.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QByteArray read_all(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

mode_t mode_of(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

} // namespace

class TestKeptFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaces_the_file_whole_and_owner_only();
    void a_full_disk_leaves_the_old_file_data();
    void a_full_disk_leaves_the_old_file();
    void is_written_where_file_modes_cannot_change();
    void a_folder_that_cannot_be_made_is_an_error();
};

void TestKeptFile::replaces_the_file_whole_and_owner_only()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deeper/session.json"));
    QString error;
    QVERIFY2(kept_file::write(path, "first", &error), qPrintable(error));
    QCOMPARE(read_all(path), QByteArray("first"));
    QCOMPARE(mode_of(path), mode_t(0600));
    QVERIFY(kept_file::write(path, "second, longer", &error));
    QCOMPARE(read_all(path), QByteArray("second, longer"));
    QCOMPARE(mode_of(path), mode_t(0600));
    // No temporary file of the writer's is left beside it.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("deeper"))).entryList(QDir::Files),
             QStringList{QStringLiteral("session.json")});
}

void TestKeptFile::a_full_disk_leaves_the_old_file_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<int>("new_size");
    QTest::newRow("a kept file, its new text larger")
        << QByteArray("{\"token\": \"kept\"}") << 4096;
    QTest::newRow("a kept file, its new text a byte") << QByteArray("{\"token\": \"kept\"}") << 1;
    QTest::newRow("no file yet") << QByteArray() << 300;
}

// The disk is full to the last byte: nothing new fits, and the old file must survive whole.
void TestKeptFile::a_full_disk_leaves_the_old_file()
{
    QFETCH(QByteArray, old);
    QFETCH(int, new_size);
    TARVELO_REQUIRE(!testenv::small_disk().isEmpty(), "a private mount namespace (unshare -rm)");
    const QDir disk(testenv::small_disk());
    const QString path = disk.filePath(QStringLiteral("kept.json"));
    const QString filler = disk.filePath(QStringLiteral("filler"));
    QFile::remove(path);
    QFile::remove(filler);
    if (!old.isEmpty())
        QVERIFY(kept_file::write(path, old));
    QVERIFY(testenv::fill_disk(filler));

    QString error;
    QVERIFY(!kept_file::write(path, QByteArray(new_size, 'n'), &error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot write ") + path), qPrintable(error));
    if (old.isEmpty())
        QVERIFY(!QFile::exists(path));
    else
        QCOMPARE(read_all(path), old);
    QStringList left = disk.entryList(QDir::Files);
    left.sort();
    QStringList expected{QStringLiteral("filler")};
    if (!old.isEmpty())
        expected.append(QStringLiteral("kept.json"));
    expected.sort();
    QCOMPARE(left, expected);

    // With room again the same write goes through.
    QVERIFY(QFile::remove(filler));
    QVERIFY2(kept_file::write(path, QByteArray(new_size, 'n'), &error), qPrintable(error));
    QCOMPARE(read_all(path), QByteArray(new_size, 'n'));
}

// vfat and exFAT keep no modes: the file is written all the same, or a proxy backup kept there
// would be lost.
void TestKeptFile::is_written_where_file_modes_cannot_change()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("proxy_backup.json"));
    bool written = false;
    const bool ran = testenv::run_where_file_modes_cannot_change(
        [&] { written = kept_file::write(path, "{\"mode\": \"none\"}"); });
    TARVELO_REQUIRE(ran, "seccomp, to refuse file modes as vfat does");
    QVERIFY(written);
    QCOMPARE(read_all(path), QByteArray("{\"mode\": \"none\"}"));
}

void TestKeptFile::a_folder_that_cannot_be_made_is_an_error()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QVERIFY(kept_file::write(blocker, "a file where a folder should be"));
    QString error;
    QVERIFY(!kept_file::write(blocker + QStringLiteral("/inside.json"), "x", &error));
    QVERIFY(error.startsWith(QStringLiteral("cannot write ")));
}

TARVELO_TEST_GUILESS_MAIN(TestKeptFile)
#include "test_kept_file.moc"
