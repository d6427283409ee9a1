#pragma once

#include "tunnel/config/VlessConfig.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class XrayProcess;

// One round of measurements, run on a thread of its own (see NodeProber): the nodes in batches,
// each batch through a probe core of its own that is stopped when the batch is done, and a
// limited number of exchanges (see ProbeExchange) in flight at a time. A batch whose core does
// not start (a node whose settings the core refuses, say) is halved and tried again, down to
// single nodes, which then count as unreachable. The share links are read there too, not on the
// GUI thread. run() and abort() are called on that thread.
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

    ProbeRound(std::vector<Link> links, const QUrl &target, const Limits &limits);
    ~ProbeRound() override;

public Q_SLOTS:
    void run();
    // Stops every exchange and the core at once, then finishes.
    void abort();

Q_SIGNALS:
    // A node's delay in milliseconds, or ProbeExchange::UNREACHABLE.
    void measured(const QString &key, int delay_ms);
    // A node whose link cannot be used: it is not measured, nor counted as unreachable.
    void unusable(const QString &key);
    // Once, at the end; nothing runs any more then.
    void finished();

private:
    struct Node
    {
        QString key;
        VlessConfig cfg;
    };

    struct Batch
    {
        size_t begin = 0;
        size_t end = 0;
        size_t size() const { return end - begin; }
    };

    void _read_links();
    bool _prepare();
    void _next_batch();
    bool _start_core();
    void _on_ready_tick();
    void _core_failed();
    void _launch_exchanges();
    void _on_exchange_done(size_t index, int delay_ms);
    void _stop_core();
    void _finish();

    std::vector<Link> _links;
    std::vector<Node> _nodes; // the links that can be used, read in run()
    const QUrl _target;
    const Limits _limits;
    QString _xray;
    // Made in run(): the first one loads the TLS backend, which the GUI thread must not wait for.
    std::optional<QSslConfiguration> _ssl;
    QString _config_path;

    std::deque<Batch> _batches;
    Batch _batch;
    std::vector<quint16> _ports;
    std::unique_ptr<XrayProcess> _core;
    QTimer _ready_timer;
    QDeadlineTimer _ready_deadline;
    size_t _ports_ready = 0;
    size_t _next_exchange = 0;
    int _in_flight = 0;
    bool _finished = false;
};
