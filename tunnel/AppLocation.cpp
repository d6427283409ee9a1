/*
 * Finds shipped files by name, looking beside the executable first and then up the build tree.
 */
#include "tunnel/AppLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace app_location {
namespace {

// Tests and tools sit at most this deep below the build folder.
constexpr int BUILD_TREE_DEPTH = 3;

} // namespace

QString find(const QString &name)
{
    QDir folder(QCoreApplication::applicationDirPath());
    if (folder.exists(name))
        return QDir::cleanPath(folder.filePath(name));
    for (int level = 0; level < BUILD_TREE_DEPTH && folder.cdUp(); ++level) {
        if (folder.exists(QStringLiteral("CMakeCache.txt")))
            return folder.exists(name) ? QDir::cleanPath(folder.filePath(name)) : QString();
    }
    return QString();
}

QString guard_program()
{
#if defined(Q_OS_WIN)
    return find(QStringLiteral("tarvelo-guard.exe"));
#else
    return find(QStringLiteral("tarvelo-guard"));
#endif
}

} // namespace app_location
