// How long the GUI thread is blocked while the main window's service calls meet a failing
// account service (silent, slow, resetting, gone). A 5 ms timer on the GUI thread is the probe:
// the longest gap between two of its ticks, less its interval, is the longest stall.
// Run by hand: scripts/bench-responsiveness (goal: no stall above 100 ms).
#include "StallProbe.h"
#include "support/FaultyAccountService.h"
#include "support/StoredSession.h"
#include "tunnel/core/VpnManager.h"
#include "ui/window/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStackedWidget>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

Json member()
{
    return {{"uuid", "u-1"}, {"vip_timer", "2099-01-01T00:00:00Z"}, {"already_free_vip", true}};
}

// The machine's own share: the same probe over the same two seconds a slow service takes,
// with no service call at all. A fault's figure means something only well above this one.
void BM_IdleBaseline(benchmark::State &state)
{
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        worst = std::max(worst, bench::longest_stall_ms([&] { return elapsed.elapsed() >= 2000; }));
    }
    state.counters["max_stall_ms"] = worst;
}
BENCHMARK(BM_IdleBaseline)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RefreshAgainstFailingService(benchmark::State &state)
{
    const auto fault = static_cast<FaultyAccountService::Fault>(state.range(0));
    FaultyAccountService service;
    StoredSession store;
    service.answer_normally(50, member());
    store.login(member());
    VpnManager vpn;
    MainWindow window(store.manager(), &vpn);
    window.show();
    bench::longest_stall_ms(
        [&] { return window.nodes().size() == 50 && window.workers().is_idle(); });

    double worst = 0;
    for (auto _ : state) {
        service.inject(fault);
        QMetaObject::invokeMethod(&window, "_manual_refresh");
        worst =
            std::max(worst, bench::longest_stall_ms([&] { return window.workers().is_idle(); }));
    }
    state.counters["max_stall_ms"] = worst;
}
BENCHMARK(BM_RefreshAgainstFailingService)
    ->ArgName("fault")
    ->Arg(FaultyAccountService::SlowHtml)
    ->Arg(FaultyAccountService::Reset)
    ->Arg(FaultyAccountService::Refused)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshAgainstFailingService)
    ->ArgName("fault")
    ->Arg(FaultyAccountService::Silent)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Start-up without a session: the guest login against the failing service.
void BM_StartupAgainstFailingService(benchmark::State &state)
{
    const auto fault = static_cast<FaultyAccountService::Fault>(state.range(0));
    double worst = 0;
    for (auto _ : state) {
        FaultyAccountService service;
        service.inject(fault);
        StoredSession store;
        VpnManager vpn;
        MainWindow window(store.manager(), &vpn);
        window.show();
        worst = std::max(worst, bench::longest_stall_ms([&] {
                             return window.root_stack()->currentIndex() == MainWindow::ROOT_LOGIN;
                         }));
    }
    state.counters["max_stall_ms"] = worst;
}
BENCHMARK(BM_StartupAgainstFailingService)
    ->ArgName("fault")
    ->Arg(FaultyAccountService::SlowHtml)
    ->Arg(FaultyAccountService::Reset)
    ->Arg(FaultyAccountService::Refused)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARVELO_PAYLOAD_KEY", FaultyAccountService::KEY_HEX);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
