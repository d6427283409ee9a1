#pragma once

#include "tunnel/probe/NodeDelays.h"
#include "tunnel/probe/ProbeCandidate.h"
#include "tunnel/probe/ProbePacing.h"
#include "tunnel/probe/ProbeRound.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>

#include <vector>

class ProbeCoreRecord;
class QThread;

// Measures nodes through the tunnel core itself, never by TCP ping (see ProbeRound and
// ProbeExchange), one round at a time, on a thread of its own; keeps what it found (see
// NodeDelays). Lives on the GUI thread, which it never holds up: a round only reports its
// results there, and stop() ends one within a few milliseconds, or leaves it to end by itself
// when it is stuck where no abort reaches it. The probe core has its own free loopback ports and
// a record of its own (see ProbeCoreRecord), never the tunnel core's.
class NodeProber : public QObject
{
    Q_OBJECT
public:
    // How long stop() waits for the round's thread by default.
    static constexpr int STOP_WAIT_MS = 500;

    explicit NodeProber(QObject *parent = nullptr);
    // Stops a running round and waits for its thread, however long that takes.
    ~NodeProber() override;

    // Starts a round for `reason` over `nodes` (the list's real nodes, in list order), unless
    // one runs, a stopped one has not ended yet, or the pacing holds it back; false then. A
    // round covers at most the reason's node limit, spread evenly across regions, and always
    // the node `selected_id`. A covered node that the round cannot measure (its link cannot be
    // used, its core died) is soon no longer measuring (see status_changed()); a round that
    // measured nothing at all does not count against the pacing.
    bool probe(ProbeReason reason, const std::vector<ProbeCandidate> &nodes,
               const QString &selected_id = QString());
    // Ends the running round: nothing more is reported of it, not even that its nodes are no
    // longer being measured, and it starts no further core. Waits up to `wait_ms` for its
    // thread; true when the thread has ended (no probe core is left then). Otherwise the round
    // ends by itself, and no new one starts before it has.
    bool stop(int wait_ms = STOP_WAIT_MS);
    // Waits until `deadline` for the thread of a stopped round; true when none runs any more.
    bool wait_for_end(QDeadlineTimer deadline);
    bool is_running() const { return _thread != nullptr && !_stopped; }

    // Forgets the nodes that are not in `nodes`, or whose link changed.
    void retain(const std::vector<ProbeCandidate> &nodes);
    const NodeDelays &delays() const { return _delays; }

    void set_pacing(const ProbePacing &pacing) { _pacing = pacing; }
    void set_limits(const ProbeRound::Limits &limits) { _limits = limits; }
    // Where each probe core is recorded while it runs (none: not recorded). Must outlive this.
    void set_core_record(ProbeCoreRecord *record) { _record = record; }

Q_SIGNALS:
    // The node's status (see delays()) changed.
    void status_changed(const QString &id);
    // The running round measured the node: a delay, or unreachable (see delays()).
    void result_arrived(const QString &id);
    void round_started();
    // A round has come to its end by itself (not through stop()).
    void round_finished();

private:
    void _on_measured(quint64 round, const QString &id, int delay_ms);
    void _on_unmeasured(quint64 round, const QString &id);
    void _on_round_end(quint64 round);
    // Joins the round's thread, which has come to its end, and deletes it; the nodes it
    // covered are no longer measuring, which status_changed() tells.
    void _end_round();
    // The round's thread has ended: it and the round go.
    void _reap();

    NodeDelays _delays;
    ProbePacing _pacing;
    ProbePacing _pacing_before_round; // given back when the round measured none of its nodes
    ProbeRound::Limits _limits;
    ProbeCoreRecord *_record = nullptr;
    QElapsedTimer _clock;
    QThread *_thread = nullptr;
    ProbeRound *_round = nullptr;
    quint64 _round_id = 0;
    quint64 _thread_round = 0; // the round _thread was started for
    bool _stopped = false;     // _thread belongs to a round that stop() ended
    std::vector<NodeDelays::Node> _covered;
    size_t _unmeasured = 0; // of the covered nodes, the ones the round left without a result
};
