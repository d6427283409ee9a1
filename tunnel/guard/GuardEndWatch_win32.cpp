/*
 * Waits on an event, which stands for a wake, together with the guard's process handle when there
 * is one.
 */
#include "tunnel/guard/GuardEndWatch.h"

#include <windows.h>

GuardEndWatch::GuardEndWatch() : _wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

GuardEndWatch::~GuardEndWatch()
{
    if (_wake)
        CloseHandle(_wake);
}

GuardEndWatch::Result GuardEndWatch::wait(qintptr end_signal)
{
    // The guard's process handle is signalled once it has ended.
    const HANDLE process = end_signal == -1 ? nullptr : reinterpret_cast<HANDLE>(end_signal);
    // The order matters: if both are signalled, the lowest index is returned, so a wake wins over
    // an ended guard, which is index 1.
    const HANDLE watched[] = {_wake, process};
    const DWORD outcome = WaitForMultipleObjects(process ? 2 : 1, watched, FALSE, INFINITE);
    if (process)
        CloseHandle(process);
    return outcome == WAIT_OBJECT_0 + 1 ? Result::Ended : Result::Woken;
}

void GuardEndWatch::wake()
{
    SetEvent(_wake);
}
