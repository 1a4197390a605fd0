// The flat video view's picture against the sound: for each frame of a
// playing clip, how late the refresh of the screen that shows it comes after
// the frame's presentation time on the player's clock (the clock the sound
// follows), against one refresh interval of the display link; the ratio is
// printed after the report (at most 1: a frame is on screen within the
// refresh interval in which its time comes). A display link tick prepares
// the picture shown at the next refresh, one interval later; the player's
// clock at that refresh is its time at the tick plus that interval. A frame
// shown before its time counts as no lag, and shows in the "early" counter.
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/PlayerLayer.h"
#include "platform/testing/MediaClips.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/DisplayLink.h"
#include "sdk/video/DVAVideoPlayerView.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

namespace {

void BM_PictureLagBehindTheClock(benchmark::State& state) {
    const std::string clip = platform::testing::makeClip(
        {.frames = 60, .framesPerSecond = 30, .width = 320, .height = 180, .audio = true, .horizontalSpeed = 4});
    if (clip.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    auto player = platform::Player::create();
    auto item = platform::PlayerItem::create(platform::URL::fileURL(clip));
    player->replaceCurrentItemWithPlayerItem(item);
    auto view = DVAVideoPlayerView::createWithFrame({0, 0, 320, 180});
    view->setUpWithPlayer(player);
    auto layer = view->playerLayer();
    platform::testing::runMainUntil([&] { return item->status() != platform::PlayerItemStatus::Unknown; }, 30);
    if (item->status() != platform::PlayerItemStatus::ReadyToPlay) {
        state.SkipWithError("the clip did not open");
        return;
    }
    const double interval = platform::DisplayLink::kRefreshInterval.count();
    player->play();
    platform::PixelBufferPtr last = layer->displayedFrame();
    int early = 0;
    double signedLag = 0;
    for (auto _ : state) {
        std::optional<double> lag;
        while (!lag) {
            // The clip starts over at its end.
            if (player->rate() == 0) {
                player->seekToTime(platform::MediaTime::make(0, 1));
                player->play();
            }
            const bool shown = platform::testing::runMainUntil([&] { return layer->displayedFrame() != last; }, 10);
            if (!shown) continue;
            const double clock = player->currentTime().seconds() + interval;
            last = layer->displayedFrame();
            // The first frame after a start over is shown paused, before the clock runs.
            if (player->rate() == 0 || !last->presentationTime().isValid()) continue;
            lag = clock - last->presentationTime().seconds();
        }
        signedLag += *lag;
        if (*lag < 0) ++early;
        state.SetIterationTime(std::max(0.0, *lag));
    }
    state.counters["early"] = early;
    state.counters["mean signed lag (ms)"] = signedLag / static_cast<double>(state.iterations()) * 1000.0;
    player->pause();
}
BENCHMARK(BM_PictureLagBehindTheClock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

// The baseline: one refresh interval of the screen.
void BM_OneRefreshInterval(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(platform::DisplayLink::kRefreshInterval.count());
}
BENCHMARK(BM_OneRefreshInterval)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"picture's lag behind the player's clock, in refresh intervals",
                                  "BM_PictureLagBehindTheClock/iterations:120/manual_time",
                                  "BM_OneRefreshInterval/iterations:120/manual_time"}});
}
