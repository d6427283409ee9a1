/*
 * Reads the user SID from a process's access token and returns it as text. Both public functions
 * go through one helper: one passes the current process, the other a handle it opens from the pid.
 * A Windows call that fails on the way gives an empty QString.
 */
#include "ui/app/CurrentUser_win32.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <vector>

namespace app {
namespace {

struct HandleCloser
{
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

struct LocalFreer
{
    void operator()(wchar_t *text) const { LocalFree(text); }
};

QString user_sid_of(HANDLE process)
{
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token))
        return QString();
    const std::unique_ptr<void, HandleCloser> token(raw_token);
    // The call without a buffer fails by design and only reports the size needed, which varies
    // with the SID's length.
    DWORD size = 0;
    GetTokenInformation(raw_token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return QString();
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(raw_token, TokenUser, buffer.data(), size, &size))
        return QString();
    // `Sid` points into `buffer`, so the buffer must outlive the conversion.
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    wchar_t *raw_text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &raw_text))
        return QString();
    const std::unique_ptr<wchar_t, LocalFreer> text(raw_text);
    return QString::fromWCharArray(raw_text);
}

} // namespace

QString current_user_sid()
{
    // A pseudo handle, which needs no closing and so gets no owner.
    return user_sid_of(GetCurrentProcess());
}

QString process_user_sid(unsigned long pid)
{
    HANDLE raw_process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!raw_process)
        return QString();
    const std::unique_ptr<void, HandleCloser> process(raw_process);
    return user_sid_of(raw_process);
}

} // namespace app
