#include "tunnel/probe/ProbeRound.h"

#include "api/HttpTransport.h"
#include "api/Json.h"
#include "tunnel/VpnLog.h"
#include "tunnel/config/XrayConfig.h"
#include "tunnel/core/XrayLocator.h"
#include "tunnel/core/XrayProcess.h"
#include "tunnel/guard/ProbeCoreRecord.h"
#include "tunnel/probe/ProbeConfig.h"
#include "tunnel/probe/ProbeExchange.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include <algorithm>

namespace {

constexpr int READY_TICK_MS = 10;
constexpr int PORT_CHECK_MS = 100;

bool port_accepts(quint16 port)
{
    // A blocking connect that needs no event loop; it can hold the round's thread for up to
    // PORT_CHECK_MS.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(PORT_CHECK_MS))
        return false;
    socket.abort();
    return true;
}

} // namespace

ProbeRound::ProbeRound(std::vector<Link> links, const QUrl &target, const Limits &limits,
                       ProbeCoreRecord *record)
    : _links(std::move(links)), _target(target), _limits(limits), _record(record),
      _ready_timer(this)
{
    _ready_timer.setInterval(READY_TICK_MS);
    connect(&_ready_timer, &QTimer::timeout, this, &ProbeRound::_on_ready_tick);
}

ProbeRound::~ProbeRound()
{
    // Matters for a round destroyed before _finish() ran; after that the core is gone and the path
    // is empty.
    _stop_core();
    if (!_config_path.isEmpty())
        QFile::remove(_config_path);
}

void ProbeRound::_read_links()
{
    _nodes.reserve(_links.size());
    for (const Link &link : _links) {
        std::optional<VlessConfig> cfg = VlessConfig::from_share_link(link.url);
        // Connecting through such a link would fail before any probe.
        if (cfg && cfg->is_valid())
            _nodes.push_back({link.key, std::move(*cfg)});
        else
            Q_EMIT unmeasured(link.key);
    }
    _links.clear();
}

// Checks what all nodes share. On false the round finishes without any measured(), so its nodes do
// not count as unreachable.
bool ProbeRound::_prepare()
{
    if (_target.scheme() != QLatin1String("https") || _target.host().isEmpty()) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Node probe: the probe address must use "
                                                     "HTTPS: ") +
                                          _target.toString();
        return false;
    }
    const std::optional<QSslConfiguration> ssl = api::HttpTransport::ssl_configuration();
    if (!ssl) {
        qCWarning(lcVpn, "Node probe: no certificate could be read from TARVELO_CA_FILE");
        return false;
    }
    _ssl = ssl;
    const std::optional<xray::XrayHit> hit = xray::find_xray(xray::search_on_this_system());
    if (!hit) {
        qCWarning(lcVpn, "Node probe: no xray executable found");
        return false;
    }
    _xray = QDir::toNativeSeparators(hit->path);
    return true;
}

void ProbeRound::run()
{
    if (_finished)
        return;
    _read_links();
    if (_nodes.empty()) {
        _finish();
        return;
    }
    // Reading the CA file or searching for the core may take long (a pipe, a slow disk).
    const bool prepared = !_abort_requested && _prepare();
    if (_abort_requested) {
        abort();
        return;
    }
    if (!prepared) {
        _give_up();
        return;
    }
    const size_t per_core = size_t(std::max(1, _limits.nodes_per_core));
    for (size_t begin = 0; begin < _nodes.size(); begin += per_core)
        _batches.push_back({begin, std::min(_nodes.size(), begin + per_core)});
    qCInfo(lcVpn).noquote() << QStringLiteral("Node probe: %1 nodes against %2")
                                   .arg(_nodes.size())
                                   .arg(_target.toString());
    _next_batch();
}

void ProbeRound::_next_batch()
{
    while (!_finished) {
        // Checked before every start: a core that never starts makes this loop run long.
        if (_abort_requested) {
            abort();
            return;
        }
        if (_batches.empty()) {
            _blame_suspects();
            _finish();
            return;
        }
        _batch = _batches.front();
        _batches.pop_front();
        switch (_start_core()) {
        case Start::Started:
            return;
        case Start::Broken:
            _give_up();
            return;
        case Start::Failed:
            _core_failed();
            break;
        }
    }
}

ProbeRound::Start ProbeRound::_start_core()
{
    _ports = probe::pick_free_ports(int(_batch.size()));
    if (_ports.size() != _batch.size()) {
        qCWarning(lcVpn, "Node probe: no free loopback ports for the probe core");
        return Start::Broken;
    }
    std::vector<probe::ProbeInbound> inbounds;
    for (size_t i = 0; i < _batch.size(); ++i)
        inbounds.push_back({_ports[i], _nodes[_batch.begin + i].cfg});
    QString error;
    _config_path = probe::write_probe_config(probe::build_probe_config(inbounds), &error);
    if (_config_path.isEmpty()) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Node probe: ") + error;
        return Start::Broken;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"),
                       QDir::toNativeSeparators(xray::xray_data_dir()));
    // Tied to the application harder than the tunnel's core, and recorded apart from it once it
    // listens: nothing in it is worth an orderly end, and nothing but this round would stop it.
    _core =
        XrayProcess::start(_xray, {QStringLiteral("run"), QStringLiteral("-config"), _config_path},
                           environment, nullptr, &error, XrayProcess::Tie::Hard);
    if (!_core) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Node probe: cannot start xray: ") + error;
        return Start::Failed;
    }
    _ports_ready = 0;
    _ready_deadline = QDeadlineTimer(_limits.core_start_ms);
    _ready_timer.start();
    return Start::Started;
}

void ProbeRound::_on_ready_tick()
{
    while (_ports_ready < _ports.size() && port_accepts(_ports[_ports_ready]))
        ++_ports_ready;
    if (_ports_ready == _ports.size()) {
        _ready_timer.stop();
        if (_record) {
            _record->record(_core->pid(), _xray);
            _core_recorded = true;
        }
        // A core started: the single nodes it would not start for were to blame after all.
        _blame_suspects();
        _next_exchange = _batch.begin;
        _launch_exchanges();
        return;
    }
    if (_core->has_exited() || _ready_deadline.hasExpired()) {
        _ready_timer.stop();
        _core_failed();
        _next_batch();
    }
}

void ProbeRound::_core_failed()
{
    _stop_core();
    if (_batch.size() > 1) {
        const size_t middle = _batch.begin + _batch.size() / 2;
        _batches.push_front({middle, _batch.end});
        _batches.push_front({_batch.begin, middle});
        return;
    }
    if (_batch.size() != 1)
        return;
    _suspects.push_back(_batch.begin);
    if (_suspects.size() < size_t(BROKEN_CORE_STARTS))
        return;
    qCWarning(lcVpn).noquote()
        << QStringLiteral("Node probe: the core did not start for %1 single nodes in a row; it "
                          "is taken for broken, and the rest stays unmeasured")
               .arg(_suspects.size());
    _give_up();
}

void ProbeRound::_blame_suspects()
{
    for (const size_t index : std::as_const(_suspects)) {
        qCWarning(lcVpn).noquote() << QStringLiteral("Node probe: the core does not start for ") +
                                          _nodes[index].cfg.to_string();
        _report(index, ProbeExchange::UNREACHABLE);
    }
    _suspects.clear();
}

void ProbeRound::_launch_exchanges()
{
    while (!_finished && _in_flight < _limits.in_flight && _next_exchange < _batch.end) {
        const size_t index = _next_exchange++;
        // Being a child of the round is what lets _finish() find each running exchange.
        auto *exchange = new ProbeExchange(_ports[index - _batch.begin], _target, *_ssl, this);
        connect(exchange, &ProbeExchange::finished, this, [this, exchange, index](int delay_ms) {
            // The exchange is still emitting its signal here, so it must not be deleted directly.
            exchange->deleteLater();
            _on_exchange_done(index, delay_ms);
        });
        // Counted before start(), so the count would hold even if the exchange ended inside that
        // call.
        ++_in_flight;
        exchange->start(_limits.node_ms);
    }
}

void ProbeRound::_on_exchange_done(size_t index, int delay_ms)
{
    --_in_flight;
    if (_finished)
        return;
    // Every exchange through a core that died fails; that says nothing of the nodes.
    if (delay_ms == ProbeExchange::UNREACHABLE && _core_died(_ports[index - _batch.begin])) {
        _batch_lost();
        return;
    }
    _report(index, delay_ms);
    if (_next_exchange < _batch.end) {
        _launch_exchanges();
        return;
    }
    if (_in_flight > 0)
        return;
    _stop_core();
    _next_batch();
}

bool ProbeRound::_core_died(quint16 port) const
{
    // A core that is gone has closed its listeners before its exit is seen.
    return _core->has_exited() || !port_accepts(port);
}

void ProbeRound::_batch_lost()
{
    qCWarning(lcVpn, "Node probe: the probe core died during a batch; its nodes stay unmeasured");
    _cancel_exchanges();
    for (size_t index = _batch.begin; index < _batch.end; ++index) {
        if (!_nodes[index].told)
            _leave(index);
    }
    _stop_core();
    _next_batch();
}

void ProbeRound::_report(size_t index, int delay_ms)
{
    _nodes[index].told = true;
    Q_EMIT measured(_nodes[index].key, delay_ms);
}

void ProbeRound::_leave(size_t index)
{
    _nodes[index].told = true;
    Q_EMIT unmeasured(_nodes[index].key);
}

void ProbeRound::abort()
{
    if (_finished)
        return;
    qCInfo(lcVpn, "Node probe: stopped");
    _finish();
}

void ProbeRound::_stop_core()
{
    if (!_core)
        return;
    // A probe core holds nothing worth an orderly end; it is killed and reaped.
    const qint64 pid = _core->pid();
    _core->kill();
    const bool gone = _core->wait_for_exit(XrayProcess::REAP_WAIT_MS);
    _core.reset();
    // One that could not be reaped stays recorded, for the guard and the next start.
    if (_core_recorded && gone)
        _record->forget(pid);
    _core_recorded = false;
}

void ProbeRound::_cancel_exchanges()
{
    // Possibly called from inside an exchange's signal: each is ended now, deleted later.
    const QList<ProbeExchange *> exchanges = findChildren<ProbeExchange *>();
    for (ProbeExchange *exchange : exchanges) {
        exchange->disconnect(this);
        exchange->cancel();
        exchange->deleteLater();
    }
    _in_flight = 0;
}

void ProbeRound::_give_up()
{
    _cancel_exchanges();
    _stop_core();
    _suspects.clear();
    for (size_t index = 0; index < _nodes.size(); ++index) {
        if (!_nodes[index].told)
            _leave(index);
    }
    _finish();
}

void ProbeRound::_finish()
{
    if (_finished)
        return;
    _finished = true;
    _ready_timer.stop();
    _cancel_exchanges();
    _stop_core();
    if (!_config_path.isEmpty())
        QFile::remove(_config_path);
    _config_path.clear();
    Q_EMIT finished();
}
