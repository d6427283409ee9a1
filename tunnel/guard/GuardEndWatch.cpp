/*
 * Blocks the calling thread in poll() on two descriptors at once, the guard's pipe and a private
 * pipe that wake() writes to, and turns whichever reports into the result.
 */
#include "tunnel/guard/GuardEndWatch.h"

#if !defined(Q_OS_WIN)

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

GuardEndWatch::GuardEndWatch()
{
    if (::pipe(_wake) != 0)
        return;
    // Non-blocking, so that the draining loop in wait() stops at an empty pipe and wake() does not
    // stall on a full one.
    for (const int end : _wake) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
}

GuardEndWatch::~GuardEndWatch()
{
    for (const int end : _wake) {
        if (end >= 0)
            ::close(end);
    }
}

GuardEndWatch::Result GuardEndWatch::wait(qintptr end_signal)
{
    // The write end of the guard's pipe reports an error once no reader is left: the guard is
    // gone.
    pollfd watched[2] = {{int(end_signal), 0, 0}, {_wake[0], POLLIN, 0}};
    Result result = Result::Woken;
    for (;;) {
        // poll() reports POLLERR and POLLHUP without being asked, and it skips a negative
        // descriptor, so with -1 only a wake ends the wait.
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && end_signal >= 0 && (watched[0].revents & (POLLERR | POLLHUP)))
            result = Result::Ended;
        break;
    }
    // Wakes that piled up count as one: with three bytes waiting, all three are taken here and the
    // next wait blocks again.
    char drained[16];
    while (::read(_wake[0], drained, sizeof drained) > 0) {
    }
    if (end_signal >= 0)
        ::close(int(end_signal));
    return result;
}

void GuardEndWatch::wake()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(_wake[1], &byte, 1);
}

#endif
