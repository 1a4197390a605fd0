// Content fingerprints and collection. The fingerprint of a 100 KB text
// (paragraphs of words, some accented) against one plain MurmurHash3 of the
// same bytes; one collection pass over a 200-view screen (walk, main-queue
// turns, hashing queue, content queue) against the same texts read by a
// plain recursive walk and fingerprinted on the spot. The ratios are printed
// after the report.
#include "platform/dispatch/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAContent.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/foundation/DVAHashes.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

using namespace std::chrono_literals;

namespace {

const char* const kWords[] = {"magnifier", "torch", "mirror", "zoom", "light", "camera", "brightness", "settings",
                              "écran", "lumière", "noch", "größer", "reading", "small", "print", "menu"};

// About `bytes` of text: lines of 12 words.
std::string pageText(std::size_t bytes, unsigned seed = 1) {
    std::string text;
    // The size is tested before each word goes in, so the text ends at or just past `bytes`, which
    // counts UTF-8 bytes and not letters. The same seed gives the same text; neighbouring seeds
    // give the same run of words shifted by one.
    for (unsigned index = seed; text.size() < bytes; ++index) {
        // The product wraps at 32 bits and is then shifted and reduced to one of the 16 words:
        // index 1 gives 2654435761 >> 7 = 20737779, and % 16 = 3, "zoom".
        text += kWords[(index * 2654435761u >> 7) % std::size(kWords)];
        text += index % 12 == 0 ? "\n" : " ";
    }
    return text;
}

const std::string& text100KB() {
    // Built on the first call, which both benchmarks make before their timed loops, so neither
    // times the building and both read the same bytes.
    static const std::string text = pageText(100 * 1024);
    return text;
}

void BM_PlainHash100KB(benchmark::State& state) {
    const std::string& text = text100KB();
    for (auto _ : state)
        benchmark::DoNotOptimize(DVAMurmurHash3(text.data(), static_cast<std::uint32_t>(text.size()), 0));
}
BENCHMARK(BM_PlainHash100KB);

void BM_Fingerprint100KB(benchmark::State& state) {
    const std::string& text = text100KB();
    for (auto _ : state) {
        // A new content for each iteration keeps earlier text out of the fingerprint; its creation
        // is part of the measured time.
        auto content = DVAContent::createWithSequenceNumberSettings(1, {});
        content->updateContentWithText(text);
        benchmark::DoNotOptimize(content->fingerprint());
    }
}
BENCHMARK(BM_Fingerprint100KB);

// A screen of 200 views: 20 containers of 9 views, one text view in three.
struct Screen {
    Screen() {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        unsigned seed = 1;
        for (int group = 0; group < 20; ++group) {
            auto container = platform::View::create({0, 0, 320, 40});
            root->view()->addSubview(container);
            for (int index = 0; index < 9; ++index) {
                // Indexes 0, 3 and 6 become text views: 3 in each container, 60 on the screen.
                // With the 20 containers and 120 plain views that makes 200, not counting the root
                // view.
                if (index % 3 == 0) {
                    auto textView = platform::TextView::create({0, 0, 320, 20});
                    textView->setText(pageText(200, seed++));
                    container->addSubview(textView);
                } else {
                    container->addSubview(platform::View::create({0, 0, 10, 10}));
                }
            }
        }
    }
    std::shared_ptr<platform::Window> window = platform::Window::create();
    platform::ViewControllerPtr root = platform::ViewController::create();
};

// Depth first, a view's own text before its subviews' texts, all into the one content.
void readDirectly(const platform::ViewPtr& view, DVAContent& content) {
    if (auto textView = std::dynamic_pointer_cast<platform::TextView>(view)) content.updateContentWithText(textView->text());
    for (const auto& subview : view->subviews()) readDirectly(subview, content);
}

void BM_DirectWalk200Views(benchmark::State& state) {
    Screen screen;
    for (auto _ : state) {
        auto content = DVAContent::createWithSequenceNumberSettings(1, {});
        readDirectly(screen.root->view(), *content);
        benchmark::DoNotOptimize(content->fingerprint());
    }
}
BENCHMARK(BM_DirectWalk200Views)->UseRealTime();

void BM_CollectionPass200Views(benchmark::State& state) {
    platform::testing::ManualClockScope clock;
    Screen screen;
    std::atomic<int> walks{0};
    DVAContentHashing::setContentWalkObserverForTesting([&](const DVAContentPtr&, bool) { ++walks; });
    auto hashing = DVAContentHashing::sharedInstance();
    hashing->startContentHashing();
    for (auto _ : state) {
        // Read before the clock moves, so that a walk finishing during the advance still counts as
        // this iteration's.
        const int before = walks.load();
        clock.advance(10.0s);
        if (!platform::RunLoop::main().runUntil([&] { return walks.load() > before; }, 60.0)) {
            state.SkipWithError("a walk did not finish");
            // Leaves only the loop: the hashing must still be stopped and the observer removed
            // below.
            break;
        }
    }
    hashing->stopContentHashing();
    // The observer holds a reference to the local `walks`, so it must be gone before this function
    // returns.
    DVAContentHashing::setContentWalkObserverForTesting({});
}
// Wall time, because the main thread's CPU time would miss work done on other threads. It also
// adds the "/real_time" suffix that main uses to find the result.
BENCHMARK(BM_CollectionPass200Views)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {
        {"fingerprint / plain hash, 100 KB", "BM_Fingerprint100KB", "BM_PlainHash100KB"},
        {"collection pass / direct walk, 200 views", "BM_CollectionPass200Views/real_time",
         "BM_DirectWalk200Views/real_time"},
    });
}
