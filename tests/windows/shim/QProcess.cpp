/*
 * Starts a Windows process from a program and its arguments, joined into one quoted command line.
 * start() keeps the process handle, which waiting and processId() need and which the destructor
 * closes without ending the process.
 */
#include <QProcess>

#include <windows.h>

#include <string>

namespace {

// One argument quoted by the rules that CommandLineToArgvW reverses.
std::wstring quote(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, where they are doubled and one more escapes
        // the quote itself.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

} // namespace

QProcess::~QProcess()
{
    if (_process)
        CloseHandle(static_cast<HANDLE>(_process));
}

bool QProcess::start(const QString &program, const QStringList &arguments)
{
    const std::wstring application = program.toStdWString();
    std::wstring command_line = quote(application);
    for (const QString &argument : arguments)
        command_line += L" " + quote(argument.toStdWString());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    CreateProcessArguments args;
    args.applicationName = application.c_str();
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    args.arguments = command_line.data();
    args.flags = CREATE_UNICODE_ENVIRONMENT;
    args.startupInfo = &startup;
    args.processInformation = &info;
    // Last chance to change flags, handles or startup data; the call below reads everything back
    // from args.
    if (_modifier)
        _modifier(&args);
    if (!CreateProcessW(args.applicationName, args.arguments,
                        static_cast<LPSECURITY_ATTRIBUTES>(args.processAttributes),
                        static_cast<LPSECURITY_ATTRIBUTES>(args.threadAttributes),
                        args.inheritHandles, args.flags, args.environment, args.currentDirectory,
                        static_cast<LPSTARTUPINFOW>(args.startupInfo),
                        static_cast<LPPROCESS_INFORMATION>(args.processInformation)))
        return false;
    CloseHandle(info.hThread);
    _process = info.hProcess;
    return true;
}

// Waits without a time limit. Gives -1 when no process was started.
int QProcess::waitForExitCode()
{
    if (!_process)
        return -1;
    WaitForSingleObject(static_cast<HANDLE>(_process), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(_process), &code);
    return static_cast<int>(code);
}

qint64 QProcess::processId() const
{
    return _process ? qint64(GetProcessId(static_cast<HANDLE>(_process))) : 0;
}
