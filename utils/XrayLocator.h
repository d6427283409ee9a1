#pragma once

#include "utils/Platform.h"

#include <QChar>
#include <QString>
#include <QStringList>

// Where the xray executable is looked for.
namespace xray {

// "xray", or "xray.exe" on Windows.
QString xray_file_name(OsKind os);

// The fixed places of a shipped or user-installed xray, in the order they are tried. machine is
// the processor type reported to the process ("arm64" picks the Apple Silicon build on macOS).
QStringList xray_candidates(OsKind os, const QString &package_root, const QString &machine,
                            const QString &user_bin);

// The first folder of path_list (split at separator) that holds file_name; empty when none.
// Empty entries are skipped: they would mean the current folder.
QString find_in_path(const QString &file_name, const QString &path_list, QChar separator);

// The folder of the running executable, or the bundle's resource folder when that holds "bin".
QString package_root();

} // namespace xray
