/*
 * Identifies processes by program path and signals them by pid. Both path functions resolve
 * symbolic links, so their results can be compared.
 */
#include "utils/ProcessControl.h"

#include <QFileInfo>

#if !defined(Q_OS_WIN)
#include <csignal>
#include <sys/types.h>
#endif

namespace process_control {

QString canonical_program(const QString &path)
{
    // canonicalFilePath() is empty for a file that does not exist; the path is then returned
    // unchanged.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

#if !defined(Q_OS_WIN)

QString executable_of(qint64 pid)
{
#if defined(Q_OS_LINUX)
    if (pid <= 0)
        return QString();
    // Unreadable for a zombie and for a process that is gone.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
#else
    Q_UNUSED(pid);
    return QString();
#endif
}

void terminate(qint64 pid)
{
    // For kill(), pid 0 means the caller's own process group and negative values mean other
    // groups, so only positive pids pass.
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
}

void kill(qint64 pid)
{
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
}

#endif

} // namespace process_control
