#include "tunnel/proxy/SystemProxyCommand.h"

#include "api/Json.h"
#include "tunnel/ProcessControl.h"

#include <QProcess>

#include <stdexcept>

namespace system_proxy {
namespace {

// A settings tool that has not answered by then is stuck; it must not hold a connect or a
// disconnect forever.
constexpr int COMMAND_TIMEOUT_MS = 10000;

[[noreturn]] void fail(const QString &program, const QString &reason)
{
    throw std::runtime_error(json::to_std(program + QStringLiteral(": ") + reason));
}

} // namespace

CommandResult run_command(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    {
        const std::lock_guard<std::mutex> starting(process_control::child_start_mutex());
        process.start(program, arguments, QIODevice::ReadOnly);
    }
    if (!process.waitForStarted())
        fail(program, process.errorString());
    if (!process.waitForFinished(COMMAND_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        fail(program, QStringLiteral("no answer, stopped"));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        fail(program, QStringLiteral("crashed"));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

} // namespace system_proxy
