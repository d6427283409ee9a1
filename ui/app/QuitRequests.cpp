/*
 * Brings quit signals, the session's end and the tray's request together in quit(), which ends the
 * window's tunnel and then leaves the event loop. A signal takes a detour: the handler writes a
 * byte to a pipe, a notifier wakes the GUI thread, and _on_signal() empties the pipe and quits.
 * The pipe is shared by the whole process, so only the object that opened it has a notifier and
 * may undo the handlers.
 */
#include "ui/app/QuitRequests.h"

#include "ui/window/MainWindow.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#if defined(Q_OS_WIN)
#include "ui/app/EndSessionFilter_win32.h"
#endif

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(Q_OS_UNIX)
namespace {

constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler may only do async-signal-safe things: it writes one byte into this pipe,
// and the GUI thread does the rest when the notifier sees it.
int signal_pipe[2] = {-1, -1};

void on_quit_signal(int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool open_signal_pipe()
{
    // One owner per process: a second object leaves the signals to the first.
    if (signal_pipe[0] >= 0 || ::pipe(signal_pipe) != 0)
        return false;
    // Non-blocking at both ends: a full pipe must not hang the handler, nor an empty one the loop
    // in _on_signal().
    for (const int end : signal_pipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
    return true;
}

} // namespace
#endif

QuitRequests::QuitRequests(QObject *parent) : QObject(parent)
{
    _install_signal_handlers();
    // commitDataRequest, not saveStateRequest: saving the state is a checkpoint, not an end.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { end_session(); });
#if defined(Q_OS_WIN)
    _end_session_filter = std::make_unique<EndSessionFilter>([this] { end_session(); });
    qGuiApp->installNativeEventFilter(_end_session_filter.get());
#endif
}

QuitRequests::~QuitRequests()
{
    _remove_signal_handlers();
#if defined(Q_OS_WIN)
    qGuiApp->removeNativeEventFilter(_end_session_filter.get());
#endif
}

void QuitRequests::quit()
{
    if (_quitting)
        return;
    // Set before _on_quit(), so a request that arrives while the tunnel ends returns at once.
    _quitting = true;
    if (_window)
        _window->_on_quit();
    QCoreApplication::exit(0);
}

void QuitRequests::end_session()
{
    quit();
}

void QuitRequests::_on_signal()
{
#if defined(Q_OS_UNIX)
    char bytes[16];
    while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
#endif
    quit();
}

void QuitRequests::_install_signal_handlers()
{
#if defined(Q_OS_UNIX)
    if (!open_signal_pipe())
        return;
    _signal_notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(_signal_notifier, &QSocketNotifier::activated, this, &QuitRequests::_on_signal);
    // The handlers come last, since they write to a pipe that must already be open.
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : QUIT_SIGNALS)
        ::sigaction(signal, &action, nullptr);
#endif
}

void QuitRequests::_remove_signal_handlers()
{
#if defined(Q_OS_UNIX)
    // Without a notifier this object never took the signals, so they stay with their owner.
    if (!_signal_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : QUIT_SIGNALS)
        ::sigaction(signal, &action, nullptr);
    delete _signal_notifier;
    _signal_notifier = nullptr;
    for (int &end : signal_pipe) {
        ::close(end);
        // -1 lets a later object open the pipe again.
        end = -1;
    }
#endif
}
