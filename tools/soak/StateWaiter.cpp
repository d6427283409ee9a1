/*
 * Queues each state broadcast of the manager and lets a caller wait for one while events keep
 * running. Broadcasts that came before the wait still count, so call forget() before starting the
 * action to be waited for.
 */
#include "StateWaiter.h"

#include "tunnel/core/VpnManager.h"

#include <QEventLoop>
#include <QTimer>

StateWaiter::StateWaiter(VpnManager &manager)
{
    connect(&manager, &VpnManager::state_changed, this,
            [this](const QString &state, const QString &message) {
                _last = state + '|' + message;
                _seen.append(_last);
                _since_forget.append(_last);
            });
}

void StateWaiter::forget()
{
    _seen.clear();
    _since_forget.clear();
}

bool StateWaiter::wait_for(const QString &state, int timeout_ms)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeout_ms);
    while (timeout.isActive()) {
        while (!_seen.isEmpty()) {
            // Entries are used up as they are examined; those behind a match stay queued for the
            // next wait.
            const QString seen = _seen.takeFirst().section('|', 0, 0);
            if (seen == state)
                return true;
            if (seen == "ERROR")
                return false;
        }
        // Blocks until something happens; the timer running out also wakes it, which ends the
        // loop.
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return false;
}

QString StateWaiter::last() const
{
    return _last;
}
