/*
 * Probes two nodes round after round while one of their relays is closed in turn, and counts how
 * often the failover moves the live connection. Each probe result goes to the failover as it
 * arrives. When a round has ended, the failover says whether to leave the current node, the
 * prober's delays name the next one, and the manager reconnects. The failover is told of the new
 * node only once the connection stands, so its view and the manager's stay in step.
 */
#include "FlappingPhase.h"

#include "ProcessFigures.h"
#include "StateWaiter.h"
#include "support/DelayRelay.h"
#include "support/HttpsTestServer.h"
#include "support/TestCertificates.h"
#include "support/VlessServer.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/probe/Failover.h"
#include "tunnel/probe/NodeProber.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

namespace {

constexpr int CONNECT_WAIT_MS = 30000;
constexpr int ROUND_WAIT_MS = 60000;
// Each node fails for this many rounds in a row, then the other one does.
constexpr int ROUNDS_PER_TURN = 2;

QString link_to(quint16 port, int id)
{
    return QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&type=tcp#node%3")
        .arg(QLatin1String(VlessServer::USER_ID))
        .arg(port)
        .arg(id);
}

// Runs a round over `nodes`; false when it did not start or end.
bool run_round(NodeProber &prober, const std::vector<ProbeCandidate> &nodes)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Both the time limit and the end of the round quit the loop; this flag tells them apart.
    bool ended = false;
    const QMetaObject::Connection done =
        QObject::connect(&prober, &NodeProber::round_finished, &loop, [&] {
            ended = true;
            loop.quit();
        });
    if (!prober.probe(ProbeReason::Refresh, nodes))
        return false;
    limit.start(ROUND_WAIT_MS);
    loop.exec();
    QObject::disconnect(done);
    return ended;
}

} // namespace

FlappingPhase::FlappingPhase(VpnManager &manager, quint16 first_port, quint16 second_port)
    : _manager(manager), _first_port(first_port), _second_port(second_port)
{}

FlappingPhase::Figures FlappingPhase::run(int rounds)
{
    Figures figures;
    TestCertificates certificates;
    HttpsTestServer target(certificates.server_cert_file(), certificates.server_key_file());
    target.reply("HEAD", "/probe", 204, "");
    qputenv("TARVELO_CA_FILE", certificates.ca_file().toUtf8());
    qputenv("TARVELO_PROBE_URL", (target.base_url() + "/probe").toUtf8());

    // The first node is the nearer one, so that smart selection starts on it.
    std::array<std::unique_ptr<DelayRelay>, 2> relays = {
        std::make_unique<DelayRelay>(_first_port, 0),
        std::make_unique<DelayRelay>(_second_port, 50)};
    std::vector<ProbeCandidate> nodes;
    std::array<VlessConfig, 2> configs;
    for (int i = 0; i < 2; ++i) {
        if (!relays[size_t(i)]->listen()) {
            figures.failure = QStringLiteral("a relay cannot listen");
            return figures;
        }
        const QString url = link_to(relays[size_t(i)]->port(), i + 1);
        nodes.push_back({QString::number(i + 1), url, i == 0 ? "JP" : "HK"});
        // Ids count from 1 and the arrays from 0: node "2" has its link in configs[1].
        configs[size_t(i)] = *VlessConfig::from_share_link(url);
    }
    const QStringList ids = {QStringLiteral("1"), QStringLiteral("2")};

    NodeProber prober;
    prober.set_pacing(ProbePacing(0, 0));
    prober.set_core_record(&_manager.probe_record());
    Failover failover;
    // Results are noted and avoided nodes asked for by this one clock, so both times are
    // milliseconds since the same start.
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&prober, &NodeProber::result_arrived, &prober, [&](const QString &id) {
        failover.note_result(id, prober.delays().status(id).kind == ProbeStatus::Kind::Reachable,
                             clock.elapsed());
    });

    StateWaiter waiter(_manager);
    // The old connection is ended before forget(), so that broadcasts it made while ending cannot
    // be taken for news of the new one.
    const auto connect_to = [&](const QString &id) {
        _manager.disconnect();
        waiter.forget();
        _manager.start_connect(configs[size_t(id.toInt() - 1)]);
        if (!waiter.wait_for("CONNECTED", CONNECT_WAIT_MS))
            return false;
        failover.follow(id);
        return true;
    };

    if (!run_round(prober, nodes)) {
        figures.failure = QStringLiteral("the first round did not run");
        return figures;
    }
    const QStringList fastest = prober.delays().fastest(ids);
    if (fastest.value(0) != QLatin1String("1") || !connect_to(QStringLiteral("1"))) {
        figures.failure = QStringLiteral("smart selection did not start on the nearer node");
        return figures;
    }
    QString connected = QStringLiteral("1");
    std::optional<qint64> warm_rss_kib;
    // A failure in this loop breaks out instead of returning, so the figures reached so far are
    // kept and the steps below still run.
    for (int round = 1; round <= rounds; ++round) {
        // Round 5 with two rounds per turn, once each node has been away. With four rounds or
        // fewer no warm figure is taken and the growth stays 0.
        if (round == 2 * ROUNDS_PER_TURN + 1)
            warm_rss_kib = ProcessFigures::settled().rss_kib;
        // Rounds 1-2: the first node is away, 3-4 the second, and so on.
        const size_t away = size_t(((round - 1) / ROUNDS_PER_TURN) % 2);
        // Reopening comes first, so at a change of turn, such as round 3, the two relays are never
        // both closed.
        relays[1 - away]->reopen();
        relays[away]->close();
        if (!run_round(prober, nodes)) {
            figures.failure = QStringLiteral("round %1 did not run").arg(round);
            break;
        }
        ++figures.rounds;
        if (!failover.round_ended(_manager.health_check_failed()))
            continue;
        const qint64 now = clock.elapsed();
        QSet<QString> avoided = failover.avoided(now);
        // Leaves out the current node, so a reconnect to it cannot count as a switch. While on
        // node 2 with node 1 still avoided, nothing is left to choose and the connection stays as
        // it is.
        avoided.insert(connected);
        const QStringList next = prober.delays().fastest(ids, avoided);
        if (next.isEmpty())
            continue;
        if (!connect_to(next.first())) {
            figures.failure = QStringLiteral("no connection to node %1").arg(next.first());
            break;
        }
        connected = next.first();
        ++figures.switches;
    }
    if (warm_rss_kib)
        figures.rss_growth_kib = ProcessFigures::settled().rss_kib - *warm_rss_kib;
    _manager.disconnect();
    // The result handler refers to the failover and the clock, which are destroyed before the
    // prober, so it is stopped while both still exist.
    prober.stop(NodeProber::STOP_WAIT_MS);
    qunsetenv("TARVELO_PROBE_URL");
    qunsetenv("TARVELO_CA_FILE");
    return figures;
}
