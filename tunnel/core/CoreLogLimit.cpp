/*
 * Polls the sizes of the core's log files on a timer and truncates each one found above the limit.
 * Between two checks a log can therefore overshoot it.
 */
#include "tunnel/core/CoreLogLimit.h"

#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"

#include <QFile>
#include <QFileInfo>

CoreLogLimit::CoreLogLimit(QObject *parent, qint64 max_bytes, int interval_ms)
    : QObject(parent), _max_bytes(max_bytes)
{
    _timer.setInterval(interval_ms);
    connect(&_timer, &QTimer::timeout, this, &CoreLogLimit::check);
}

void CoreLogLimit::follow(bool on)
{
    if (on && !_timer.isActive())
        _timer.start();
    else if (!on)
        _timer.stop();
}

int CoreLogLimit::check() const
{
    int cut = 0;
    for (const QString &path : xray::log_paths()) {
        // A log that does not exist yet has size 0 here and is passed over, not reported as a
        // failed cut.
        const qint64 size = QFileInfo(path).size();
        if (size <= _max_bytes)
            continue;
        if (QFile::resize(path, 0)) {
            ++cut;
            qCInfo(lcVpn).noquote()
                << QStringLiteral("%1 had grown to %2 bytes: cut to nothing").arg(path).arg(size);
        } else {
            qCWarning(lcVpn).noquote() << QStringLiteral("Cannot cut %1").arg(path);
        }
    }
    return cut;
}
