/*
 * Reads the application's messages from standard input in chunks and applies each complete line,
 * until the pipe ends.
 */
#include "tunnel/guard/GuardWatch.h"

#include "tunnel/guard/ProxyGuard.h"

#if !defined(Q_OS_WIN)

#include <cerrno>
#include <string>
#include <unistd.h>

namespace guard_watch {

void follow_application(ProxyGuard &guard, const QStringList & /*arguments*/)
{
    ::setsid();
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the application is gone
        // A chunk may stop inside a line: whatever follows the last newline stays in pending and
        // is completed by the next read.
        pending.append(buffer, std::size_t(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            guard.apply(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

} // namespace guard_watch

#endif
