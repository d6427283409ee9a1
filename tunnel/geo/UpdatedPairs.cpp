/*
 * Stores fetched pairs under one root folder and records which of them is in use. An update calls
 * stage, which writes both files into a folder named after their hashes, and then either
 * make_current, which rewrites the file naming the pair, or discard. The object holds nothing but
 * the root path, so each call looks at the disk afresh.
 */
#include "tunnel/geo/UpdatedPairs.h"

#include "api/KeptFile.h"
#include "tunnel/geo/GeoPair.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace geo {
namespace {

constexpr char CURRENT_FILE[] = "current";
constexpr char CHECKED_FILE[] = "checked";
constexpr char PAIR_PREFIX[] = "pair-";
// An entry of "current" longer than this is not one this client wrote.
constexpr qint64 MAX_SMALL_FILE = 256;

// A missing, unopenable or oversized file comes back empty, like a blank one, so callers need a
// single check. Trimming takes off the newline that the writers append.
QByteArray read_small(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_SMALL_FILE)
        return {};
    return file.readAll().trimmed();
}

bool is_pair_name(const QString &name)
{
    if (!name.startsWith(QLatin1String(PAIR_PREFIX)) || name.size() <= int(sizeof PAIR_PREFIX))
        return false;
    // sizeof counts the closing null: 6 - 1 = 5 is the index of the first character after "pair-".
    for (const QChar c : name.mid(int(sizeof PAIR_PREFIX) - 1)) {
        if (!c.isDigit() && (c < QLatin1Char('a') || c > QLatin1Char('f')))
            return false;
    }
    return true;
}

} // namespace

UpdatedPairs::UpdatedPairs(const QString &root) : _root(root) {}

QString UpdatedPairs::current() const
{
    // Only a name of our own making: never a path that leads out of this folder.
    const QString name = QString::fromUtf8(read_small(QDir(_root).filePath(CURRENT_FILE)));
    if (!is_pair_name(name) || !QDir(_root).exists(name))
        return {};
    return QDir(_root).filePath(name);
}

QString UpdatedPairs::folder_for(const QByteArray &geoip, const QByteArray &geosite) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashing the two digests rather than the joined contents keeps the border between the files:
    // bytes moved from the end of one to the start of the other give a different name.
    hash.addData(QCryptographicHash::hash(geoip, QCryptographicHash::Sha256));
    hash.addData(QCryptographicHash::hash(geosite, QCryptographicHash::Sha256));
    return QDir(_root).filePath(QLatin1String(PAIR_PREFIX) +
                                QString::fromLatin1(hash.result().toHex().left(16)));
}

QString UpdatedPairs::stage(const QByteArray &geoip, const QByteArray &geosite,
                            QString *error) const
{
    const QString folder = folder_for(geoip, geosite);
    const QDir dir(folder);
    // A failed write can leave a folder with one file in it; the caller finds it with folder_for
    // and discards it.
    if (!kept_file::write(dir.filePath(GEOIP_FILE), geoip, error) ||
        !kept_file::write(dir.filePath(GEOSITE_FILE), geosite, error))
        return {};
    return folder;
}

bool UpdatedPairs::make_current(const QString &folder, QString *error) const
{
    // Has to be read before the write below, after which current() names the new pair and the old
    // one would be removed in the loop.
    const QString before = current();
    const QString name = QFileInfo(folder).fileName();
    if (!kept_file::write(QDir(_root).filePath(CURRENT_FILE), name.toUtf8() + '\n', error))
        return false;
    const QStringList pairs = QDir(_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pair : pairs) {
        const QString path = QDir(_root).filePath(pair);
        // With A in use, B staged and C left from earlier, making B current removes C and keeps A
        // until the next change. A folder that cannot be removed does not make the call fail.
        if (is_pair_name(pair) && pair != name && path != before)
            QDir(path).removeRecursively();
    }
    return true;
}

void UpdatedPairs::discard(const QString &folder) const
{
    // Content equal to the pair in use is staged into that very folder, so a failed update may ask
    // to discard it; the request is then ignored.
    if (folder.isEmpty() || QDir::cleanPath(folder) == QDir::cleanPath(current()))
        return;
    QDir(folder).removeRecursively();
}

std::optional<QDateTime> UpdatedPairs::last_check() const
{
    const QDateTime when = QDateTime::fromString(
        QString::fromUtf8(read_small(QDir(_root).filePath(CHECKED_FILE))), Qt::ISODate);
    if (!when.isValid())
        return std::nullopt;
    return when;
}

bool UpdatedPairs::note_check(const QDateTime &when, QString *error) const
{
    return kept_file::write(QDir(_root).filePath(CHECKED_FILE),
                            when.toUTC().toString(Qt::ISODate).toUtf8() + '\n', error);
}

} // namespace geo
