#pragma once

#include "tunnel/probe/ProbeStatus.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the rounds found, by node id, in memory only. A delay belongs to the node's link: a node
// whose link has changed counts as not measured.
class NodeDelays
{
public:
    struct Node
    {
        QString id;
        QString url;
    };

    // Forgets every node that is not in `nodes` or whose link changed.
    void retain(const std::vector<Node> &nodes);

    // A round over `nodes` begins or ends.
    void begin_round(const std::vector<Node> &nodes);
    void end_round();
    // The node leaves the running round without a result, as if the round had never covered it.
    void leave_round(const QString &id) { _round.remove(id); }
    // Whether the running round covers the node.
    bool in_round(const QString &id) const { return _round.contains(id); }

    // A result of the running round; false, and nothing kept, when the node has left the round.
    bool record(const QString &id, std::optional<int> delay_ms);

    ProbeStatus status(const QString &id) const;
    bool has_delays() const;

    // Of `ids` less `except`: the reachable nodes whose delay is within FASTEST_SPREAD of the
    // best one's, in the order of `ids`; empty when none is known reachable.
    QStringList fastest(const QStringList &ids, const QSet<QString> &except = {}) const;

    // How far above the best delay a node still counts as one of the fastest.
    static constexpr double FASTEST_SPREAD = 0.10;

private:
    struct Measurement
    {
        QString url;
        std::optional<int> delay_ms; // none: unreachable
    };

    QHash<QString, Measurement> _measured;
    QHash<QString, QString> _round; // id -> link, while a round runs
};
