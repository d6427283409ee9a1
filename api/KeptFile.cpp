#include "api/KeptFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kept_file {
namespace {

bool sync_to_disk(int handle)
{
#if defined(Q_OS_WIN)
    return handle >= 0 && ::_commit(handle) == 0;
#else
    return handle >= 0 && ::fsync(handle) == 0;
#endif
}

// After the rename, so that the new name itself survives a power cut. Best effort: some file
// systems refuse to sync a folder, and the file's bytes are on the disk by then anyway.
void sync_folder(const QString &path)
{
#if !defined(Q_OS_WIN)
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
#else
    Q_UNUSED(path);
#endif
}

} // namespace

bool write(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
        return false;
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("cannot create its folder"));
    QSaveFile file(path);
    // Unbuffered: a buffered write that fails only when the buffer is flushed (a full disk) was
    // still committed by QSaveFile, leaving an empty file in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // Not every file system keeps permissions; the file is still written there.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (!sync_to_disk(file.handle()))
        return fail(QStringLiteral("the data did not reach the disk"));
    if (!file.commit())
        return fail(file.errorString());
    sync_folder(path);
    return true;
}

} // namespace kept_file
