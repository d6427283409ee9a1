/*
 * Ties a started child to the application's life through one shared Windows job object and keeps
 * its console window from opening. hide_console_window() has to be called before the child starts,
 * kill_with_application() after, since the child is opened by its process id. A child that cannot
 * join the job is logged and, when the caller insists on the tie, terminated first.
 */
#include "tunnel/core/XrayProcess_win32.h"

#include "tunnel/VpnLog.h"

#include <QProcess>

#include <windows.h>

namespace {

// The application's job: created once and never closed by the application itself, so that
// the system closes it, and kills every process in it, when the application ends.
HANDLE application_job()
{
    // The first call decides for the rest of the process: a failed creation is kept as null, and
    // every later child then goes untied.
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                     sizeof(limits))) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

} // namespace

void hide_console_window(QProcess &process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}

bool kill_with_application(const QProcess &process, bool must_tie)
{
    return put_into_job(application_job(), process, must_tie);
}

bool put_into_job(void *job, const QProcess &process, bool must_tie)
{
    const HANDLE child =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    const bool assigned = job && child && AssignProcessToJobObject(HANDLE(job), child);
    // Read at once, because TerminateProcess and CloseHandle below may overwrite the thread's last
    // error before it is logged.
    const DWORD error = GetLastError();
    const bool killed = !assigned && must_tie && child && TerminateProcess(child, 1);
    if (child)
        CloseHandle(child);
    if (assigned)
        return true;
    if (killed) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("xray could not be tied to the application's lifetime (error %1); "
                              "it was stopped")
                   .arg(error);
    } else {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("xray is not tied to the application's lifetime (error %1)")
                   .arg(error);
    }
    return false;
}
