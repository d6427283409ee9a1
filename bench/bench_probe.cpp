// One round of node measurements over 500 nodes that all lead to one local VLESS server, with
// the node page showing the results as they come, as the window does: the round's wall time,
// the application's CPU time during it (and the probe cores' apart), the most file descriptors
// it held open at once, and the GUI thread's longest stall while it ran. Run through
// scripts/bench-probe.

#include "support/TestCertificates.h"
#include "support/VlessServer.h"
#include "tunnel/probe/NodeProber.h"
#include "ui/pages/nodes/NodeRecord.h"
#include "ui/pages/nodes/NodesPage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

namespace {

constexpr int NODES = 500;
constexpr const char *REGIONS[] = {"JP", "HK", "US", "SG", "TW"};

QTemporaryDir &bench_home()
{
    static QTemporaryDir dir(QDir::tempPath() + "/tarvelo-bench-home-XXXXXX");
    return dir;
}

void isolate_home()
{
    const QByteArray home = bench_home().path().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    QDir().mkpath(bench_home().path() + "/.vizurozu/bin");
    QFile::copy(XRAY_SHIM_PATH, bench_home().path() + "/.vizurozu/bin/xray");
}

quint16 free_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// RUSAGE_SELF: this process, every thread; RUSAGE_CHILDREN: the children reaped so far, which
// during a round are the probe cores alone (the servers below are reaped at the end).
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int open_descriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// Counts the open descriptors on a thread of its own, every 2 ms, and keeps the highest count.
class DescriptorWatch
{
public:
    DescriptorWatch()
    {
        _thread.reset(QThread::create([this] {
            while (!_stop) {
                _peak = std::max(_peak.load(), open_descriptors());
                QThread::msleep(2);
            }
        }));
        _thread->start();
    }
    ~DescriptorWatch()
    {
        _stop = true;
        _thread->wait();
    }
    int peak() const { return _peak.load(); }

private:
    std::atomic_bool _stop{false};
    std::atomic<int> _peak{0};
    std::unique_ptr<QThread> _thread;
};

// The longest gap between two turns of the GUI thread's event loop, less the 1 ms asked for.
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    double longest_ms() const { return std::max<double>(0.0, double(_longest) / 1e6 - 1.0); }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

// The probe address: an HTTPS server in a process of its own, so that its TLS work is not counted
// as the application's, with threads enough for every connection a round holds open, as a real
// service has. With the tests' HttpsTestServer (8 threads) the server was the bottleneck: a round
// took two minutes.
class ProbeAddressServer
{
public:
    ProbeAddressServer(const QString &cert_file, const QString &key_file)
    {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0)
            return;
        const QByteArray cert = cert_file.toLocal8Bit();
        const QByteArray key = key_file.toLocal8Bit();
        _pid = fork();
        if (_pid == 0) {
            close(pipe_ends[0]);
            _exit(serve(cert.constData(), key.constData(), pipe_ends[1]));
        }
        close(pipe_ends[1]);
        int port = 0;
        if (_pid > 0 && read(pipe_ends[0], &port, sizeof port) == ssize_t(sizeof port))
            _port = port;
        close(pipe_ends[0]);
    }
    ~ProbeAddressServer()
    {
        if (_pid <= 0)
            return;
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    ProbeAddressServer(const ProbeAddressServer &) = delete;
    ProbeAddressServer &operator=(const ProbeAddressServer &) = delete;

    bool is_running() const { return _port > 0; }
    QString base_url() const { return QStringLiteral("https://127.0.0.1:%1").arg(_port); }

private:
    // In the child: touches nothing of Qt's, and ends with the bench.
    static int serve(const char *cert, const char *key, int port_pipe)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        httplib::SSLServer server(cert, key);
        if (!server.is_valid())
            return 1;
        server.new_task_queue = [] { return new httplib::ThreadPool(256); };
        server.Get(".*", [](const httplib::Request &, httplib::Response &response) {
            response.status = 204;
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        if (write(port_pipe, &port, sizeof port) != ssize_t(sizeof port) || port <= 0)
            return 1;
        close(port_pipe);
        server.listen_after_bind();
        return 0;
    }

    pid_t _pid = -1;
    int _port = 0;
};

struct Services
{
    TestCertificates certificates;
    ProbeAddressServer server{certificates.server_cert_file(), certificates.server_key_file()};
    VlessServer vless{VlessServer::Transport::TcpNone, free_port()};
};

Services *services = nullptr;
// A round that did not start or whose figures were refused: the program then ends with status 1.
bool failed_rounds = false;

Json node_list()
{
    Json nodes = Json::array();
    const QString link = services->vless.share_link(QStringLiteral("bench"));
    for (int i = 0; i < NODES; ++i) {
        nodes.push_back(Json{
            {"id", i + 1}, {"url", link.toStdString()}, {"tag", REGIONS[i % std::size(REGIONS)]}});
    }
    return nodes;
}

int reachable_nodes(const NodeProber &prober)
{
    int reachable = 0;
    for (int i = 1; i <= NODES; ++i) {
        if (prober.delays().status(QString::number(i)).kind == ProbeStatus::Kind::Reachable)
            ++reachable;
    }
    return reachable;
}

void BM_ProbeRound500(benchmark::State &state)
{
    const Json nodes = node_list();
    NodesPage page(nullptr);
    page.resize(300, 504);
    page.update_nodes(nodes, Json(), true);
    page.show();
    // The page is painted, as the window's is long before a round starts; its first paint is
    // no part of a round.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    for (auto _ : state) {
        NodeProber prober;
        // What the window does with each result.
        QObject::connect(&prober, &NodeProber::status_changed, &page,
                         [&page, &prober](const QString &id) {
                             page.set_quality(id, prober.delays().status(id));
                         });
        QEventLoop loop;
        QObject::connect(&prober, &NodeProber::round_finished, &loop, &QEventLoop::quit);

        const DescriptorWatch descriptors;
        const double cpu_before = cpu_seconds(RUSAGE_SELF);
        const double cores_cpu_before = cpu_seconds(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        StallWatch stalls;
        // Part of the stall: the GUI thread's share of starting the round.
        QElapsedTimer start_hold;
        start_hold.start();
        if (!prober.probe(ProbeReason::Refresh, widgets::probe_candidates(nodes))) {
            state.SkipWithError("the round did not start");
            failed_rounds = true;
            break;
        }
        state.counters["start_hold_ms"] = double(start_hold.nsecsElapsed()) / 1e6;
        loop.exec();
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(wall);
        const int reachable = reachable_nodes(prober);
        // Exchanges that fail make a round quick: its figures measure nothing then.
        if (reachable != NODES) {
            const std::string why = std::to_string(reachable) + " of " + std::to_string(NODES) +
                                    " nodes were reachable: the round's figures are invalid";
            state.SkipWithError(why.c_str());
            failed_rounds = true;
            break;
        }
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu_seconds(RUSAGE_SELF) - cpu_before;
        state.counters["cores_cpu_s"] = cpu_seconds(RUSAGE_CHILDREN) - cores_cpu_before;
        state.counters["peak_fds"] = descriptors.peak();
        state.counters["gui_stall_ms"] = stalls.longest_ms();
        state.counters["reachable"] = reachable;
    }
}

BENCHMARK(BM_ProbeRound500)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    isolate_home();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Services local;
    services = &local;
    if (!local.server.is_running()) {
        std::fprintf(stderr, "the probe address's server did not start\n");
        return 1;
    }
    QString error;
    if (!local.vless.start(&error)) {
        std::fprintf(stderr, "VLESS server: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("TARVELO_CA_FILE", local.certificates.ca_file().toUtf8());
    qputenv("TARVELO_PROBE_URL", (local.server.base_url() + "/").toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failed_rounds ? 1 : 0;
}
