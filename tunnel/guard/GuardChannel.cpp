#include "tunnel/guard/GuardChannel.h"

#if !defined(Q_OS_WIN)

#include "tunnel/ProcessControl.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A guard that is gone makes writes fail with EPIPE, which must not end this process.
void ignore_broken_pipes()
{
    static const bool ignored = [] {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        return ::sigaction(SIGPIPE, &action, nullptr) == 0;
    }();
    Q_UNUSED(ignored);
}

// Close-on-exec from the start where the system allows: no other child may inherit the write
// end, or the guard would not see this process end.
bool open_pipe(int ends[2])
{
#if defined(Q_OS_LINUX)
    return ::pipe2(ends, O_CLOEXEC) == 0;
#else
    // No child of ours starts between the two steps.
    const std::lock_guard<std::mutex> starting(process_control::child_start_mutex());
    if (::pipe(ends) != 0)
        return false;
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

} // namespace

GuardChannel::~GuardChannel()
{
    close();
}

bool GuardChannel::start(const QString &program, QString *error)
{
    close();
    ignore_broken_pipes();
    int ends[2];
    if (!open_pipe(ends)) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray path = QFile::encodeName(program);
    char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (spawned != 0) {
        ::close(ends[1]);
        *error = QString::fromLocal8Bit(std::strerror(spawned));
        return false;
    }
    _pipe = ends[1];
    _pid = pid;
    return true;
}

bool GuardChannel::is_open() const
{
    return _pipe >= 0;
}

qintptr GuardChannel::end_signal() const
{
    return _pipe >= 0 ? ::fcntl(_pipe, F_DUPFD_CLOEXEC, 0) : -1;
}

bool GuardChannel::write(const std::string &data)
{
    std::size_t done = 0;
    while (_pipe >= 0 && done < data.size()) {
        const ssize_t written = ::write(_pipe, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += std::size_t(written);
    }
    return _pipe >= 0;
}

void GuardChannel::close()
{
    if (_pipe >= 0)
        ::close(_pipe);
    _pipe = -1;
    // Reaps a guard that has already ended; a running one is left to finish on its own.
    if (_pid > 0)
        ::waitpid(pid_t(_pid), nullptr, WNOHANG);
    _pid = 0;
}

#endif
