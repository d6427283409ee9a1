#include "ui/app/InstancePipe_win32.h"

#include "ui/app/CurrentUser_win32.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <thread>

namespace app {
namespace {

// How long a look waits for the pipe while other starts hold it, in all.
constexpr int BUSY_ATTEMPTS = 10;
constexpr DWORD BUSY_WAIT_MS = 50;

struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};

std::wstring pipe_path(const QString &name)
{
    return L"\\\\.\\pipe\\" + name.toStdWString();
}

QString last_error_text(const char *what)
{
    return QString::fromUtf8(what) + QStringLiteral(" failed (error ") +
           QString::number(GetLastError()) + QStringLiteral(")");
}

PipeHolder holder_of(HANDLE pipe, const QString &user_sid)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid))
        return PipeHolder::Stranger;
    const QString user = process_user_sid(pid);
    return !user.isEmpty() && user == user_sid ? PipeHolder::User : PipeHolder::Stranger;
}

} // namespace

PipeHolder find_pipe_server(const QString &name, const QString &user_sid)
{
    const std::wstring path = pipe_path(name);
    for (int attempt = 0; attempt < BUSY_ATTEMPTS; ++attempt) {
        const Handle pipe(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.get() != INVALID_HANDLE_VALUE)
            return holder_of(pipe.get(), user_sid);
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return PipeHolder::Nobody;
        // Refused: a pipe of this name that the user may not open is not the user's.
        if (error != ERROR_PIPE_BUSY)
            return PipeHolder::Stranger;
        if (!WaitNamedPipeW(path.c_str(), BUSY_WAIT_MS) && GetLastError() == ERROR_FILE_NOT_FOUND)
            return PipeHolder::Nobody;
    }
    return PipeHolder::Busy;
}

struct InstancePipe::Serving
{
    Handle pipe;
    Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Handle connected{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread;

    // Takes each connection and closes it at once, so that no number of later starts can keep
    // the one instance busy.
    void serve()
    {
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = connected.get();
            ResetEvent(connected.get());
            if (!ConnectNamedPipe(pipe.get(), &overlapped)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_PENDING) {
                    const HANDLE events[] = {stop.get(), connected.get()};
                    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                        CancelIoEx(pipe.get(), &overlapped);
                        DWORD ignored = 0;
                        GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
                        return;
                    }
                } else if (error != ERROR_PIPE_CONNECTED) {
                    // A client that left before it was taken; wait a moment and go on.
                    if (WaitForSingleObject(stop.get(), BUSY_WAIT_MS) == WAIT_OBJECT_0)
                        return;
                    DisconnectNamedPipe(pipe.get());
                    continue;
                }
            }
            DisconnectNamedPipe(pipe.get());
            if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0)
                return;
        }
    }
};

std::unique_ptr<InstancePipe> InstancePipe::take(const QString &name, const QString &user_sid,
                                                 QString *error)
{
    // The user alone may open it: the others can neither find it busy nor see who holds it.
    const std::wstring descriptor = L"D:P(A;;GA;;;" + user_sid.toStdWString() + L")";
    PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
    if (user_sid.isEmpty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                  descriptor.c_str(), SDDL_REVISION_1, &raw_descriptor, nullptr)) {
        *error = last_error_text("ConvertStringSecurityDescriptorToSecurityDescriptorW");
        return nullptr;
    }
    const std::unique_ptr<void, LocalFreer> owned_descriptor(raw_descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), raw_descriptor, FALSE};

    auto serving = std::make_unique<Serving>();
    // The first instance or nothing: a pipe of this name that someone made before is theirs.
    serving->pipe.reset(CreateNamedPipeW(
        pipe_path(name).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, &attributes));
    if (serving->pipe.get() == INVALID_HANDLE_VALUE) {
        *error = last_error_text("CreateNamedPipeW");
        return nullptr;
    }
    // Where the flag is not honoured (Wine), a planted instance still shows in the count.
    DWORD instances = 0;
    if (!GetNamedPipeHandleStateW(serving->pipe.get(), nullptr, &instances, nullptr, nullptr,
                                  nullptr, 0) ||
        instances != 1) {
        *error = QStringLiteral("the pipe has %1 other instances").arg(int(instances) - 1);
        return nullptr;
    }
    if (!serving->stop || !serving->connected) {
        *error = last_error_text("CreateEventW");
        return nullptr;
    }
    Serving *const raw = serving.get();
    serving->thread = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<InstancePipe>(new InstancePipe(std::move(serving)));
}

InstancePipe::InstancePipe(std::unique_ptr<Serving> serving) : _serving(std::move(serving)) {}

InstancePipe::~InstancePipe()
{
    SetEvent(_serving->stop.get());
    _serving->thread.join();
}

} // namespace app
