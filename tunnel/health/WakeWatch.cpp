#include "tunnel/health/WakeWatch.h"

#include "tunnel/VpnLog.h"
#include "tunnel/health/NetworkChangeWatch.h"

#include <QCoreApplication>

#if defined(Q_OS_LINUX)
#include "tunnel/health/LogindResumeWatch_linux.h"
#elif defined(Q_OS_WIN)
#include "tunnel/health/PowerResumeFilter_win32.h"
#elif defined(Q_OS_MACOS)
#include "tunnel/health/MacWakeWatch_mac.h"
#endif

namespace {

const QString NETWORK_CHANGE = QStringLiteral("network change");

} // namespace

WakeWatch::WakeWatch(QObject *parent) : QObject(parent)
{
    _gather.setSingleShot(true);
    _gather.setInterval(GATHER_MS);
    connect(&_gather, &QTimer::timeout, this, &WakeWatch::_tell);
}

WakeWatch::~WakeWatch()
{
#ifdef Q_OS_WIN
    // The filter must leave the application before its unique_ptr frees it; the application itself
    // may already be gone.
    if (_power_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(_power_filter.get());
#endif
}

void WakeWatch::start()
{
    if (_started)
        return;
    _started = true;
    _start_resume_source();
    _start_network_source();
}

void WakeWatch::_start_resume_source()
{
    bool started = false;
#if defined(Q_OS_LINUX)
    auto *const logind = new LogindResumeWatch(this);
    connect(logind, &LogindResumeWatch::resumed, this, [this] { _note(QLatin1String(RESUME)); });
    started = logind->start();
#elif defined(Q_OS_WIN)
    if (QCoreApplication *const application = QCoreApplication::instance()) {
        _power_filter =
            std::make_unique<PowerResumeFilter>([this] { _note(QLatin1String(RESUME)); });
        application->installNativeEventFilter(_power_filter.get());
        started = true;
    }
#elif defined(Q_OS_MACOS)
    auto *const workspace = new MacWakeWatch(this);
    connect(workspace, &MacWakeWatch::resumed, this, [this] { _note(QLatin1String(RESUME)); });
    started = workspace->start();
#endif
    if (!started)
        qCInfo(lcVpn, "No wake-up notice on this system: the core is checked every 30 s only");
}

void WakeWatch::_start_network_source()
{
    auto *const network = new NetworkChangeWatch(this);
    connect(network, &NetworkChangeWatch::changed, this, [this] { _note(NETWORK_CHANGE); });
    if (!network->start())
        qCInfo(lcVpn, "No network change notice on this system: the core is checked every 30 s "
                      "only");
}

void WakeWatch::_note(const QString &what)
{
    // Repeats are dropped, so two resumes followed by a network change give "resume and network
    // change".
    if (!_seen.contains(what))
        _seen.append(what);
    // A running timer is not restarted, so events that keep coming cannot put off the signal.
    if (!_gather.isActive())
        _gather.start();
}

void WakeWatch::_tell()
{
    const QString what = _seen.join(QStringLiteral(" and "));
    // Cleared before the signal, so an event noted from within a slot goes into a new batch.
    _seen.clear();
    Q_EMIT changed(what);
}
