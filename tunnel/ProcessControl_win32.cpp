/*
 * Looks up and ends processes through Windows handles, each opened for one call with only the
 * access right that call needs and closed by ProcessHandle. An id that is not positive or cannot
 * be opened gives a null handle, which the callers treat as no such process.
 */
#include "tunnel/ProcessControl.h"

#include <windows.h>

namespace process_control {
namespace {

// Closes a process handle when it goes out of scope.
class ProcessHandle
{
public:
    ProcessHandle(DWORD access, qint64 pid)
        : _handle(pid > 0 ? OpenProcess(access, FALSE, DWORD(pid)) : nullptr)
    {}
    ~ProcessHandle()
    {
        if (_handle)
            CloseHandle(_handle);
    }
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    HANDLE get() const { return _handle; }

private:
    HANDLE _handle;
};

// An exited process can still be opened while someone holds a handle to it, so a successful open
// does not show that it runs.
bool still_running(HANDLE process)
{
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

} // namespace

QString executable_of(qint64 pid)
{
    const ProcessHandle process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
    if (!process.get() || !still_running(process.get()))
        return QString();
    wchar_t path[MAX_PATH * 4];
    // Counted in characters, not bytes; the call overwrites it with the length of the path.
    DWORD size = DWORD(sizeof(path) / sizeof(path[0]));
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size))
        return QString();
    return canonical_program(QString::fromWCharArray(path, int(size)));
}

void terminate(qint64 pid)
{
    kill(pid);
}

void kill(qint64 pid)
{
    const ProcessHandle process(PROCESS_TERMINATE, pid);
    if (process.get())
        TerminateProcess(process.get(), 1);
}

} // namespace process_control
