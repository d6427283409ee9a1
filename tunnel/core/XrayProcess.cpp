#include "tunnel/core/XrayProcess.h"

#include "tunnel/ProcessControl.h"
#include "tunnel/VpnLog.h"

#include <QEventLoop>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#if defined(Q_OS_WIN)
#include "tunnel/core/XrayProcess_win32.h"
#endif
#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

// The monitor threads that run, for the application's end, and the thread objects of children
// that could not be reaped in time: those are owned here until their thread has ended, since
// the thread that created one may be long gone by then.
class Monitors
{
public:
    static Monitors &instance()
    {
        static Monitors monitors;
        return monitors;
    }

    ~Monitors()
    {
        // Still running at the very end of the process: the system ends the thread, so its
        // object must not be deleted under it.
        for (std::unique_ptr<QThread> &thread : _left) {
            if (!thread->isFinished())
                thread.release();
        }
    }

    // Called by the starting thread before the monitor thread exists, so that a wait begun after
    // start() already counts it.
    void add()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        ++_running;
    }

    void remove()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        --_running;
        _changed.notify_all();
    }

    void leave(std::unique_ptr<QThread> thread)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _free_ended_locked();
        _left.push_back(std::move(thread));
    }

    bool wait_for_none(QDeadlineTimer deadline)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        const auto none = [this] { return _running == 0; };
        if (deadline.isForever())
            _changed.wait(lock, none);
        else if (!_changed.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                                    none))
            return false;
        // Each has told its end; its thread is a few instructions from ending.
        for (const std::unique_ptr<QThread> &thread : _left) {
            if (!thread->wait(deadline))
                return false;
        }
        _left.clear();
        return true;
    }

private:
    void _free_ended_locked()
    {
        _left.erase(std::remove_if(_left.begin(), _left.end(),
                                   [](const std::unique_ptr<QThread> &thread) {
                                       return thread->isFinished();
                                   }),
                    _left.end());
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    int _running = 0;
    std::vector<std::unique_ptr<QThread>> _left; // monitors of children not reaped in time
};

// A child that writes without line breaks must not make the buffer grow without end.
constexpr qint64 MAX_LINE_BYTES = 64 * 1024;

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
    // What is left here holds no line break. 65536 bytes are still kept in the hope of one; 65537
    // are logged as they are, and the rest of that line becomes a separate entry.
    if (process.bytesAvailable() > MAX_LINE_BYTES)
        log_line(process.readAll());
}

void log_remaining_output(QProcess &process)
{
    log_available_lines(process);
    // The last line may lack its line break, so canReadLine() does not offer it.
    if (process.bytesAvailable() > 0)
        log_line(process.readAll());
}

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
int death_signal(XrayProcess::Tie tie)
{
    return tie == XrayProcess::Tie::Hard ? SIGKILL : SIGTERM;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void die_with_parent(pid_t parent, int signal)
{
    // A child that must be tied and cannot be does not start.
    if (::prctl(PR_SET_PDEATHSIG, signal) != 0 && signal == SIGKILL)
        ::_exit(127);
    // The parent may have died before the request took hold.
    if (::getppid() != parent)
        ::_exit(127);
}
#endif

#if defined(Q_OS_LINUX) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Qt 5 has no child process modifier; its hook is a virtual function.
class CoreProcess : public QProcess
{
public:
    explicit CoreProcess(XrayProcess::Tie tie) : _signal(death_signal(tie)) {}

protected:
    void setupChildProcess() override { die_with_parent(_parent, _signal); }

private:
    const pid_t _parent = ::getpid();
    const int _signal;
};
#else
class CoreProcess : public QProcess
{
public:
    explicit CoreProcess(XrayProcess::Tie tie)
    {
#if defined(Q_OS_LINUX)
        const pid_t parent = ::getpid();
        const int signal = death_signal(tie);
        setChildProcessModifier([parent, signal] { die_with_parent(parent, signal); });
#else
        Q_UNUSED(tie);
#endif
    }
};
#endif

enum class Phase
{
    Starting,
    FailedToStart,
    Running,
    Exited,
};

enum class Request
{
    Terminate,
    Kill,
};

} // namespace

struct XrayProcess::Monitor
{
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    ExitHandler on_exit;
    XrayProcess::Tie tie = XrayProcess::Tie::Orderly;

    // Guards the fields below. Those above are set before the thread starts and only read by it
    // afterwards, so they need no lock.
    mutable std::mutex mutex;
    mutable std::condition_variable phase_changed;
    Phase phase = Phase::Starting;
    QProcess *process = nullptr; // lives on the monitor thread while the child runs
    QString start_error;
    // 0 until the child runs; kept after its exit, so that pid() still answers.
    qint64 pid = 0;

    void run();
    void send(Request request);
    void set_phase(Phase next);
};

void XrayProcess::Monitor::set_phase(Phase next)
{
    const std::lock_guard<std::mutex> lock(mutex);
    phase = next;
    phase_changed.notify_all();
}

void XrayProcess::Monitor::send(Request request)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // run() clears process under this same lock before its QProcess is destroyed, so the pointer
    // is valid while the call is being posted.
    if (phase != Phase::Running || !process)
        return;
    // Copied because the request runs later, when the field may be null. If the QProcess is
    // destroyed first, Qt drops the calls still queued for it.
    QProcess *const child = process;
    // The QProcess belongs to the monitor thread: the request runs there.
    QMetaObject::invokeMethod(
        child,
        [child, request] {
#if defined(Q_OS_WIN)
            Q_UNUSED(request);
            child->kill();
#else
            if (request == Request::Kill)
                child->kill();
            else
                child->terminate();
#endif
        },
        Qt::QueuedConnection);
}

void XrayProcess::Monitor::run()
{
    CoreProcess child(tie);
    child.setProgram(program);
    child.setArguments(arguments);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardInputFile(QProcess::nullDevice());
#if defined(Q_OS_WIN)
    hide_console_window(child);
#endif

    QEventLoop loop;
    int exit_code = 0;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &loop,
                     [&child] { log_available_lines(child); });
    QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     [&] {
                         log_remaining_output(child);
                         exit_code = exit_code_of(child);
                         loop.quit();
                     });

    {
        const std::lock_guard<std::mutex> starting(process_control::child_start_mutex());
        child.start(QIODevice::ReadOnly);
    }
    if (!child.waitForStarted()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            start_error = child.errorString();
        }
        set_phase(Phase::FailedToStart);
        return;
    }
#if defined(Q_OS_WIN)
    const bool hard = tie == XrayProcess::Tie::Hard;
    if (!kill_with_application(child, hard) && hard) {
        // It would outlive the application.
        child.kill();
        child.waitForFinished(REAP_WAIT_MS);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            start_error = QStringLiteral("the child could not be tied to the application");
        }
        set_phase(Phase::FailedToStart);
        return;
    }
#endif
    {
        const std::lock_guard<std::mutex> lock(mutex);
        process = &child;
        pid = child.processId();
        phase = Phase::Running;
        phase_changed.notify_all();
    }
    loop.exec();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        process = nullptr;
        phase = Phase::Exited;
        phase_changed.notify_all();
    }
    qCInfo(lcVpn).noquote() << QStringLiteral("xray process exited ret=%1").arg(exit_code);
    if (on_exit)
        on_exit(pid, exit_code);
}

XrayProcess::XrayProcess(const QString &program) : _program(program) {}

std::unique_ptr<XrayProcess> XrayProcess::start(const QString &program,
                                                const QStringList &arguments,
                                                const QProcessEnvironment &environment,
                                                ExitHandler on_exit, QString *error, Tie tie)
{
    std::unique_ptr<XrayProcess> child(new XrayProcess(program));
    auto monitor = std::make_shared<Monitor>();
    monitor->program = program;
    monitor->arguments = arguments;
    monitor->environment = environment;
    monitor->on_exit = std::move(on_exit);
    monitor->tie = tie;
    child->_monitor = monitor;
    // The thread shares the monitor, so that it may outlive this object.
    Monitors::instance().add();
    child->_thread = QThread::create([monitor] {
        monitor->run();
        Monitors::instance().remove();
    });
    child->_thread->setObjectName(QStringLiteral("xray-monitor"));
    child->_thread->start();

    std::unique_lock<std::mutex> lock(monitor->mutex);
    monitor->phase_changed.wait(lock, [&monitor] { return monitor->phase != Phase::Starting; });
    if (monitor->phase == Phase::FailedToStart) {
        if (error)
            *error = monitor->start_error;
        lock.unlock();
        child->_thread->wait();
        return nullptr;
    }
    return child;
}

XrayProcess::~XrayProcess()
{
    kill();
    if (_thread->wait(REAP_WAIT_MS)) {
        delete _thread;
        return;
    }
    qCWarning(lcVpn).noquote()
        << QStringLiteral("xray pid=%1 could not be reaped; it is left to the guard").arg(pid());
    // The thread keeps its monitor alive; its object is freed once it has ended.
    Monitors::instance().leave(std::unique_ptr<QThread>(_thread));
}

bool XrayProcess::wait_for_monitors(QDeadlineTimer deadline)
{
    return Monitors::instance().wait_for_none(deadline);
}

qint64 XrayProcess::pid() const
{
    const std::lock_guard<std::mutex> lock(_monitor->mutex);
    return _monitor->pid;
}

bool XrayProcess::has_exited() const
{
    const std::lock_guard<std::mutex> lock(_monitor->mutex);
    return _monitor->phase == Phase::Exited;
}

bool XrayProcess::wait_for_exit(int msecs) const
{
    std::unique_lock<std::mutex> lock(_monitor->mutex);
    // With msecs 0 this only reports the present phase.
    return _monitor->phase_changed.wait_for(lock, std::chrono::milliseconds(msecs),
                                            [this] { return _monitor->phase == Phase::Exited; });
}

void XrayProcess::terminate()
{
    _monitor->send(Request::Terminate);
}

void XrayProcess::kill()
{
    _monitor->send(Request::Kill);
}
