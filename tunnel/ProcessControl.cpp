#include "tunnel/ProcessControl.h"

#include <QFileInfo>

#include <chrono>
#include <limits>
#include <thread>

#if !defined(Q_OS_WIN)
#include <QFile>

#include <csignal>
#include <sys/types.h>
#endif
#if defined(Q_OS_MACOS)
#include <libproc.h>
#endif

namespace process_control {
namespace {

constexpr std::chrono::milliseconds STOP_WAIT{3000};
constexpr std::chrono::milliseconds KILL_WAIT{1000};
constexpr std::chrono::milliseconds POLL{20};

bool wait_until_gone(qint64 pid, const QString &executable, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Ends both when the process has exited (empty path) and when its id now runs another program.
    // With 20 ms sleeps, a 3000 ms limit allows about 150 checks at most.
    while (executable_of(pid) == executable) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL);
    }
    return true;
}

} // namespace

bool stop_program(qint64 pid, const QString &executable)
{
    // The texts are compared as they are, so `executable` has to be in the form that
    // canonical_program() returns.
    if (executable.isEmpty() || executable_of(pid) != executable)
        return false;
    terminate(pid);
    if (!wait_until_gone(pid, executable, STOP_WAIT)) {
        kill(pid);
        wait_until_gone(pid, executable, KILL_WAIT);
    }
    return true;
}

bool kill_program(qint64 pid, const QString &executable)
{
    if (executable.isEmpty() || executable_of(pid) != executable)
        return false;
    kill(pid);
    wait_until_gone(pid, executable, KILL_WAIT);
    return true;
}

std::mutex &child_start_mutex()
{
    static std::mutex mutex;
    return mutex;
}

QString canonical_program(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

#if !defined(Q_OS_WIN)

QString executable_through(qint64 pid, const PidPathFunction &pid_path)
{
    // PROC_PIDPATHINFO_MAXSIZE: the longest path proc_pidpath() writes.
    constexpr quint32 BUFFER_SIZE = 4096;
    // The id is narrowed to int below; a larger one would turn into the id of some other process.
    if (pid <= 0 || pid > std::numeric_limits<int>::max())
        return QString();
    char buffer[BUFFER_SIZE] = {};
    const int length = pid_path(int(pid), buffer, BUFFER_SIZE);
    if (length <= 0 || quint32(length) >= BUFFER_SIZE)
        return QString();
    return canonical_program(QFile::decodeName(QByteArray(buffer, length)));
}

QString executable_of(qint64 pid)
{
#if defined(Q_OS_LINUX)
    if (pid <= 0)
        return QString();
    // Unreadable for a zombie and for a process that is gone.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
#elif defined(Q_OS_MACOS)
    return executable_through(pid, [](int process, char *buffer, quint32 size) {
        return proc_pidpath(process, buffer, size);
    });
#else
    Q_UNUSED(pid);
    return QString();
#endif
}

void terminate(qint64 pid)
{
    // For 0 and negative ids the system call signals whole process groups. The "::" selects it
    // over this namespace's own kill().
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
