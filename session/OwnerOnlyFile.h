#pragma once

#include <QByteArray>
#include <QString>

namespace utils {

// Replaces the file at `path` with `bytes` in one step (a reader sees the old file or the new
// one, never a part), readable and writable by its owner only. On failure the old file stays
// and `error` (when given) says why, as "cannot write PATH: REASON". Where the file system
// keeps no permissions the file is written all the same.
bool write_owner_only(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace utils
