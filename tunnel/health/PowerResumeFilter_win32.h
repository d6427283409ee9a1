#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

// Windows sends every top-level window WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC once the
// machine has woken up, whether or not a user is there to see it. The callback runs then;
// the message goes on to Qt as usual.
class PowerResumeFilter final : public QAbstractNativeEventFilter
{
public:
    explicit PowerResumeFilter(std::function<void()> on_resume);

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;
#else
    bool nativeEventFilter(const QByteArray &type, void *message, long *result) override;
#endif

private:
    const std::function<void()> _on_resume;
};
