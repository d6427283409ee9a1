#pragma once

#include <QString>
#include <QtGlobal>

// Other processes, by process id: what runs there and how to stop it.
namespace process_control {

// The full path of the program that the process runs, symbolic links resolved; empty when no
// such process runs (an exited one that is not yet reaped included) or it cannot be read.
QString executable_of(qint64 pid);

// Asks the process to exit (SIGTERM; a hard stop on Windows), or kills it.
void terminate(qint64 pid);
void kill(qint64 pid);

// The path as executable_of() reports it for a program started from this path.
QString canonical_program(const QString &path);

} // namespace process_control
