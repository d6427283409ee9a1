#pragma once

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;
class QThread;

// One started xray child. Its QProcess lives on a thread of its own, "xray-monitor", which
// logs the child's merged output line by line and reports its exit; the other threads only
// ask it to stop and wait for that. All members are safe to call from any other thread.
// The child never outlives the application: on Linux it gets a signal when the thread that
// started it dies (which is only at the application's end), on Windows it sits in a job
// object that is closed, and its processes killed, when the application ends.
class XrayProcess
{
public:
    // Called on the monitor thread once the child has exited, with its process id and exit code.
    using ExitHandler = std::function<void(qint64 pid, int exit_code)>;

    // How firmly the child is tied to the application's life.
    enum class Tie
    {
        // Linux: SIGTERM. Windows: a child that cannot join the job is only logged.
        Orderly,
        // Linux: SIGKILL, which a hung child cannot ignore. Windows: a child that cannot join
        // the job is killed and counts as not started. For a child that holds nothing worth an
        // orderly end.
        Hard,
    };

    // How long the end of an XrayProcess waits for a killed child to be reaped.
    static constexpr int REAP_WAIT_MS = 2000;

    // Starts the child and its monitor; null, with *error set, when it cannot be started.
    static std::unique_ptr<XrayProcess> start(const QString &program, const QStringList &arguments,
                                              const QProcessEnvironment &environment,
                                              ExitHandler on_exit, QString *error,
                                              Tie tie = Tie::Orderly);

    // Kills a child that still runs and waits for it to be reaped, at most REAP_WAIT_MS: a
    // child that cannot be reaped must not hold a disconnect or the application's end. Its
    // monitor is then left to finish on its own, and the core to the guard or the next start.
    ~XrayProcess();
    XrayProcess(const XrayProcess &) = delete;
    XrayProcess &operator=(const XrayProcess &) = delete;

    qint64 pid() const;
    const QString &program() const { return _program; }
    bool has_exited() const;
    // True once the child has exited; waits at most msecs for that.
    bool wait_for_exit(int msecs) const;
    // Asks the child to exit (a hard stop on Windows).
    void terminate();
    void kill();

    // Waits until the deadline for every monitor thread to end, also those left to finish on
    // their own; false when one still runs. The application's end must not go before them.
    static bool wait_for_monitors(QDeadlineTimer deadline);

private:
    struct Monitor; // what the monitor thread shares with this object

    explicit XrayProcess(const QString &program);

    const QString _program;
    std::shared_ptr<Monitor> _monitor;
    // Owned; handed to the keeper of the monitors when the child cannot be reaped in time.
    QThread *_thread = nullptr;
};
