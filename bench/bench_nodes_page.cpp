// The node list: building it for 200, 2,000 (the most a list may hold) or 5,000 nodes in 12
// regions, each row with its drop shadow; one probe result shown; and the memory a list of
// 2,000 nodes takes beyond an empty one.
// Run by hand: build/<type>/bench/bench_nodes_page (offscreen unless QT_QPA_PLATFORM is set).
#include "ui/app/AppShell.h"
#include "ui/pages/nodes/NodesPage.h"

#include <QApplication>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

Json many_nodes(int count)
{
    static const char *const tags[] = {"JP", "HK", "SG", "US", "KR", "TW",
                                       "DE", "GB", "FR", "CA", "AU", "TH"};
    Json nodes = Json::array();
    for (int i = 0; i < count; ++i)
        nodes.push_back({{"id", i + 1},
                         {"url", "vless://bench@127.0.0.1:443"},
                         {"tag", tags[i % (sizeof tags / sizeof *tags)]}});
    return nodes;
}

// A page of the main window's page size with one list already built, so that each build
// replaces a list, as a new one does in the application.
struct Fixture
{
    NodesPage page{nullptr};
    Json nodes;

    Fixture(bool shown, int count) : nodes(many_nodes(count))
    {
        page.resize(300, 504);
        if (shown) {
            page.show();
            // Nothing is painted until the window system reports the window exposed.
            while (!page.windowHandle()->isExposed())
                QCoreApplication::processEvents();
        }
        rebuild();
    }

    void set_nodes(Json list)
    {
        nodes = std::move(list);
        rebuild();
    }

    // One build and what the event loop's next turn does with it: every posted event delivered
    // (layout, polish and, for a shown page, the paint).
    void rebuild()
    {
        page.update_nodes(nodes, Json(5), true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
    }
};

// The usual case: a new list arrives while another tab is shown.
void BM_RebuildHiddenNodeList(benchmark::State &state)
{
    Fixture fixture(false, static_cast<int>(state.range(0)));
    for (auto _ : state)
        fixture.rebuild();
}
BENCHMARK(BM_RebuildHiddenNodeList)->Arg(200)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The list on screen (a click on a row), up to the rows in view painted with their shadows.
void BM_RebuildShownNodeList(benchmark::State &state)
{
    Fixture fixture(true, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fixture.rebuild();
        benchmark::DoNotOptimize(fixture.page.grab());
    }
}
BENCHMARK(BM_RebuildShownNodeList)->Arg(200)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Painting alone: the page with the rows in view and their shadows, as when scrolling.
void BM_PaintNodeList(benchmark::State &state)
{
    Fixture fixture(true, 200);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.page.grab());
}
BENCHMARK(BM_PaintNodeList)->Unit(benchmark::kMillisecond);

// One probe result reaching the list on screen: the first row (in view) and the smart entry
// change, up to the page painted again. Each result differs from the last, as a round's do.
void BM_ProbeResult(benchmark::State &state)
{
    Fixture fixture(true, static_cast<int>(state.range(0)));
    int delay = 100;
    for (auto _ : state) {
        delay = delay == 100 ? 200 : 100;
        fixture.page.set_quality(QStringLiteral("1"), ProbeStatus::reachable(delay));
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_ProbeResult)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The heap in use: what malloc has handed out and not taken back.
double heap_mib()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// What a shown list of that many nodes holds beyond an empty one, painted and with every
// quality line set, as after a round: "extra_MiB". The answer it is built from is made first.
void BM_NodeListMemory(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    double extra = 0;
    for (auto _ : state) {
        Fixture fixture(true, 0);
        Json answer = many_nodes(count);
        benchmark::DoNotOptimize(fixture.page.grab());
        malloc_trim(0);
        const double empty = heap_mib();
        fixture.set_nodes(std::move(answer));
        for (int id = 1; id <= count; ++id)
            fixture.page.set_quality(QString::number(id), ProbeStatus::reachable(100 + id % 900));
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(fixture.page.grab());
        malloc_trim(0);
        extra = heap_mib() - empty;
    }
    state.counters["extra_MiB"] = extra;
}
BENCHMARK(BM_NodeListMemory)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The application's own font and style sheet: rows are polished as they are in the client.
    app::apply_font(application);
    application.setStyleSheet(app::_global_stylesheet());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
