/*
 * Runs one child process on a monitor thread and lets other threads follow it through a phase
 * guarded by a mutex. start() creates the thread and blocks until run_monitor() has left the
 * Starting phase. The monitor then stays in an event loop that logs output until the child
 * finishes, publishes Exited and calls the exit handler last. Stop requests are posted to that
 * loop, so the QProcess is used on its own thread.
 */
#include "utils/XrayProcess.h"

#include "utils/VpnLog.h"

#include <QEventLoop>
#include <QProcess>
#include <QThread>

#if defined(Q_OS_WIN)
#include "utils/XrayProcess_win32.h"
#endif
#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

// A child that writes without line breaks must not make the buffer grow without end.
constexpr qint64 MAX_LINE_BYTES = 64 * 1024;

// Drops trailing whitespace, line break included: "ready \r\n" is logged as "ready". A blank line
// still logs the bare prefix.
void log_line(const QByteArray &raw)
{
    QString line = QString::fromUtf8(raw);
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    line.truncate(end);
    qCDebug(lcVpn).noquote() << QStringLiteral("[xray] ") + line;
}

void log_available_lines(QProcess &process)
{
    while (process.canReadLine())
        log_line(process.readLine());
    // Only an unfinished line is left here. Up to 65536 bytes it waits for its line break; from
    // 65537 on it is logged as it stands.
    if (process.bytesAvailable() > MAX_LINE_BYTES)
        log_line(process.readAll());
}

// For use after the exit: no line break can follow any more, so an unfinished last line is logged
// too.
void log_remaining_output(QProcess &process)
{
    log_available_lines(process);
    if (process.bytesAvailable() > 0)
        log_line(process.readAll());
}

// On Unix a child ended by SIGKILL gives -9, one that returns 1 gives 1.
int exit_code_of(const QProcess &process)
{
#if defined(Q_OS_WIN)
    return process.exitCode();
#else
    // A child ended by a signal reports the negative signal number, as shells and
    // process libraries show it.
    return process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
#endif
}

#if defined(Q_OS_LINUX)
// Runs in the child between fork and exec: only async-signal-safe calls.
void die_with_parent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the request took hold.
    if (::getppid() != parent)
        ::_exit(127);
}
#endif

#if defined(Q_OS_LINUX) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Qt 5 has no child process modifier; its hook is a virtual function.
class CoreProcess : public QProcess
{
protected:
    void setupChildProcess() override { die_with_parent(_parent); }

private:
    // Read while the object is built, before the fork; in the child getpid() would give the
    // child's own id.
    const pid_t _parent = ::getpid();
};
#else
class CoreProcess : public QProcess
{
public:
    CoreProcess()
    {
#if defined(Q_OS_LINUX)
        const pid_t parent = ::getpid();
        setChildProcessModifier([parent] { die_with_parent(parent); });
#endif
    }
};
#endif

} // namespace

XrayProcess::XrayProcess(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, ExitHandler on_exit)
    : _program(program), _arguments(arguments), _environment(environment),
      _on_exit(std::move(on_exit))
{}

std::unique_ptr<XrayProcess> XrayProcess::start(const QString &program,
                                                const QStringList &arguments,
                                                const QProcessEnvironment &environment,
                                                ExitHandler on_exit, QString *error)
{
    std::unique_ptr<XrayProcess> child(
        new XrayProcess(program, arguments, environment, std::move(on_exit)));
    XrayProcess *const raw = child.get();
    child->_thread.reset(QThread::create([raw] { raw->run_monitor(); }));
    child->_thread->setObjectName(QStringLiteral("xray-monitor"));
    child->_thread->start();

    std::unique_lock<std::mutex> lock(child->_mutex);
    // The predicate also covers a monitor that changed the phase before this wait began.
    child->_phase_changed.wait(lock, [raw] { return raw->_phase != Phase::Starting; });
    if (child->_phase == Phase::FailedToStart) {
        if (error)
            *error = child->_start_error;
        // Returning destroys the child object, whose destructor locks this mutex again through
        // kill().
        lock.unlock();
        return nullptr;
    }
    return child;
}

XrayProcess::~XrayProcess()
{
    // Does nothing unless the child is running. The wait also covers the exit handler, so the
    // members outlive their last use by the monitor.
    kill();
    if (_thread)
        _thread->wait();
}

bool XrayProcess::has_exited() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _phase == Phase::Exited;
}

bool XrayProcess::wait_for_exit(int msecs) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    // Gives the predicate's final value, so 0 works as a poll. A child that failed to start never
    // counts as exited.
    return _phase_changed.wait_for(lock, std::chrono::milliseconds(msecs),
                                   [this] { return _phase == Phase::Exited; });
}

void XrayProcess::terminate()
{
    send(Request::Terminate);
}

void XrayProcess::kill()
{
    send(Request::Kill);
}

void XrayProcess::send(Request request)
{
    // Held until the request is posted: run_monitor() clears _process under the same mutex before
    // the QProcess is destroyed, so the pointer stays valid here.
    const std::lock_guard<std::mutex> lock(_mutex);
    if (_phase != Phase::Running || !_process)
        return;
    QProcess *const process = _process;
    // The QProcess belongs to the monitor thread: the request runs there.
    QMetaObject::invokeMethod(
        process,
        [process, request] {
#if defined(Q_OS_WIN)
            Q_UNUSED(request);
            process->kill();
#else
            if (request == Request::Kill)
                process->kill();
            else
                process->terminate();
#endif
        },
        Qt::QueuedConnection);
}

void XrayProcess::run_monitor()
{
    // Created on this thread so that its signals and the posted requests are handled by the loop
    // below.
    CoreProcess process;
    process.setProgram(_program);
    process.setArguments(_arguments);
    process.setProcessEnvironment(_environment);
    // Error output arrives through the standard output signal as well, so one handler logs both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
#if defined(Q_OS_WIN)
    hide_console_window(process);
#endif

    QEventLoop loop;
    int exit_code = 0;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop,
                     [&process] { log_available_lines(process); });
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     [&] {
                         log_remaining_output(process);
                         exit_code = exit_code_of(process);
                         loop.quit();
                     });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _start_error = process.errorString();
        _phase = Phase::FailedToStart;
        _phase_changed.notify_all();
        return;
    }
#if defined(Q_OS_WIN)
    kill_with_application(process);
#endif
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _process = &process;
        _pid = process.processId();
        _phase = Phase::Running;
        _phase_changed.notify_all();
    }
    loop.exec();
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Must come before process goes out of scope; from here on send() drops every request.
        _process = nullptr;
        _phase = Phase::Exited;
        _phase_changed.notify_all();
    }
    qCInfo(lcVpn).noquote() << QStringLiteral("xray process exited ret=%1").arg(exit_code);
    // Called without the mutex, so the handler can query this object; waiters may already have
    // seen Exited by then.
    if (_on_exit)
        _on_exit(_pid, exit_code);
}
