#pragma once

#include <QByteArray>
#include <QString>

// The one way the client writes a file it keeps (the session, the node list and selection, the
// device id, the proxy backup, the core record, the cores' configurations): a reader, or the
// next start, finds either the old file whole or the new one whole, never a part of either.
namespace kept_file {

// Replaces the file at `path` with `bytes`, readable and writable by its owner only, creating
// its folder when need be. The new file takes the old one's place only once every byte has
// reached the disk (written unbuffered, then synced); on any failure (a full disk, a read-only
// folder) the old file stays as it was and `error` (when given) says why, as
// "cannot write PATH: REASON". Where the file system keeps no permissions (vfat), the file is
// written all the same.
bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace kept_file
