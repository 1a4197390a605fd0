// The flat video view's picture: for each frame of a playing clip, the time
// from its decoding (when the player item hands it out) to the refresh of
// the screen at which the view's player layer shows it, against one refresh
// interval of the display link; the ratio is printed after the report (below
// 1: a frame is on screen within the refresh that follows its decoding).
#include "platform/dispatch/Clock.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/PlayerItemVideoOutput.h"
#include "platform/media/PlayerLayer.h"
#include "platform/testing/MediaClips.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/DisplayLink.h"
#include "sdk/video/DVAVideoPlayerView.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Instant = std::chrono::steady_clock::time_point;

std::int64_t key(const platform::MediaTime& time) { return std::llround(time.seconds() * 1e6); }

// Notes when each frame of an item is decoded, through an output of its own
// that a thread polls.
class DecodeWatch {
public:
    explicit DecodeWatch(const platform::PlayerItemPtr& item)
        : output_(platform::PlayerItemVideoOutput::create(platform::PixelBuffer::Format::RGBA)), item_(item) {
        item->addOutput(output_);
        thread_ = std::thread([this] {
            const auto any = platform::MediaTime::make(1000000, 1);
            while (!stop_) {
                if (auto frame = output_->copyPixelBufferForItemTime(any)) {
                    std::lock_guard lock(mutex_);
                    decoded_[key(frame->presentationTime())] = std::chrono::steady_clock::now();
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
        });
    }
    ~DecodeWatch() {
        stop_ = true;
        thread_.join();
        item_->removeOutput(output_);
    }
    std::optional<Instant> decodedAt(const platform::MediaTime& time) {
        std::lock_guard lock(mutex_);
        auto found = decoded_.find(key(time));
        if (found == decoded_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::shared_ptr<platform::PlayerItemVideoOutput> output_;
    platform::PlayerItemPtr item_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::int64_t, Instant> decoded_;
};

void BM_DecodedFrameToShownPicture(benchmark::State& state) {
    const std::string clip = platform::testing::makeClip(
        {.frames = 60, .framesPerSecond = 30, .width = 320, .height = 180, .audio = false, .horizontalSpeed = 4});
    if (clip.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    auto player = platform::Player::create();
    auto item = platform::PlayerItem::create(platform::URL::fileURL(clip));
    DecodeWatch watch(item);
    player->replaceCurrentItemWithPlayerItem(item);
    auto view = DVAVideoPlayerView::createWithFrame({0, 0, 320, 180});
    view->setUpWithPlayer(player);
    auto layer = view->playerLayer();
    platform::testing::runMainUntil([&] { return item->status() != platform::PlayerItemStatus::Unknown; }, 30);
    if (item->status() != platform::PlayerItemStatus::ReadyToPlay) {
        state.SkipWithError("the clip did not open");
        return;
    }
    player->play();
    platform::PixelBufferPtr last = layer->displayedFrame();
    for (auto _ : state) {
        std::optional<double> latency;
        while (!latency) {
            // The clip starts over at its end.
            if (player->rate() == 0) {
                player->seekToTime(platform::MediaTime::make(0, 1));
                player->play();
            }
            const bool shown = platform::testing::runMainUntil([&] { return layer->displayedFrame() != last; }, 10);
            const Instant now = std::chrono::steady_clock::now();
            if (!shown) continue;
            last = layer->displayedFrame();
            if (auto decoded = watch.decodedAt(last->presentationTime()))
                latency = std::chrono::duration<double>(now - *decoded).count();
        }
        state.SetIterationTime(*latency);
    }
    player->pause();
}
BENCHMARK(BM_DecodedFrameToShownPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

// The baseline: one refresh interval of the screen.
void BM_OneRefreshInterval(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(platform::DisplayLink::kRefreshInterval.count());
}
BENCHMARK(BM_OneRefreshInterval)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"decoded frame to shown picture, in refresh intervals",
                                  "BM_DecodedFrameToShownPicture/iterations:120/manual_time",
                                  "BM_OneRefreshInterval/iterations:120/manual_time"}});
}
