/*
 * Runs the callback when Windows confirms that the session is ending, synchronously inside the
 * native event filter.
 */
#include "ui/app/EndSessionFilter_win32.h"

#include <windows.h>

EndSessionFilter::EndSessionFilter(std::function<void()> on_end) : _on_end(std::move(on_end)) {}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
bool EndSessionFilter::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
#else
bool EndSessionFilter::nativeEventFilter(const QByteArray &type, void *message, long *)
#endif
{
    if (type != "windows_generic_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    // wParam is FALSE when the end was called off.
    if (msg->message == WM_ENDSESSION && msg->wParam)
        _on_end();
    // False even after the callback has run: Qt must still handle the message itself.
    return false;
}
