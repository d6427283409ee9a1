// tarvelo-soak: the VPN manager against the real core, outside the test framework.
//
//   tarvelo-soak hold LINK             connects, prints "CONNECTED" and stays connected until
//                                      it is killed (the crash-recovery tests kill it)
//   tarvelo-soak soak [CYCLES] [KILLS] [APP_KILLS] [SLOW_KILLS] [FLAP_ROUNDS]
//                                      connect, node switch and disconnect CYCLES times (200),
//                                      killing the core while connected KILLS times (5): each
//                                      time the tunnel must heal (a new core, still connected,
//                                      the proxy never let go of) and carry a request again
//                                      (the median time is printed); in APP_KILLS of the cycles
//                                      (20) an application of its own ("hold") connects instead
//                                      and is killed with SIGKILL, and the guard must give the
//                                      proxy back. Then, SLOW_KILLS times (3), the core of a
//                                      connection is killed while every new core takes 6 s to
//                                      start, as on a loaded machine: it must heal all the same.
//                                      Then FLAP_ROUNDS (20) node probe rounds over two nodes
//                                      that fail in turns (see FlappingPhase): smart selection
//                                      must switch once. Then checks that nothing is left over;
//                                      exit status 0 when every check holds
//
// Both expect the xray shim in the user bin folder, a private HOME and a private network
// namespace (scripts/soak sets all of that up).
#include "FlappingPhase.h"
#include "HelloServer.h"
#include "ProcessFigures.h"
#include "StateWaiter.h"
#include "support/VlessServer.h"
#include "tunnel/AppLocation.h"
#include "tunnel/ProcessControl.h"
#include "tunnel/core/VpnManager.h"
#include "tunnel/guard/CoreRecord.h"
#include "tunnel/guard/ProbeCoreRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

constexpr int CONNECT_WAIT_MS = 30000;
constexpr qint64 RSS_LIMIT_KIB = 5 * 1024;
constexpr int WARM_UP_CYCLES = 10;
constexpr int HEALTH_CHECK_NOW_MS = 10;
// How long a core of the slow-core phase takes before it starts.
constexpr int SLOW_CORE_SECS = 6;

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

std::optional<VlessConfig> node(const VlessServer &server, const QString &name)
{
    return VlessConfig::from_share_link(server.share_link(name));
}

QString gsettings_mode()
{
    QProcess tool;
    tool.start("gsettings", {"get", "org.gnome.system.proxy", "mode"});
    tool.waitForFinished();
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

int hold(const QString &link)
{
    const std::optional<VlessConfig> cfg = VlessConfig::from_share_link(link);
    if (!cfg) {
        say("FAILED bad link");
        return 2;
    }
    VpnManager *const manager = get_vpn_manager();
    StateWaiter waiter(*manager);
    manager->start_connect(*cfg);
    if (!waiter.wait_for("CONNECTED", CONNECT_WAIT_MS)) {
        say("FAILED " + waiter.last());
        return 1;
    }
    say("CONNECTED");
    return QCoreApplication::exec();
}

// Times of one kind of recovery, in ms.
struct RecoveryFigures
{
    QString what; // e.g. "SIGKILL to proxy given back"
    QString unit; // e.g. "kills"
    QList<qint64> ms;

    QString to_string() const
    {
        if (ms.isEmpty())
            return what + QStringLiteral(": none measured");
        QList<qint64> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return QStringLiteral("%1: median %2 ms, max %3 ms (%4 %5)")
            .arg(what)
            .arg(sorted.at(sorted.size() / 2))
            .arg(sorted.constLast())
            .arg(sorted.size())
            .arg(unit);
    }
};

// One request for the server behind the tunnel, through the local HTTP inbound.
bool request_carried()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), 10809);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(QStringLiteral("GET http://%1:%2/ HTTP/1.1\r\nHost: %1:%2\r\n"
                                "Connection: close\r\n\r\n")
                     .arg(QLatin1String(VlessServer::TARGET_HOST))
                     .arg(HelloServer::PORT)
                     .toLatin1());
    QByteArray answer;
    while (socket.waitForReadyRead(3000)) {
        answer += socket.readAll();
        if (answer.endsWith("hello"))
            return answer.startsWith("HTTP/1.1 200");
    }
    return false;
}

class Soak
{
public:
    Soak(VpnManager &manager, VlessConfig a, VlessConfig b, RecoveryFigures &heal_figures)
        : _manager(manager), _waiter(manager), _a(std::move(a)), _b(std::move(b)),
          _heal_figures(heal_figures)
    {}

    // The health check's thread starts with the first check of a connection and stays for
    // the manager's life. The cycles never stay connected long enough to start it, the
    // flapping phase does: it is started here before the baseline, with one quick check.
    bool start_health_check_thread()
    {
        if (!connect_to(_a))
            return false;
        bool checked = false;
        const QMetaObject::Connection seen = QObject::connect(
            &_manager, &VpnManager::health_checked, [&checked](bool) { checked = true; });
        _manager.set_health_check_interval(HEALTH_CHECK_NOW_MS);
        const bool ran = spin_until([&checked] { return checked; });
        _manager.set_health_check_interval(VpnManager::HEALTH_CHECK_INTERVAL_MS);
        QObject::disconnect(seen);
        _manager.disconnect();
        return expect(ran, "no health check ran");
    }

    bool cycle(bool kill_core)
    {
        if (!connect_to(_a) || !connect_to(_b))
            return false;
        if (kill_core && !kill_connected_core(_heal_figures))
            return false;
        _manager.disconnect();
        return expect(_manager.state() == VpnState::DISCONNECTED, "not disconnected");
    }

    // A connection whose core is killed while the machine is slow: the replacement takes
    // SLOW_CORE_SECS to start, and must still be waited for.
    bool slow_heal(RecoveryFigures &figures)
    {
        if (!connect_to(_a))
            return false;
        const QString core = QDir::homePath() + QStringLiteral("/.vizurozu/bin/xray");
        const QString fast = core + QStringLiteral(".fast");
        QFile::remove(fast);
        const QString slow =
            QStringLiteral("#!/bin/sh\nsleep %1\nexec '%2' \"$@\"\n").arg(SLOW_CORE_SECS).arg(fast);
        if (!expect(QFile::copy(core, fast) && write_core(core, slow),
                    "the slow core cannot be installed"))
            return false;
        const bool healed = kill_connected_core(figures);
        QFile::remove(core);
        if (!expect(QFile::rename(fast, core), "the core cannot be put back"))
            return false;
        _manager.disconnect();
        return healed && expect(_manager.state() == VpnState::DISCONNECTED, "not disconnected");
    }

private:
    bool connect_to(const VlessConfig &cfg)
    {
        _waiter.forget();
        _manager.start_connect(cfg);
        return expect(_waiter.wait_for("CONNECTED", CONNECT_WAIT_MS),
                      "no connection: " + _waiter.last());
    }

    static bool write_core(const QString &path, const QString &script)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(script.toUtf8()) < 0)
            return false;
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    }

    // The core dies while connected: a new one takes its place without a word to the window,
    // the proxy keeps pointing at the local ports, and requests go through again.
    bool kill_connected_core(RecoveryFigures &figures)
    {
        const std::optional<CoreRecord> record = CoreRecord::load(CoreRecord::default_path());
        if (!expect(record.has_value(), "the running core is not recorded") ||
            !expect(request_carried(), "no request carried before the kill"))
            return false;
        _waiter.forget();
        QElapsedTimer clock;
        ::kill(pid_t(record->pid), SIGKILL);
        clock.start();
        if (!expect(spin_until(request_carried), "no request carried after the kill"))
            return false;
        figures.ms.append(clock.elapsed());
        // The engine records the new core once it has seen it listen, which may come a few
        // milliseconds after the first request went through.
        const auto recorded_anew = [&record] {
            const std::optional<CoreRecord> now = CoreRecord::load(CoreRecord::default_path());
            return now && now->pid != record->pid;
        };
        return expect(spin_until(recorded_anew), "the new core is not recorded") &&
               expect(_manager.state() == VpnState::CONNECTED, "not connected after healing") &&
               expect(_waiter.since_forget().isEmpty(),
                      "the window was told: " + _waiter.since_forget().join(", ")) &&
               expect(gsettings_mode() == "'manual'", "proxy let go of while healing");
    }

    // Checks every few milliseconds while the event loop lets the manager heal.
    static bool spin_until(const std::function<bool()> &condition)
    {
        QEventLoop loop;
        QTimer attempt;
        bool met = false;
        QObject::connect(&attempt, &QTimer::timeout, &loop, [&] {
            if ((met = condition()))
                loop.quit();
        });
        QTimer::singleShot(CONNECT_WAIT_MS, &loop, &QEventLoop::quit);
        attempt.start(5);
        loop.exec();
        return met;
    }

    static bool expect(bool condition, const QString &what)
    {
        if (!condition)
            say("FAILED " + what);
        return condition;
    }

    VpnManager &_manager;
    StateWaiter _waiter;
    const VlessConfig _a;
    const VlessConfig _b;
    RecoveryFigures &_heal_figures;
};

bool wait_until(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Guard processes that are not this program's own.
int foreign_guards()
{
    const QString guard = process_control::canonical_program(app_location::guard_program());
    const QList<qint64> own = ProcessFigures::now().children;
    int found = 0;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const qint64 pid = entry.toLongLong();
        if (pid > 0 && !own.contains(pid) && process_control::executable_of(pid) == guard)
            ++found;
    }
    return found;
}

// Another application connects through the first server and is killed with SIGKILL: its guard
// gives the proxy back, and neither its core nor its guard is left.
bool kill_connected_application(const VlessServer &server, RecoveryFigures &figures)
{
    QProcess application;
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    application.start(QCoreApplication::applicationFilePath(),
                      {"hold", server.share_link("killed")});
    if (!application.waitForReadyRead(CONNECT_WAIT_MS) ||
        application.readLine().trimmed() != "CONNECTED") {
        say("FAILED the application to be killed did not connect");
        return false;
    }
    const std::optional<CoreRecord> core = CoreRecord::load(CoreRecord::default_path());
    if (!core || gsettings_mode() != "'manual'") {
        say("FAILED the application to be killed is not connected");
        return false;
    }
    QElapsedTimer clock;
    ::kill(pid_t(application.processId()), SIGKILL);
    clock.start();
    application.waitForFinished();
    const bool given_back = wait_until([] { return gsettings_mode() == "'none'"; }, 10000);
    figures.ms.append(clock.elapsed());
    const bool core_gone =
        wait_until([&core] { return process_control::executable_of(core->pid).isEmpty(); }, 10000);
    const bool guard_gone = wait_until([] { return foreign_guards() == 0; }, 10000);
    if (!given_back || !core_gone || !guard_gone) {
        say(QString("FAILED after the kill: proxy given back %1, core gone %2, guard gone %3")
                .arg(given_back)
                .arg(core_gone)
                .arg(guard_gone));
        return false;
    }
    return true;
}

bool check(bool condition, const QString &what)
{
    say(QString(condition ? "ok   " : "FAIL ") + what);
    return condition;
}

int soak(int cycles, int kills, int app_kills, int slow_kills, int flap_rounds)
{
    VlessServer first(VlessServer::Transport::TcpNone, 20443);
    VlessServer second(VlessServer::Transport::TcpNone, 20444);
    QString error;
    if (!first.start(&error) || !second.start(&error)) {
        say("FAILED VLESS server: " + error);
        return 2;
    }
    HelloServer target;
    if (!target.start_listening()) {
        say("FAILED the server behind the tunnel cannot listen");
        return 2;
    }
    RecoveryFigures heal_figures{"SIGKILL of the core to a request carried again", "kills", {}};
    RecoveryFigures kill_figures{"SIGKILL to proxy given back", "kills", {}};
    RecoveryFigures slow_figures{
        QString("SIGKILL of the core to a request carried again, new cores taking %1 s")
            .arg(SLOW_CORE_SECS),
        "kills healed",
        {}};
    VpnManager *const manager = get_vpn_manager();
    Soak run(*manager, *node(first, "first"), *node(second, "second"), heal_figures);
    const int kill_every = kills > 0 ? qMax(1, cycles / kills) : 0;
    const int app_kill_every = app_kills > 0 ? qMax(1, cycles / app_kills) : 0;

    ProcessFigures baseline;
    QElapsedTimer clock;
    clock.start();
    int killed = 0;
    for (int i = 1; i <= cycles; ++i) {
        const bool kill_core = kill_every > 0 && killed < kills && i % kill_every == 0;
        if (!run.cycle(kill_core)) {
            say(QString("cycle %1 failed").arg(i));
            return 1;
        }
        killed += kill_core ? 1 : 0;
        const bool kill_app = app_kill_every > 0 && kill_figures.ms.size() < app_kills &&
                              i % app_kill_every == app_kill_every / 2;
        if (kill_app && !kill_connected_application(first, kill_figures)) {
            say(QString("cycle %1 failed").arg(i));
            return 1;
        }
        if (i == qMin(WARM_UP_CYCLES, cycles)) {
            if (!run.start_health_check_thread())
                return 1;
            baseline = ProcessFigures::settled();
            say("baseline after warm-up: " + baseline.to_string());
        }
        if (i % 20 == 0)
            say(QString("cycle %1 of %2, %3 s").arg(i).arg(cycles).arg(clock.elapsed() / 1000));
    }
    const qint64 elapsed = clock.elapsed();
    for (int i = 1; i <= slow_kills; ++i) {
        if (!run.slow_heal(slow_figures)) {
            say(QString("slow-core heal %1 failed").arg(i));
            return 1;
        }
    }
    const ProcessFigures cycles_end = ProcessFigures::settled();
    const FlappingPhase::Figures flapping = FlappingPhase(*manager, 20443, 20444).run(flap_rounds);
    const ProcessFigures end = ProcessFigures::settled();
    say("end: " + end.to_string());
    say(QString("%1 cycles (%2 core kills) in %3 s, %4 ms per cycle")
            .arg(cycles)
            .arg(killed)
            .arg(elapsed / 1000.0, 0, 'f', 1)
            .arg(elapsed / qMax(1, cycles)));
    say(heal_figures.to_string());
    say(kill_figures.to_string());
    say(slow_figures.to_string());
    say(QString("flapping nodes: %1 rounds, %2 switches, memory growth %3 KiB")
            .arg(flapping.rounds)
            .arg(flapping.switches)
            .arg(flapping.rss_growth_kib));
    bool ok = check(flapping.failure.isEmpty(),
                    "flapping nodes: " +
                        (flapping.failure.isEmpty() ? QString("ran") : flapping.failure));
    // They fail in turns, two rounds each: one switch to the second, and never back to the
    // first, which failed minutes ago.
    const int switches_due = flap_rounds >= 2 ? 1 : 0;
    ok &= check(
        flapping.switches == switches_due,
        QString("flapping nodes: %1 switches (%2 due)").arg(flapping.switches).arg(switches_due));
    ok &= check(!QFile::exists(ProbeCoreRecord::default_path()), "no probe core recorded");
    ok &= check(manager->state() == VpnState::DISCONNECTED, "final state DISCONNECTED");
    ok &= check(foreign_guards() == 0, "no guard of a killed application left");
    // The two VLESS servers are this program's children too; any other child is a core.
    ok &= check(end.children == baseline.children,
                QString("no core process left (children %1, the servers %2)")
                    .arg(end.children.size())
                    .arg(baseline.children.size()));
    ok &= check(end.threads <= baseline.threads,
                QString("threads %1 (baseline %2)").arg(end.threads).arg(baseline.threads));
    ok &= check(
        end.open_files <= baseline.open_files,
        QString("file descriptors %1 (baseline %2)").arg(end.open_files).arg(baseline.open_files));
    ok &= check(gsettings_mode() == "'none'", "GNOME proxy mode " + gsettings_mode());
    ok &= check(cycles_end.rss_kib - baseline.rss_kib < RSS_LIMIT_KIB,
                QString("memory growth %1 KiB (limit %2 KiB)")
                    .arg(cycles_end.rss_kib - baseline.rss_kib)
                    .arg(RSS_LIMIT_KIB));
    ok &= check(flapping.rss_growth_kib < RSS_LIMIT_KIB,
                QString("flapping nodes: memory growth %1 KiB (limit %2 KiB)")
                    .arg(flapping.rss_growth_kib)
                    .arg(RSS_LIMIT_KIB));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == "hold" && args.size() == 3)
        return hold(args.at(2));
    if (mode == "soak")
        return soak(args.value(2, "200").toInt(), args.value(3, "5").toInt(),
                    args.value(4, "20").toInt(), args.value(5, "3").toInt(),
                    args.value(6, "20").toInt());
    std::fprintf(stderr, "usage: tarvelo-soak hold LINK | soak [CYCLES] [KILLS] [APP_KILLS] "
                         "[SLOW_KILLS] [FLAP_ROUNDS]\n");
    return 2;
}
