/*
 * Looks through the native Windows messages that Qt receives and runs a callback when one reports
 * a resume.
 */
#include "tunnel/health/PowerResumeFilter_win32.h"

#include <windows.h>

PowerResumeFilter::PowerResumeFilter(std::function<void()> on_resume)
    : _on_resume(std::move(on_resume))
{}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
bool PowerResumeFilter::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
#else
bool PowerResumeFilter::nativeEventFilter(const QByteArray &type, void *message, long *)
#endif
{
    // This type tells that the pointer is to a MSG, so the check has to come before the cast.
    if (type != "windows_generic_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC)
        _on_resume();
    return false;
}
