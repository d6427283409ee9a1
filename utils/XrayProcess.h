#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QProcess;
class QThread;

// One started xray child. Its QProcess lives on a thread of its own, "xray-monitor", which
// logs the child's merged output line by line and reports its exit; the other threads only
// ask it to stop and wait for that. All members are safe to call from any other thread.
// The child never outlives the application: on Linux it gets SIGTERM when the thread that
// started it dies (which is only at the application's end), on Windows it sits in a job
// object that is closed, and its processes killed, when the application ends.
class XrayProcess
{
public:
    // Called on the monitor thread once the child has exited, with its process id and exit code.
    using ExitHandler = std::function<void(qint64 pid, int exit_code)>;

    // Starts the child and its monitor; null, with *error set, when it cannot be started.
    static std::unique_ptr<XrayProcess> start(const QString &program, const QStringList &arguments,
                                              const QProcessEnvironment &environment,
                                              ExitHandler on_exit, QString *error);

    // Kills a child that still runs and waits for its monitor to end.
    ~XrayProcess();
    XrayProcess(const XrayProcess &) = delete;
    XrayProcess &operator=(const XrayProcess &) = delete;

    qint64 pid() const { return _pid; }
    const QString &program() const { return _program; }
    bool has_exited() const;
    // True once the child has exited; waits at most msecs for that.
    bool wait_for_exit(int msecs) const;
    // Asks the child to exit (a hard stop on Windows).
    void terminate();
    void kill();

private:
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

    XrayProcess(const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment, ExitHandler on_exit);
    void run_monitor();
    void send(Request request);

    const QString _program;
    const QStringList _arguments;
    const QProcessEnvironment _environment;
    const ExitHandler _on_exit;
    std::unique_ptr<QThread> _thread;

    mutable std::mutex _mutex;
    mutable std::condition_variable _phase_changed;
    Phase _phase = Phase::Starting;
    QProcess *_process = nullptr; // lives on the monitor thread while the child runs
    QString _start_error;
    qint64 _pid = 0; // written before start() returns, constant afterwards
};
