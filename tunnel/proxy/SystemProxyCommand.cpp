#include "tunnel/proxy/SystemProxyCommand.h"

#include "api/Json.h"
#include "tunnel/ProcessControl.h"

#include <QProcess>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace system_proxy {
namespace {

// A settings tool that has not answered by then is stuck; it must not hold a connect or a
// disconnect forever.
constexpr int COMMAND_TIMEOUT_MS = 10000;

[[noreturn]] void fail(const QString &program, const QString &reason)
{
    throw std::runtime_error(json::to_std(program + QStringLiteral(": ") + reason));
}

std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setStandardInputFile(QProcess::nullDevice());
    {
        const std::lock_guard<std::mutex> starting(process_control::child_start_mutex());
        process->start(program, arguments, QIODevice::ReadOnly);
    }
    if (!process->waitForStarted())
        fail(program, process->errorString());
    return process;
}

CommandResult finish(QProcess &process, const QString &program)
{
    if (!process.waitForFinished(COMMAND_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        fail(program, QStringLiteral("no answer, stopped"));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        fail(program, QStringLiteral("crashed"));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

} // namespace

CommandResult run_command(const QString &program, const QStringList &arguments)
{
    return finish(*start(program, arguments), program);
}

QList<CommandResult> run_commands(const QString &program, const QList<QStringList> &arguments)
{
    // A child still running when a failure leaves here is killed with its QProcess.
    std::vector<std::unique_ptr<QProcess>> running;
    for (const QStringList &one : arguments)
        running.push_back(start(program, one));
    QList<CommandResult> results;
    for (const std::unique_ptr<QProcess> &process : running)
        results.append(finish(*process, program));
    return results;
}

} // namespace system_proxy
