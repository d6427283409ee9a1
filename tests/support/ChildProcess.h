#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// A program that a test runs: started with its arguments (and an environment of its own), read
// as it prints, run to its end or ended by a signal. One still running when the object goes
// away is killed and reaped, so no test leaves a child behind. Waits have no deadline unless
// one is given; ctest's time-out is the limit then.
class ChildProcess
{
public:
    explicit ChildProcess(const QString &program, const QStringList &arguments = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Before the start.
    ChildProcess &set_environment(const QProcessEnvironment &environment);
    // QProcess::MergedChannels reads standard error as output; the forwarded modes pass the
    // channels on to the test's own.
    ChildProcess &set_channel_mode(QProcess::ProcessChannelMode mode);

    // Starts the program and waits until it runs; false when it cannot be started.
    bool start();
    // Starts the program, writes `input` to it, closes its standard input and waits for its
    // end; false when it could not start or did not end within `timeout_ms`.
    bool run(int timeout_ms = -1, const QByteArray &input = {});
    // What the program ran by run() printed on standard output; empty when it did not end.
    static QByteArray output_of(const QString &program, const QStringList &arguments);

    // Everything printed on standard output since the start, as far as it has arrived.
    QByteArray output();
    // Everything printed on standard error since the start, as far as it has arrived.
    QByteArray errors();
    // Waits until the output satisfies `done`; false when the program ended or `timeout_ms`
    // passed first. Blocks the thread.
    bool wait_for_output(const std::function<bool(const QByteArray &output)> &done,
                         int timeout_ms = -1);
    // Lines of the output in turn, as the event loop delivers them.
    bool can_read_line();
    QByteArray read_line();
    void write(const QByteArray &data);

    void send_signal(int signal);
    // Waits for the end, blocking the thread; false when `timeout_ms` passed first.
    bool wait_for_end(int timeout_ms = -1);
    // The same, while this thread's event loop goes on serving (servers that live on it).
    bool wait_for_end_serving_events(int timeout_ms = -1);
    // Asks it to end (SIGTERM), kills it when it has not after `grace_ms`, and reaps it.
    void stop(int grace_ms);
    // Kills it (SIGKILL) and reaps it.
    void kill();

    bool running() const { return _process.state() != QProcess::NotRunning; }
    qint64 pid() const { return _process.processId(); }
    QProcess::ExitStatus exit_status() const { return _process.exitStatus(); }
    // The code it exited with; -1 while it runs, or when it never ran, crashed or was killed.
    int exit_code() const;
    QString error_string() const { return _process.errorString(); }

private:
    void _collect();

    QProcess _process;
    QByteArray _output;
    QByteArray _errors;
    int _line_start = 0;
    bool _started = false;
};
