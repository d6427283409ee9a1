#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

// Other processes, by process id: what runs there and how to stop it.
namespace process_control {

// The full path of the program that the process runs, symbolic links resolved; empty when no
// such process runs (an exited one that is not yet reaped included) or it cannot be read.
QString executable_of(qint64 pid);

#if !defined(Q_OS_WIN)
// macOS's proc_pidpath(pid, buffer, size): the length written, 0 or less when it failed.
using PidPathFunction = std::function<int(int pid, char *buffer, quint32 size)>;
// executable_of() through such a function: empty when it fails or the path fills the buffer
// (cut short).
QString executable_through(qint64 pid, const PidPathFunction &pid_path);
#endif

// Held while this process starts a child, and, where the system cannot create a descriptor
// close-on-exec at once (macOS), while it makes one that no child may inherit so: a child
// started in between would inherit it.
std::mutex &child_start_mutex();

// Asks the process to exit (SIGTERM; a hard stop on Windows), or kills it.
void terminate(qint64 pid);
void kill(qint64 pid);

// The path as executable_of() reports it for a program started from this path.
QString canonical_program(const QString &path);

// Stops the process while it still runs `executable` (a reused process id is never touched):
// asks it to exit, waits up to 3 s, then kills it. True when it was running that program.
bool stop_program(qint64 pid, const QString &executable);
// The same without asking first: for a process that holds nothing worth an orderly end.
bool kill_program(qint64 pid, const QString &executable);

} // namespace process_control
