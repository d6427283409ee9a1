/*
 * Keeps the status of each id together with running totals, so that best() need not scan the
 * nodes. The totals change only through _count and clear, and must match _statuses after each
 * call.
 */
#include "ui/pages/nodes/QualitySummary.h"

ProbeStatus QualitySummary::status(const QString &id) const
{
    return _statuses.value(id);
}

void QualitySummary::set(const QString &id, const ProbeStatus &status)
{
    const auto found = _statuses.constFind(id);
    // The old status is taken out of the totals before it is erased: a node going from 80 to 120
    // ms must not leave 80 as the best.
    if (found != _statuses.cend()) {
        _count(*found, -1);
        _statuses.erase(found);
    }
    if (status.kind == ProbeStatus::Kind::Unmeasured)
        return;
    _statuses.insert(id, status);
    _count(status, 1);
}

void QualitySummary::clear()
{
    _statuses.clear();
    _delays.clear();
    _measuring = 0;
    _unreachable = 0;
}

ProbeStatus QualitySummary::best() const
{
    // The map is sorted by delay, so its first key is the lowest.
    if (!_delays.empty())
        return ProbeStatus::reachable(_delays.begin()->first);
    if (_measuring > 0)
        return {ProbeStatus::Kind::Measuring, 0};
    return _unreachable > 0 ? ProbeStatus::unreachable() : ProbeStatus();
}

void QualitySummary::_count(const ProbeStatus &status, int step)
{
    switch (status.kind) {
    case ProbeStatus::Kind::Reachable: {
        int &nodes = _delays[status.delay_ms];
        nodes += step;
        // Delays with no nodes left are removed, or best() would report one of them.
        if (nodes == 0)
            _delays.erase(status.delay_ms);
        break;
    }
    case ProbeStatus::Kind::Measuring:
        _measuring += step;
        break;
    case ProbeStatus::Kind::Unreachable:
        _unreachable += step;
        break;
    case ProbeStatus::Kind::Unmeasured:
        break;
    }
}
