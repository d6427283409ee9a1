#include "tunnel/health/LogindResumeWatch_linux.h"

#include "tunnel/VpnLog.h"

#include <QDBusConnection>

LogindResumeWatch::LogindResumeWatch(QObject *parent) : QObject(parent) {}

bool LogindResumeWatch::start()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    // QtDBus connects signals by signature only.
    return bus.connect(QStringLiteral("org.freedesktop.login1"),
                       QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"),
                       QStringLiteral("PrepareForSleep"), this, SLOT(_on_prepare_for_sleep(bool)));
}

void LogindResumeWatch::_on_prepare_for_sleep(bool sleeping)
{
    qCInfo(lcVpn).noquote() << (sleeping ? QStringLiteral("logind: the machine goes to sleep")
                                         : QStringLiteral("logind: the machine woke up"));
    if (!sleeping)
        Q_EMIT resumed();
}
