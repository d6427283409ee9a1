#pragma once

#include "tunnel/Platform.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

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

// Where one search for xray looks: the system and processor it is made for, and its folders.
struct XraySearch
{
    OsKind os = OsKind::Other;
    QString package_root;
    QString machine;
    QString user_bin;
    QString path_list; // the PATH environment variable
    QChar separator;   // PATH's list separator
};

struct XrayHit
{
    QString path;
    bool from_path = false; // found through PATH rather than in a fixed place
};

// The first fixed candidate that exists, else the first hit in PATH; nothing when neither.
std::optional<XrayHit> find_xray(const XraySearch &search);

// Where this process looks: its system and processor, package root, user folder and PATH.
XraySearch search_on_this_system();

// The package root of an executable in app_dir: on macOS the bundle's "Resources" folder
// beside app_dir when that holds "bin", else app_dir itself.
QString package_root_for(OsKind os, const QString &app_dir);

// package_root_for() of the running executable on this system.
QString package_root();

} // namespace xray
