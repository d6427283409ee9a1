#include "session/OwnerOnlyFile.h"

#include <QSaveFile>

namespace utils {

bool write_owner_only(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        // Not every file system keeps permissions; the file is still written there.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written && error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return written;
}

} // namespace utils
