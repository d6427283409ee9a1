#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

// Windows tells a program that the session ends with WM_QUERYENDSESSION and then
// WM_ENDSESSION, after which it may end the process at any moment. The callback runs while
// WM_ENDSESSION is handled, before Windows goes on; Qt's own handling follows.
class EndSessionFilter final : public QAbstractNativeEventFilter
{
public:
    explicit EndSessionFilter(std::function<void()> on_end);

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;
#else
    bool nativeEventFilter(const QByteArray &type, void *message, long *result) override;
#endif

private:
    const std::function<void()> _on_end;
};
