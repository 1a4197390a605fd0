// The blank-view check of a banner-sized view (320 × 50 points at scale 2):
// a view that shows content in its first rows stops the scan early, a blank
// one scans every pixel; both against the snapshot alone, which every check
// pays. The ratios are printed after the report.
#include "sdk/foundation/DVAViewAdditions.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

namespace {

platform::ViewPtr bannerView(bool withContent) {
    auto view = platform::View::create({0, 0, 320, 50});
    view->setBackgroundColor(platform::Color::whiteColor());
    if (withContent) {
        auto stripe = platform::View::create({0, 0, 320, 10});
        stripe->setBackgroundColor(platform::Color::blueColor());
        view->addSubview(stripe);
    }
    return view;
}

void BM_SnapshotOnly(benchmark::State& state) {
    auto view = bannerView(false);
    for (auto _ : state) benchmark::DoNotOptimize(dva_render(*view));
}
BENCHMARK(BM_SnapshotOnly);

void BM_CheckBlankView(benchmark::State& state) {
    auto view = bannerView(false);
    for (auto _ : state) benchmark::DoNotOptimize(DVAViewHasRenderedContent(view));
}
BENCHMARK(BM_CheckBlankView);

void BM_CheckViewWithContentOnTop(benchmark::State& state) {
    auto view = bannerView(true);
    for (auto _ : state) benchmark::DoNotOptimize(DVAViewHasRenderedContent(view));
}
BENCHMARK(BM_CheckViewWithContentOnTop);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {
        {"blank view check / snapshot", "BM_CheckBlankView", "BM_SnapshotOnly"},
        {"early-stop check / snapshot", "BM_CheckViewWithContentOnTop", "BM_SnapshotOnly"},
    });
}
