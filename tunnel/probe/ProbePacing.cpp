#include "tunnel/probe/ProbePacing.h"

ProbePacing::ProbePacing(qint64 list_spacing_ms, qint64 world_spacing_ms)
    : _list_spacing_ms(list_spacing_ms), _world_spacing_ms(world_spacing_ms)
{}

bool ProbePacing::allows(ProbeReason reason, qint64 now_ms) const
{
    // After a resume or a network change the old delays say little, and the node in use may be
    // gone: such a round waits only for the last one of its kind.
    if (reason == ProbeReason::WorldChanged)
        return !_last_world_round_ms || now_ms - *_last_world_round_ms >= _world_spacing_ms;
    return !_last_round_ms || now_ms - *_last_round_ms >= _list_spacing_ms;
}

void ProbePacing::record(ProbeReason reason, qint64 now_ms)
{
    _last_round_ms = now_ms;
    if (reason == ProbeReason::WorldChanged)
        _last_world_round_ms = now_ms;
}

int ProbePacing::node_limit(ProbeReason reason)
{
    return reason == ProbeReason::Refresh ? REFRESH_NODES : AUTOMATIC_NODES;
}
