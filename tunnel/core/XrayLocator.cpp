/*
 * Builds an ordered list of places for an xray executable and returns the first that exists; the
 * folders of a path list are tried only when no fixed place has one. The search reads its system,
 * processor and folders from an XraySearch value, so the same code can be run for another system's
 * layout. search_on_this_system() fills that value from the running process.
 */
#include "tunnel/core/XrayLocator.h"

#include "tunnel/config/XrayConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace xray {

QString xray_file_name(OsKind os)
{
    return os == OsKind::Windows ? QStringLiteral("xray.exe") : QStringLiteral("xray");
}

QStringList xray_candidates(OsKind os, const QString &package_root, const QString &machine,
                            const QString &user_bin)
{
    const QString bin = package_root + QStringLiteral("/bin/");
    const QString file = xray_file_name(os);
    switch (os) {
    case OsKind::MacOS: {
        // Any machine text but "arm64" takes the "intel" folder, an empty one included. With
        // package_root "/a" and "arm64" the first candidate is "/a/bin/macOS/AppleSilicon/xray".
        const QString arch = machine == QLatin1String("arm64") ? QStringLiteral("AppleSilicon")
                                                               : QStringLiteral("intel");
        return {bin + QStringLiteral("macOS/") + arch + QLatin1Char('/') + file,
                bin + QStringLiteral("macOS/") + file, bin + file,
                user_bin + QLatin1Char('/') + file};
    }
    case OsKind::Windows:
        // The running Windows version is not consulted: the win7 file is reached only when the
        // win10 one is absent.
        return {bin + QStringLiteral("Windows/win10/") + file,
                bin + QStringLiteral("Windows/win7/") + file,
                bin + QStringLiteral("Windows/") + file, bin + file,
                user_bin + QLatin1Char('/') + file};
    case OsKind::Linux:
    case OsKind::Other:
        break;
    }
    return {bin + file, user_bin + QLatin1Char('/') + file};
}

QString find_in_path(const QString &file_name, const QString &path_list, QChar separator)
{
    const QStringList folders = path_list.split(separator);
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString candidate = QDir(folder).filePath(file_name);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

std::optional<XrayHit> find_xray(const XraySearch &search)
{
    const QStringList candidates =
        xray_candidates(search.os, search.package_root, search.machine, search.user_bin);
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return XrayHit{candidate, false};
    }
    const QString in_path =
        find_in_path(xray_file_name(search.os), search.path_list, search.separator);
    if (!in_path.isEmpty())
        return XrayHit{in_path, true};
    return std::nullopt;
}

XraySearch search_on_this_system()
{
    // The order must match the fields of XraySearch: swapped strings would still compile.
    return {current_os(),
            package_root(),
            QSysInfo::currentCpuArchitecture(),
            app_data_dir() + QStringLiteral("/bin"),
            qEnvironmentVariable("PATH"),
            QDir::listSeparator()};
}

QString package_root_for(OsKind os, const QString &app_dir)
{
    if (os == OsKind::MacOS) {
        // cleanPath() resolves the ".." as text: "/X.app/Contents/MacOS" gives
        // "/X.app/Contents/Resources".
        const QString resources = QDir::cleanPath(app_dir + QStringLiteral("/../Resources"));
        if (QFileInfo(resources + QStringLiteral("/bin")).isDir())
            return resources;
    }
    return app_dir;
}

QString package_root()
{
    return package_root_for(current_os(), QCoreApplication::applicationDirPath());
}

} // namespace xray
