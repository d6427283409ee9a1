#pragma once

#include <QtGlobal>

#include <optional>

// Why a round is asked for.
enum class ProbeReason
{
    NodeList,     // a node list arrived (or could not be fetched, and the kept one is shown)
    Refresh,      // the user pressed the node page's refresh
    WorldChanged, // the machine woke up, or its network changed
};

// How often rounds may run and how many nodes each covers. Every client measures through the
// provider's own server, so the load stays small: a round for a node list or a refresh at most
// every LIST_SPACING_MS, one after a resume or network change at most every WORLD_SPACING_MS.
class ProbePacing
{
public:
    static constexpr qint64 LIST_SPACING_MS = 10 * 60 * 1000;
    static constexpr qint64 WORLD_SPACING_MS = 60 * 1000;
    static constexpr int AUTOMATIC_NODES = 64;
    static constexpr int REFRESH_NODES = 500;

    explicit ProbePacing(qint64 list_spacing_ms = LIST_SPACING_MS,
                         qint64 world_spacing_ms = WORLD_SPACING_MS);

    // `now_ms` on a monotonic clock.
    bool allows(ProbeReason reason, qint64 now_ms) const;
    void record(ProbeReason reason, qint64 now_ms);

    // The most nodes a round for `reason` covers.
    static int node_limit(ProbeReason reason);

private:
    qint64 _list_spacing_ms;
    qint64 _world_spacing_ms;
    std::optional<qint64> _last_round_ms;
    std::optional<qint64> _last_world_round_ms;
};
