#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

// The pipe to a started guard process. The guard reads it as its standard input, and only this
// process holds the write end, so the system closes it, whatever way this process ends. Not
// thread-safe.
class GuardChannel
{
public:
    GuardChannel() = default;
    // Closes the pipe; the guard then does what its last messages asked and exits.
    ~GuardChannel();
    GuardChannel(const GuardChannel &) = delete;
    GuardChannel &operator=(const GuardChannel &) = delete;

    // Starts `program` with the read end as its standard input. False, with *error set, when it
    // cannot be started.
    bool start(const QString &program, QString *error);
    bool is_open() const;
    // Writes all of `data`; false when the guard is gone.
    bool write(const std::string &data);
    void close();

    qint64 pid() const { return _pid; }
    // A new handle that tells when the guard has ended, for GuardEndWatch::wait() (which closes
    // it): on Windows its process, elsewhere a copy of the write end. -1 when none runs.
    qintptr end_signal() const;

private:
#if defined(Q_OS_WIN)
    void *_pipe = nullptr; // HANDLE of the write end
    void *_process = nullptr;
#else
    int _pipe = -1;
#endif
    qint64 _pid = 0;
};
