// Rebuilding the node list: 200 nodes in 12 regions, each row with its drop shadow.
// Run by hand: build/<type>/bench/bench_nodes_page (offscreen unless QT_QPA_PLATFORM is set).
#include "ui/NodesPage.h"

#include <QApplication>
#include <QLayout>
#include <QWindow>

#include <benchmark/benchmark.h>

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

// A page of the main window's page size with one list already built, so that each rebuild
// also replaces 200 old rows as it does in the application.
struct Fixture
{
    NodesPage page{nullptr};
    Json nodes = many_nodes(200);

    explicit Fixture(bool shown)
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

    // One rebuild and what the event loop's next turn does with it: the old rows deleted, every
    // posted event delivered (layout, polish and, for a shown page, the paint).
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
    Fixture fixture(false);
    for (auto _ : state)
        fixture.rebuild();
}
BENCHMARK(BM_RebuildHiddenNodeList)->Unit(benchmark::kMillisecond);

// The list on screen (a click on a row), up to the rows in view painted with their shadows.
void BM_RebuildShownNodeList(benchmark::State &state)
{
    Fixture fixture(true);
    for (auto _ : state) {
        fixture.rebuild();
        benchmark::DoNotOptimize(fixture.page.grab());
    }
}
BENCHMARK(BM_RebuildShownNodeList)->Unit(benchmark::kMillisecond);

// Painting alone: the page with the rows in view and their shadows, as when scrolling.
void BM_PaintNodeList(benchmark::State &state)
{
    Fixture fixture(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.page.grab());
}
BENCHMARK(BM_PaintNodeList)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
