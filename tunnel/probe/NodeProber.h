#pragma once

#include "tunnel/probe/NodeDelays.h"
#include "tunnel/probe/ProbeCandidate.h"
#include "tunnel/probe/ProbePacing.h"
#include "tunnel/probe/ProbeRound.h"

#include <QElapsedTimer>
#include <QObject>

#include <vector>

class QThread;

// Measures nodes through the tunnel core itself, never by TCP ping (see ProbeRound and
// ProbeExchange), one round at a time, on a thread of its own; keeps what it found (see
// NodeDelays). Lives on the GUI thread, which it never holds up: a round only reports its
// results there, and stop() ends one within a few milliseconds. The probe core has its own free
// loopback ports and is never recorded as the tunnel's core.
class NodeProber : public QObject
{
    Q_OBJECT
public:
    explicit NodeProber(QObject *parent = nullptr);
    // Stops a running round.
    ~NodeProber() override;

    // Starts a round for `reason` over `nodes` (the list's real nodes, in list order), unless
    // one runs or the pacing holds it back; false then. A round covers at most the reason's
    // node limit, spread evenly across regions, and always the node `selected_id`. A covered
    // node whose link cannot be used is soon no longer measuring (see status_changed()); a round
    // in which no link can be used ends at once and does not count against the pacing.
    bool probe(ProbeReason reason, const std::vector<ProbeCandidate> &nodes,
               const QString &selected_id = QString());
    // Ends the running round at once: no probe core is left when it returns. Nothing more is
    // reported of that round, not even that its nodes are no longer being measured.
    void stop();
    bool is_running() const { return _thread != nullptr; }

    // Forgets the nodes that are not in `nodes`, or whose link changed.
    void retain(const std::vector<ProbeCandidate> &nodes);
    const NodeDelays &delays() const { return _delays; }

    void set_pacing(const ProbePacing &pacing) { _pacing = pacing; }
    void set_limits(const ProbeRound::Limits &limits) { _limits = limits; }

Q_SIGNALS:
    // The node's status (see delays()) changed.
    void status_changed(const QString &id);
    void round_started();
    // A round has come to its end by itself (not through stop()).
    void round_finished();

private:
    void _on_measured(quint64 round, const QString &id, int delay_ms);
    void _on_unusable(quint64 round, const QString &id);
    void _on_round_end(quint64 round);
    // Joins the round's thread and deletes it; the nodes it covered are no longer measuring,
    // which `report` tells through status_changed().
    void _end_round(bool report);

    NodeDelays _delays;
    ProbePacing _pacing;
    ProbePacing _pacing_before_round; // given back when the round could use none of its links
    ProbeRound::Limits _limits;
    QElapsedTimer _clock;
    QThread *_thread = nullptr;
    ProbeRound *_round = nullptr;
    quint64 _round_id = 0;
    std::vector<NodeDelays::Node> _covered;
    size_t _unusable = 0; // of the covered nodes, the ones the round found it cannot measure
};
