#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// When smart selection leaves the node it connected to, and where it may not go then. One
// missed round says little (a single exchange past its limit while the tunnel still carries
// traffic), so a node is left only when it missed MISSES_IN_A_ROW rounds in a row, or missed a
// round while the tunnel's own health check failed too (see VpnManager::health_check_failed()).
// A node that failed a round within AVOID_MS is never gone to, so two nodes that fail in turns
// do not switch the user back and forth. A round without a result for the node (its core died,
// the round was cut short) counts neither way. In memory only; the times are milliseconds on a
// monotonic clock.
class Failover
{
public:
    static constexpr int MISSES_IN_A_ROW = 2;
    static constexpr qint64 AVOID_MS = 10 * 60 * 1000;

    // Rounds count for the node `id` from now on, from no misses unless it is the node followed
    // already; empty: for none (not connected, or connected to a node the user picked).
    void follow(const QString &id);
    const QString &followed() const { return _followed; }

    // A result of the round under way: whether the node answered.
    void note_result(const QString &id, bool reachable, qint64 now_ms);
    // The round has ended, while the tunnel's own health check fails or not: whether to leave
    // the followed node now.
    bool round_ended(bool tunnel_unhealthy);

    // The nodes a failover must not go to at now_ms.
    QSet<QString> avoided(qint64 now_ms) const;

    // Forgets everything, as for another account.
    void reset() { *this = Failover(); }

private:
    QString _followed;
    int _misses = 0;
    std::optional<bool> _round_result; // the followed node's, in the round under way
    QHash<QString, qint64> _failed_ms; // when each node last failed a round
};
