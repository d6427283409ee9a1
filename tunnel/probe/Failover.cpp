#include "tunnel/probe/Failover.h"

#include <utility>

void Failover::follow(const QString &id)
{
    if (id == _followed)
        return;
    _followed = id;
    _misses = 0;
    _round_result.reset();
}

void Failover::note_result(const QString &id, bool reachable, qint64 now_ms)
{
    if (!reachable) {
        // What can no longer be avoided is not kept.
        for (auto it = _failed_ms.begin(); it != _failed_ms.end();) {
            if (now_ms - *it >= AVOID_MS)
                it = _failed_ms.erase(it);
            else
                ++it;
        }
        _failed_ms.insert(id, now_ms);
    }
    if (!_followed.isEmpty() && id == _followed)
        _round_result = reachable;
}

bool Failover::round_ended(bool tunnel_unhealthy)
{
    const std::optional<bool> result = std::exchange(_round_result, std::nullopt);
    if (_followed.isEmpty() || !result)
        return false;
    if (*result) {
        _misses = 0;
        return false;
    }
    ++_misses;
    return _misses >= MISSES_IN_A_ROW || tunnel_unhealthy;
}

QSet<QString> Failover::avoided(qint64 now_ms) const
{
    QSet<QString> ids;
    for (auto it = _failed_ms.cbegin(); it != _failed_ms.cend(); ++it) {
        if (now_ms - *it < AVOID_MS)
            ids.insert(it.key());
    }
    return ids;
}
