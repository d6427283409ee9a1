#include "tunnel/probe/NodeProber.h"

#include "api/DeploymentSettings.h"
#include "tunnel/VpnLog.h"
#include "tunnel/probe/ProbeExchange.h"
#include "tunnel/probe/ProbePlan.h"

#include <QThread>

NodeProber::NodeProber(QObject *parent) : QObject(parent)
{
    _clock.start();
}

NodeProber::~NodeProber()
{
    stop(0);
    wait_for_end(QDeadlineTimer(QDeadlineTimer::Forever));
}

bool NodeProber::probe(ProbeReason reason, const std::vector<ProbeCandidate> &nodes,
                       const QString &selected_id)
{
    if (_thread || !_pacing.allows(reason, _clock.elapsed()))
        return false;

    std::vector<QString> regions;
    std::optional<size_t> selected;
    for (size_t i = 0; i < nodes.size(); ++i) {
        regions.push_back(nodes[i].region);
        if (!selected_id.isEmpty() && nodes[i].id == selected_id)
            selected = i;
    }
    // The links are read on the round's thread: for hundreds of nodes that takes milliseconds.
    std::vector<ProbeRound::Link> links;
    _covered.clear();
    const std::vector<size_t> chosen =
        probe::choose_evenly(regions, size_t(ProbePacing::node_limit(reason)), selected);
    for (const size_t index : chosen) {
        const ProbeCandidate &node = nodes[index];
        links.push_back({node.id, node.url});
        _covered.push_back({node.id, node.url});
    }
    if (links.empty())
        return false;

    _pacing_before_round = _pacing;
    _pacing.record(reason, _clock.elapsed());
    _unmeasured = 0;
    _delays.begin_round(_covered);
    const quint64 id = ++_round_id;
    _thread_round = id;
    _stopped = false;
    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("node-probe"));
    _round = new ProbeRound(std::move(links), QUrl(api::settings::probe_url()), _limits, _record);
    _round->moveToThread(_thread);
    connect(_thread, &QThread::started, _round, &ProbeRound::run);
    connect(_round, &ProbeRound::finished, _thread, &QThread::quit, Qt::DirectConnection);
    connect(_round, &ProbeRound::measured, this,
            [this, id](const QString &key, int delay_ms) { _on_measured(id, key, delay_ms); });
    connect(_round, &ProbeRound::unmeasured, this,
            [this, id](const QString &key) { _on_unmeasured(id, key); });
    connect(_round, &ProbeRound::finished, this, [this, id] { _on_round_end(id); });
    // A stopped round that had to be left to end by itself goes once it has.
    connect(_thread, &QThread::finished, this, [this, id] {
        if (_thread && _stopped && _thread_round == id) {
            _thread->wait();
            _reap();
        }
    });

    Q_EMIT round_started();
    for (const NodeDelays::Node &node : _covered) {
        if (_delays.status(node.id).kind == ProbeStatus::Kind::Measuring)
            Q_EMIT status_changed(node.id);
    }
    // Started once the rows are told: the round's first work would otherwise take the CPU that
    // telling hundreds of rows needs.
    _thread->start();
    return true;
}

bool NodeProber::stop(int wait_ms)
{
    if (!_thread)
        return true;
    if (!_stopped) {
        _stopped = true;
        ++_round_id; // what the round has still queued for this thread is dropped
        // Seen by the round between two steps, even while its events wait behind a long one.
        _round->request_abort();
        QMetaObject::invokeMethod(_round, &ProbeRound::abort, Qt::QueuedConnection);
        _covered.clear();
        _delays.end_round();
    }
    return wait_for_end(QDeadlineTimer(wait_ms));
}

bool NodeProber::wait_for_end(QDeadlineTimer deadline)
{
    if (!_thread)
        return true;
    if (!_thread->wait(deadline))
        return false;
    _reap();
    return true;
}

void NodeProber::retain(const std::vector<ProbeCandidate> &nodes)
{
    std::vector<NodeDelays::Node> current;
    current.reserve(nodes.size());
    for (const ProbeCandidate &node : nodes)
        current.push_back({node.id, node.url});
    _delays.retain(current);
}

void NodeProber::_on_measured(quint64 round, const QString &id, int delay_ms)
{
    if (round != _round_id)
        return;
    const std::optional<int> delay =
        delay_ms == ProbeExchange::UNREACHABLE ? std::nullopt : std::optional<int>(delay_ms);
    if (!_delays.record(id, delay))
        return;
    Q_EMIT status_changed(id);
    Q_EMIT result_arrived(id);
}

void NodeProber::_on_unmeasured(quint64 round, const QString &id)
{
    if (round != _round_id)
        return;
    ++_unmeasured;
    const ProbeStatus before = _delays.status(id);
    _delays.leave_round(id);
    if (_delays.status(id) != before)
        Q_EMIT status_changed(id);
}

void NodeProber::_on_round_end(quint64 round)
{
    if (round != _round_id)
        return;
    // A round that measured nothing at all must not hold back the next one.
    if (_unmeasured == _covered.size())
        _pacing = _pacing_before_round;
    _end_round();
    Q_EMIT round_finished();
}

void NodeProber::_end_round()
{
    _thread->wait();
    _reap();
    // Only the nodes still measuring change; the ones left without a result have been told.
    QStringList measuring;
    for (const NodeDelays::Node &node : std::as_const(_covered)) {
        if (_delays.status(node.id).kind == ProbeStatus::Kind::Measuring)
            measuring.append(node.id);
    }
    _covered.clear();
    _delays.end_round();
    for (const QString &id : std::as_const(measuring))
        Q_EMIT status_changed(id);
}

void NodeProber::_reap()
{
    delete _round;
    _round = nullptr;
    delete _thread;
    _thread = nullptr;
    _stopped = false;
}
