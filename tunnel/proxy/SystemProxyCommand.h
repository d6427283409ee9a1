#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace system_proxy {

struct CommandResult
{
    int exit_code = 0;
    QString output; // standard output as text
};

// Runs one tool without a shell, each argument passed as it is, and waits for it on the
// calling thread. Throws std::runtime_error when the tool cannot be started, crashes or hangs.
CommandResult run_command(const QString &program, const QStringList &arguments);
// Runs the tool once per argument list, all at the same time, and waits for all of them; the
// results in the order of the lists. Throws as run_command() does, for the first that fails.
QList<CommandResult> run_commands(const QString &program, const QList<QStringList> &arguments);

} // namespace system_proxy
