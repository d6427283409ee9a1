// What switching the system proxy on and off costs on the Linux desktops, with the real tools:
// GNOME in process through GIO and through the gsettings tool (both on dconf, on a private
// session bus), and KDE through kreadconfig5/kwriteconfig5 and the D-Bus announcement. Each
// switch reads the user's settings first and keeps them, as a connect and a disconnect do.
// TestEnv moves HOME and XDG_CONFIG_HOME into a temporary folder before main() runs.

#include "support/PrivateDconf.h"
#include "support/TestEnv.h"
#include "tunnel/proxy/GnomeSettingsTool.h"
#include "tunnel/proxy/ProxyBackupFile.h"
#include "tunnel/proxy/SystemProxy.h"
#include "tunnel/proxy/SystemProxyGnome.h"
#include "tunnel/proxy/SystemProxyKde.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

using system_proxy::ProxyBackend;

std::unique_ptr<ProxyBackend> gnome_gio()
{
    return std::make_unique<system_proxy::GnomeProxy>();
}

std::unique_ptr<ProxyBackend> gnome_tool()
{
    return std::make_unique<system_proxy::GnomeProxy>(
        std::make_unique<system_proxy::GnomeSettingsTool>());
}

std::unique_ptr<ProxyBackend> kde()
{
    return std::make_unique<system_proxy::KdeProxy>();
}

system_proxy::SystemProxy proxy_on(std::unique_ptr<ProxyBackend> backend)
{
    return system_proxy::SystemProxy(
        std::move(backend),
        std::make_unique<system_proxy::ProxyBackupFile>(testenv::home() + "/proxy_backup.json"));
}

double seconds_of(const std::function<void()> &step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return double(clock.nsecsElapsed()) / 1e9;
}

// Switching on: the user's settings read and kept, ours written.
void BM_ProxyOn(benchmark::State &state, std::unique_ptr<ProxyBackend> (*make)())
{
    system_proxy::SystemProxy proxy = proxy_on(make());
    for (auto _ : state) {
        state.SetIterationTime(seconds_of([&] { proxy.switch_on(); }));
        state.PauseTiming();
        proxy.switch_off();
        state.ResumeTiming();
    }
}

// Switching off: the settings read, the user's written back.
void BM_ProxyOff(benchmark::State &state, std::unique_ptr<ProxyBackend> (*make)())
{
    system_proxy::SystemProxy proxy = proxy_on(make());
    for (auto _ : state) {
        state.PauseTiming();
        proxy.switch_on();
        state.ResumeTiming();
        state.SetIterationTime(seconds_of([&] { proxy.switch_off(); }));
    }
}

void configure(benchmark::internal::Benchmark *benchmark)
{
    benchmark->UseManualTime()
        ->Iterations(1)
        ->Repetitions(10)
        ->Unit(benchmark::kMillisecond)
        ->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(BM_ProxyOn, gnome_gio, gnome_gio)->Apply(configure);
BENCHMARK_CAPTURE(BM_ProxyOff, gnome_gio, gnome_gio)->Apply(configure);
BENCHMARK_CAPTURE(BM_ProxyOn, gnome_tool, gnome_tool)->Apply(configure);
BENCHMARK_CAPTURE(BM_ProxyOff, gnome_tool, gnome_tool)->Apply(configure);
BENCHMARK_CAPTURE(BM_ProxyOn, kde, kde)->Apply(configure);
BENCHMARK_CAPTURE(BM_ProxyOff, kde, kde)->Apply(configure);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (!testenv::use_private_dconf())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
