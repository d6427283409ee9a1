// Connect and disconnect timings with the real core: start_connect() to CONNECTED, the time
// from the core's first accepted connection on 127.0.0.1:10808 to CONNECTED, and how long
// disconnect() holds its calling (GUI) thread. Run through scripts/bench-connect.

#include "support/PrivateDconf.h"
#include "support/VlessServer.h"
#include "tunnel/core/VpnManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Everything the client writes (data folder, GNOME's settings in dconf) goes to a temporary home.
QTemporaryDir &bench_home()
{
    static QTemporaryDir dir(QDir::tempPath() + "/tarvelo-bench-home-XXXXXX");
    return dir;
}

// Must run before anything looks up these paths, so main() calls it ahead of QCoreApplication. The
// new folder holds no core yet, which matters because QFile::copy() does not overwrite.
void isolate_home()
{
    const QByteArray home = bench_home().path().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_RUNTIME_DIR", home);
    QDir().mkpath(bench_home().path() + "/.vizurozu/bin");
    QFile::copy(XRAY_SHIM_PATH, bench_home().path() + "/.vizurozu/bin/xray");
}

// Notes, on its own thread, when 127.0.0.1:10808 first accepts a connection.
class ListenWatch
{
public:
    // Keeps a reference, so the clock has to be started first and outlive the watch; both measured
    // times then share one zero point.
    ListenWatch(const QElapsedTimer &clock) : _clock(clock)
    {
        _thread.reset(QThread::create([this] { watch(); }));
        _thread->start();
    }
    ~ListenWatch()
    {
        // The thread has to end before the members it uses are destroyed. It reads the flag
        // between attempts, so the wait lasts about one attempt: up to 50 ms plus the pause.
        _stop = true;
        _thread->wait();
    }
    qint64 listening_at_ns() const { return _at.load(); }

private:
    void watch()
    {
        while (!_stop) {
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", 10808);
            if (socket.waitForConnected(50)) {
                _at = _clock.nsecsElapsed();
                return;
            }
            // A refused local connection returns at once; without the pause the loop would spin
            // and take processor time from the start being measured.
            QThread::usleep(500);
        }
    }

    const QElapsedTimer &_clock;
    std::atomic_bool _stop{false};
    // Stays -1 until a connection has been accepted.
    std::atomic<qint64> _at{-1};
    std::unique_ptr<QThread> _thread;
};

VlessServer &server()
{
    static VlessServer instance(VlessServer::Transport::TcpNone, 20443);
    return instance;
}

VlessConfig node()
{
    return *VlessConfig::from_share_link(server().share_link("bench"));
}

// Runs the event loop until the manager reports CONNECTED (true) or ERROR (false).
bool wait_connected(VpnManager &manager)
{
    QEventLoop loop;
    bool connected = false;
    QObject::connect(&manager, &VpnManager::state_changed, &loop,
                     [&](const QString &state, const QString &) {
                         if (state == "CONNECTED" || state == "ERROR") {
                             connected = state == "CONNECTED";
                             loop.quit();
                         }
                     });
    // A third way out: after 30 s without either state the loop ends and the result is false. With
    // the loop as context, this timer and the connection above go with it, so no late signal
    // touches the locals.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return connected;
}

void BM_Connect(benchmark::State &state)
{
    VpnManager manager;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Watching begins before the connection attempt, so that the first accept is not noticed
        // late.
        const ListenWatch watch(clock);
        manager.start_connect(node());
        if (!wait_connected(manager)) {
            state.SkipWithError("connection failed");
            break;
        }
        const qint64 connected_at = clock.nsecsElapsed();
        // Taken before disconnect(), which is therefore not counted. With the port open at 600 ms
        // and CONNECTED at 850 ms, the iteration time is 850 ms, listen_ms 600 and after_listen_ms
        // 250.
        state.SetIterationTime(double(connected_at) / 1e9);
        state.counters["after_listen_ms"] = double(connected_at - watch.listening_at_ns()) / 1e6;
        state.counters["listen_ms"] = double(watch.listening_at_ns()) / 1e6;
        manager.disconnect();
    }
}

void BM_DisconnectHold(benchmark::State &state)
{
    VpnManager manager;
    for (auto _ : state) {
        state.PauseTiming();
        // Connecting is only preparation here: the reported time comes from the clock around
        // disconnect(), and the pause keeps the set-up out of the library's own timers as well.
        manager.start_connect(node());
        const bool connected = wait_connected(manager);
        state.ResumeTiming();
        if (!connected) {
            state.SkipWithError("connection failed");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        manager.disconnect();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

// One connection per repetition, each with a new VpnManager; the ten runs are reported only as
// aggregates such as mean and median.
BENCHMARK(BM_Connect)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DisconnectHold)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    isolate_home();
    QCoreApplication application(argc, argv);
    // GNOME's settings as a session keeps them: dconf on a session bus.
    if (!testenv::use_private_dconf())
        return 1;
    QString error;
    // The benchmarks take their node from this server, so it has to be up before they run.
    if (!server().start(&error)) {
        std::fprintf(stderr, "VLESS server: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
