#include "tunnel/guard/GuardWatch.h"

#include "tunnel/guard/ProxyGuard.h"

#include <windows.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace guard_watch {
namespace {

// What the reader thread shares with the waiting one.
struct Messages
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;    // the reader has seen the end of the pipe
    bool stopped = false; // the guard no longer takes messages
};

// How long the application's last messages may take to arrive after it has ended.
constexpr auto DRAIN_WAIT = std::chrono::seconds(1);

HANDLE application_handle(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return nullptr;
    const std::string text = arguments.at(1).toUtf8().toStdString();
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return (end && *end == '\0' && value != 0) ? reinterpret_cast<HANDLE>(quintptr(value))
                                               : nullptr;
}

} // namespace

void follow_application(ProxyGuard &guard, const QStringList &arguments)
{
    const HANDLE application = application_handle(arguments);
    const auto messages = std::make_shared<Messages>();
    // Reads until the pipe breaks, which it does when the application ends, unless a handle to
    // it leaked; the process handle below is what decides.
    std::thread reader([&guard, messages] {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            const std::lock_guard<std::mutex> lock(messages->mutex);
            if (messages->stopped)
                return;
            pending.append(buffer, got);
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                guard.apply(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        const std::lock_guard<std::mutex> lock(messages->mutex);
        messages->done = true;
        messages->ended.notify_all();
    });
    if (application) {
        WaitForSingleObject(application, INFINITE);
        CloseHandle(application);
    }
    std::unique_lock<std::mutex> lock(messages->mutex);
    if (messages->ended.wait_for(lock, DRAIN_WAIT, [&messages] { return messages->done; })) {
        lock.unlock();
        reader.join();
    } else {
        // A leaked handle keeps the pipe open: go on with what has arrived.
        messages->stopped = true;
        lock.unlock();
        reader.detach();
    }
}

} // namespace guard_watch
