#include "tunnel/guard/GuardChannel.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Quotes one argument for the Windows command line.
std::wstring quoted(const std::wstring &argument)
{
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

QString last_error_text()
{
    return QStringLiteral("error %1").arg(GetLastError());
}

// Starts `command` with `input` and `errors` (may be null) as its standard input and error, and
// only `inherited` (which holds both) handed down: no other handle of this process leaks into
// the guard.
bool create_guard(std::wstring command, HANDLE input, HANDLE errors, std::vector<HANDLE> inherited,
                  PROCESS_INFORMATION *info)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    bool created = false;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                  inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                  nullptr)) {
        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = INVALID_HANDLE_VALUE;
        startup.StartupInfo.hStdError = errors ? errors : INVALID_HANDLE_VALUE;
        startup.lpAttributeList = attributes;
        // Out of any job this process is in: a job closed with this process would end the guard.
        const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
        for (const DWORD extra : {DWORD(CREATE_BREAKAWAY_FROM_JOB), DWORD(0)}) {
            created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags | extra,
                                     nullptr, nullptr, &startup.StartupInfo, info);
            if (created)
                break;
        }
    }
    DeleteProcThreadAttributeList(attributes);
    return created;
}

} // namespace

GuardChannel::~GuardChannel()
{
    close();
}

bool GuardChannel::start(const QString &program, QString *error)
{
    close();
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Neither end inheritable: a child that another thread starts at this moment must not get
    // the write end, or the guard would not see this process end. Only the read end is made
    // inheritable, and only the handles listed below are handed to the guard.
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
        *error = last_error_text();
        return false;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // The guard waits on this handle: it is signalled however this process ends.
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                    SYNCHRONIZE, TRUE, 0);
    // The guard's warnings go where this process's go.
    HANDLE errors = nullptr;
    const HANDLE own_errors = GetStdHandle(STD_ERROR_HANDLE);
    if (own_errors && own_errors != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), own_errors, GetCurrentProcess(), &errors, 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
    const std::wstring command =
        quoted(program.toStdWString()) + L" " +
        std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<quintptr>(self)));
    std::vector<HANDLE> inherited = {read_end, self};
    if (errors)
        inherited.push_back(errors);
    PROCESS_INFORMATION info = {};
    const bool created = self && create_guard(command, read_end, errors, inherited, &info);
    if (!created)
        *error = last_error_text();
    CloseHandle(read_end);
    if (self)
        CloseHandle(self);
    if (errors)
        CloseHandle(errors);
    if (!created) {
        CloseHandle(write_end);
        return false;
    }
    CloseHandle(info.hThread);
    _pipe = write_end;
    _process = info.hProcess;
    _pid = static_cast<qint64>(info.dwProcessId);
    return true;
}

bool GuardChannel::is_open() const
{
    return _pipe != nullptr;
}

qintptr GuardChannel::end_signal() const
{
    HANDLE copy = nullptr;
    if (!_process || !DuplicateHandle(GetCurrentProcess(), _process, GetCurrentProcess(), &copy,
                                      SYNCHRONIZE, FALSE, 0))
        return -1;
    return reinterpret_cast<qintptr>(copy);
}

bool GuardChannel::write(const std::string &data)
{
    std::size_t done = 0;
    while (_pipe && done < data.size()) {
        DWORD written = 0;
        if (!WriteFile(_pipe, data.data() + done, static_cast<DWORD>(data.size() - done), &written,
                       nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return _pipe != nullptr;
}

void GuardChannel::close()
{
    if (_pipe)
        CloseHandle(_pipe);
    if (_process)
        CloseHandle(_process);
    _pipe = nullptr;
    _process = nullptr;
    _pid = 0;
}
