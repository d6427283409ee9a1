/*
 * Wraps QProcess for tests by gathering what the program prints into two buffers that only grow.
 * Each reader and each wait first or finally calls _collect(), which moves the pipes' contents
 * there. read_line() walks the output buffer with its own position, so reading lines takes nothing
 * away from output() or wait_for_output().
 */
#include "support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <csignal>

ChildProcess::ChildProcess(const QString &program, const QStringList &arguments)
{
    _process.setProgram(program);
    _process.setArguments(arguments);
}

ChildProcess::~ChildProcess()
{
    kill();
}

ChildProcess &ChildProcess::set_environment(const QProcessEnvironment &environment)
{
    _process.setProcessEnvironment(environment);
    return *this;
}

ChildProcess &ChildProcess::set_channel_mode(QProcess::ProcessChannelMode mode)
{
    _process.setProcessChannelMode(mode);
    return *this;
}

bool ChildProcess::start()
{
    _process.start();
    _started = _process.waitForStarted(-1);
    return _started;
}

bool ChildProcess::run(int timeout_ms, const QByteArray &input)
{
    if (!start())
        return false;
    _process.write(input);
    // A program that reads its input to the end would otherwise go on waiting and never finish.
    _process.closeWriteChannel();
    return wait_for_end(timeout_ms);
}

QByteArray ChildProcess::output_of(const QString &program, const QStringList &arguments)
{
    ChildProcess child(program, arguments);
    return child.run() ? child.output() : QByteArray();
}

QByteArray ChildProcess::output()
{
    _collect();
    return _output;
}

QByteArray ChildProcess::errors()
{
    _collect();
    return _errors;
}

bool ChildProcess::wait_for_output(const std::function<bool(const QByteArray &output)> &done,
                                   int timeout_ms)
{
    // One deadline covers all rounds of the loop, so output that keeps trickling in does not
    // extend the wait. With -1 it never expires, and remainingTime() then gives -1, which means no
    // limit to waitForReadyRead() too.
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        _collect();
        if (done(_output))
            return true;
        if (!running() || !_process.waitForReadyRead(int(deadline.remainingTime()))) {
            // The last output may have come in along with the program's end, so it is judged once
            // more.
            _collect();
            return done(_output);
        }
    }
}

bool ChildProcess::can_read_line()
{
    _collect();
    return _output.indexOf('\n', _line_start) >= 0;
}

QByteArray ChildProcess::read_line()
{
    _collect();
    const int end = _output.indexOf('\n', _line_start);
    // Without a newline the rest is handed out as it is, possibly empty: "a\nb" gives "a\n", then
    // "b". Ask can_read_line() first to get whole lines only.
    const int next = end < 0 ? _output.size() : end + 1;
    const QByteArray line = _output.mid(_line_start, next - _line_start);
    _line_start = next;
    return line;
}

void ChildProcess::write(const QByteArray &data)
{
    _process.write(data);
}

void ChildProcess::send_signal(int signal)
{
    // Once the program has ended its pid reads as 0, and kill() with 0 would signal the test's own
    // process group.
    if (running())
        ::kill(pid_t(pid()), signal);
}

bool ChildProcess::wait_for_end(int timeout_ms)
{
    if (running())
        _process.waitForFinished(timeout_ms);
    _collect();
    return !running();
}

bool ChildProcess::wait_for_end_serving_events(int timeout_ms)
{
    if (running()) {
        QEventLoop loop;
        QObject::connect(&_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        // With a negative time-out the timer is not started, and only the program's end leaves the
        // loop.
        if (timeout_ms >= 0)
            deadline.start(timeout_ms);
        loop.exec();
    }
    _collect();
    return !running();
}

void ChildProcess::stop(int grace_ms)
{
    if (!running())
        return;
    _process.terminate();
    if (!wait_for_end(grace_ms))
        kill();
}

void ChildProcess::kill()
{
    if (!running())
        return;
    _process.kill();
    // SIGKILL cannot be ignored, so this wait needs no deadline.
    wait_for_end();
}

int ChildProcess::exit_code() const
{
    // A QProcess that never ran reports a normal exit with code 0, hence the separate `_started`
    // flag.
    if (!_started || running() || _process.exitStatus() != QProcess::NormalExit)
        return -1;
    return _process.exitCode();
}

void ChildProcess::_collect()
{
    // What the pipes hold now, without waiting for more.
    while (running() && _process.waitForReadyRead(0)) {
    }
    _output += _process.readAllStandardOutput();
    // Merged, the errors are in the output already; Qt warns about reading them apart.
    if (_process.processChannelMode() != QProcess::MergedChannels)
        _errors += _process.readAllStandardError();
}
