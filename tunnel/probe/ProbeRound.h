#pragma once

#include "tunnel/config/VlessConfig.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class ProbeCoreRecord;
class XrayProcess;

// One round of measurements, run on a thread of its own (see NodeProber): the nodes in batches,
// each batch through a probe core of its own that is stopped when the batch is done, and a
// limited number of exchanges (see ProbeExchange) in flight at a time. A batch whose core does
// not start (a node whose settings the core refuses, say) is halved and tried again, down to
// single nodes, which then count as unreachable; but when BROKEN_CORE_STARTS single nodes in a
// row fail so, the core itself is broken, and the round ends with the rest unmeasured. Nodes are
// left unmeasured, never unreachable, when the fault is not theirs: a batch whose core died,
// a configuration that cannot be written. The share links are read there too, not on the GUI
// thread. run() and abort() are called on that thread.
class ProbeRound : public QObject
{
    Q_OBJECT
public:
    struct Link
    {
        QString key;
        QString url;
    };

    struct Limits
    {
        int nodes_per_core = 64;
        int in_flight = 16;
        int node_ms = 5000;
        int core_start_ms = 10000;
    };

    // Single-node batches failing to start, one after another, that end a round.
    static constexpr int BROKEN_CORE_STARTS = 3;

    // `record`, when given, learns of each probe core while it runs (see ProbeCoreRecord).
    ProbeRound(std::vector<Link> links, const QUrl &target, const Limits &limits,
               ProbeCoreRecord *record = nullptr);
    ~ProbeRound() override;

    // From any thread: the round starts no further core and ends at its next step, even when
    // that thread's events wait behind a long step (abort() follows queued).
    void request_abort() { _abort_requested = true; }

public Q_SLOTS:
    void run();
    // Stops every exchange and the core at once, then finishes.
    void abort();

Q_SIGNALS:
    // A node's delay in milliseconds, or ProbeExchange::UNREACHABLE.
    void measured(const QString &key, int delay_ms);
    // A node the round leaves without a result (its link cannot be used, or nothing could be
    // measured through its core): it is neither measured nor counted as unreachable.
    void unmeasured(const QString &key);
    // Once, at the end; nothing runs any more then.
    void finished();

private:
    struct Node
    {
        QString key;
        VlessConfig cfg;
        bool told = false; // measured() or unmeasured() has been sent for it
    };

    struct Batch
    {
        size_t begin = 0;
        size_t end = 0;
        size_t size() const { return end - begin; }
    };

    enum class Start
    {
        Started,
        Failed, // the batch may be to blame
        Broken, // nothing the nodes can change: the round cannot go on
    };

    void _read_links();
    bool _prepare();
    void _next_batch();
    Start _start_core();
    void _on_ready_tick();
    void _core_failed();
    // Tells the suspects unreachable: the core does start, so they were to blame.
    void _blame_suspects();
    void _launch_exchanges();
    void _on_exchange_done(size_t index, int delay_ms);
    // Whether the batch's core is gone; `port` is one of its inbounds.
    bool _core_died(quint16 port) const;
    void _batch_lost();
    void _report(size_t index, int delay_ms);
    void _leave(size_t index);
    void _stop_core();
    void _cancel_exchanges();
    // Ends the round early: every node not told yet is left unmeasured.
    void _give_up();
    void _finish();

    std::vector<Link> _links;
    std::vector<Node> _nodes; // the links that can be used, read in run()
    const QUrl _target;
    const Limits _limits;
    ProbeCoreRecord *const _record;
    std::atomic<bool> _abort_requested{false};
    QString _xray;
    // Made in run(): the first one loads the TLS backend, which the GUI thread must not wait for.
    std::optional<QSslConfiguration> _ssl;
    QString _config_path;

    std::deque<Batch> _batches;
    Batch _batch;
    std::vector<quint16> _ports;
    std::unique_ptr<XrayProcess> _core;
    bool _core_recorded = false;
    // Single nodes whose core did not start, since the last core that did; told unreachable
    // once a core starts again or the round ends, unmeasured if the core turns out broken.
    std::vector<size_t> _suspects;
    QTimer _ready_timer;
    QDeadlineTimer _ready_deadline;
    size_t _ports_ready = 0;
    size_t _next_exchange = 0;
    int _in_flight = 0;
    bool _finished = false;
};
