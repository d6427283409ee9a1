#include "tunnel/probe/NodeDelays.h"

#include <algorithm>

void NodeDelays::retain(const std::vector<Node> &nodes)
{
    QHash<QString, QString> current;
    for (const Node &node : nodes)
        current.insert(node.id, node.url);
    for (auto it = _measured.begin(); it != _measured.end();) {
        const auto found = current.constFind(it.key());
        if (found == current.constEnd() || *found != it->url)
            it = _measured.erase(it);
        else
            ++it;
    }
    // A node dropped here makes a late record() return false, so a result for its old link is not
    // kept.
    for (auto it = _round.begin(); it != _round.end();) {
        const auto found = current.constFind(it.key());
        if (found == current.constEnd() || *found != *it)
            it = _round.erase(it);
        else
            ++it;
    }
}

void NodeDelays::begin_round(const std::vector<Node> &nodes)
{
    _round.clear();
    for (const Node &node : nodes)
        _round.insert(node.id, node.url);
}

void NodeDelays::end_round()
{
    _round.clear();
}

bool NodeDelays::record(const QString &id, std::optional<int> delay_ms)
{
    const auto it = _round.constFind(id);
    if (it == _round.constEnd())
        return false;
    // The link comes from the round, so retain() can later tell whether the result still belongs
    // to the node's current link.
    _measured.insert(id, Measurement{*it, delay_ms});
    return true;
}

ProbeStatus NodeDelays::status(const QString &id) const
{
    const auto it = _measured.constFind(id);
    // An earlier result wins over a running round: a node measured again keeps its old status
    // until record() replaces it.
    if (it == _measured.constEnd())
        return {_round.contains(id) ? ProbeStatus::Kind::Measuring : ProbeStatus::Kind::Unmeasured,
                0};
    return it->delay_ms ? ProbeStatus::reachable(*it->delay_ms) : ProbeStatus::unreachable();
}

bool NodeDelays::has_delays() const
{
    return std::any_of(_measured.cbegin(), _measured.cend(),
                       [](const Measurement &m) { return m.delay_ms.has_value(); });
}

QStringList NodeDelays::fastest(const QStringList &ids, const QSet<QString> &except) const
{
    std::optional<int> best;
    for (const QString &id : ids) {
        const ProbeStatus known = status(id);
        if (!except.contains(id) && known.kind == ProbeStatus::Kind::Reachable &&
            (!best || known.delay_ms < *best))
            best = known.delay_ms;
    }
    QStringList chosen;
    if (!best)
        return chosen;
    const double limit = *best * (1.0 + FASTEST_SPREAD);
    for (const QString &id : ids) {
        const ProbeStatus known = status(id);
        if (!except.contains(id) && known.kind == ProbeStatus::Kind::Reachable &&
            known.delay_ms <= limit)
            chosen.append(id);
    }
    return chosen;
}
