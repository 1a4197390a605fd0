// The video controllers without a page: the ad view controller's playback
// state and its end-of-playback report, the public controller's forwarding,
// the relay through nested controllers and what replacing the internal
// controller detaches.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/video/DVAVideoController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

class EndRecorder : public DVAAdViewVideoControllerDelegate, public DVAVideoControllerDelegate {
public:
    void adViewVideoControllerDidEndVideoPlayback(const std::shared_ptr<DVAAdViewVideoController>& controller) override {
        adViewEnds.push_back(controller);
    }
    bool videoControllerDidEndVideoPlayback(const std::shared_ptr<DVAVideoController>& controller) override {
        ends.push_back(controller);
        return true;
    }
    std::vector<std::shared_ptr<DVAAdViewVideoController>> adViewEnds;
    std::vector<std::shared_ptr<DVAVideoController>> ends;
};

// A publisher's own controller: the public controller forwards to it but never sets its delegate.
class ForeignController : public DVAVideoControlling {
public:
    bool hasVideoContent() const override { return true; }
    double aspectRatio() const override { return 1.75; }
    bool startMuted() const override { return muted; }
    void setStartMuted(bool startMuted) override { muted = startMuted; }
    bool muted = false;
};

std::shared_ptr<DVAAdViewVideoController> pageController() { return DVAAdViewVideoController::createWithAdView(nullptr); }

TEST(AdViewVideoControllerTest, OnlyAChangeToEndedTellsTheDelegate) {
    struct Case {
        std::vector<std::uint32_t> states;
        std::size_t ends;
    };
    const Case cases[] = {
        {{4, 4}, 1},       // the same state twice is one end
        {{4, 2, 4}, 2},    // playing again, then ending again
        {{1, 2, 3}, 0},    // other states are only stored
        {{0, 4, 0, 0}, 1}, // back to the first state
    };
    for (const auto& row : cases) {
        auto controller = pageController();
        auto recorder = std::make_shared<EndRecorder>();
        controller->setDelegate(recorder);
        for (std::uint32_t state : row.states) controller->setVideoPlaybackState(state);
        EXPECT_EQ(recorder->adViewEnds.size(), row.ends) << "states ending in " << row.states.back();
        EXPECT_EQ(controller->videoPlaybackState(), row.states.back());
        for (const auto& told : recorder->adViewEnds) EXPECT_EQ(told, controller);
    }
    // Without a delegate the state is still kept.
    auto controller = pageController();
    controller->setVideoPlaybackState(4);
    EXPECT_EQ(controller->videoPlaybackState(), 4u);
}

TEST(AdViewVideoControllerTest, StartMutedIsKeptAtOnceEvenWithoutAnAdView) {
    auto controller = pageController();
    controller->setStartMuted(true);
    EXPECT_TRUE(controller->startMuted());
    controller->play();
    controller->setMute(true);
    // The commands find no ad view on the main queue and are dropped.
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    EXPECT_TRUE(controller->startMuted());
}

TEST(VideoControllerTest, WithoutAnInternalControllerItAnswersNothing) {
    auto controller = DVAVideoController::create();
    EXPECT_FALSE(controller->hasVideoContent());
    EXPECT_EQ(controller->aspectRatio(), 0);
    controller->setStartMuted(true);
    EXPECT_FALSE(controller->startMuted());
}

TEST(VideoControllerTest, ForwardsToTheInternalController) {
    auto inner = pageController();
    inner->setHasVideoContent(true);
    inner->setAspectRatio(16.0 / 9.0);
    auto controller = DVAVideoController::create();
    controller->setInternalVideoController(inner);
    EXPECT_TRUE(controller->hasVideoContent());
    EXPECT_DOUBLE_EQ(controller->aspectRatio(), 16.0 / 9.0);
    controller->setStartMuted(true);
    EXPECT_TRUE(inner->startMuted());
    EXPECT_TRUE(controller->startMuted());

    // Through a banner's controller to its inner banner's, too.
    auto outer = DVAVideoController::create();
    outer->setInternalVideoController(controller);
    EXPECT_TRUE(outer->hasVideoContent());
    EXPECT_DOUBLE_EQ(outer->aspectRatio(), 16.0 / 9.0);

    // A controller of the publisher's own is forwarded to and left alone.
    auto foreign = std::make_shared<ForeignController>();
    controller->setInternalVideoController(foreign);
    EXPECT_DOUBLE_EQ(controller->aspectRatio(), 1.75);
    controller->setStartMuted(true);
    EXPECT_TRUE(foreign->muted);
    EXPECT_EQ(inner->delegate(), nullptr);
}

TEST(VideoControllerTest, EndOfPlaybackReachesEachLevelsDelegateWithThatLevelsController) {
    auto page = pageController();
    auto inner = DVAVideoController::create();
    auto outer = DVAVideoController::create();
    inner->setInternalVideoController(page);
    outer->setInternalVideoController(inner);
    auto publisher = std::make_shared<EndRecorder>();
    outer->setDelegate(publisher);
    EXPECT_EQ(page->delegate(), inner);
    EXPECT_EQ(inner->delegate(), outer);

    page->setVideoPlaybackState(kDVAVideoPlaybackStateEnded);
    // Never within the page's report: each level hops on the main queue.
    EXPECT_TRUE(publisher->ends.empty());
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !publisher->ends.empty(); }, 60));
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    ASSERT_EQ(publisher->ends.size(), 1u);
    EXPECT_EQ(publisher->ends[0], outer);

    // The inner controller's own delegate, when it is the publisher's, hears the inner one.
    auto direct = std::make_shared<EndRecorder>();
    auto single = DVAVideoController::create();
    auto singlePage = pageController();
    single->setInternalVideoController(singlePage);
    single->setDelegate(direct);
    singlePage->setVideoPlaybackState(4);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !direct->ends.empty(); }, 60));
    EXPECT_EQ(direct->ends[0], single);
}

TEST(VideoControllerTest, AReplacedInternalControllerNoLongerReachesThePublisher) {
    auto first = pageController();
    auto second = pageController();
    auto controller = DVAVideoController::create();
    auto publisher = std::make_shared<EndRecorder>();
    controller->setDelegate(publisher);
    controller->setInternalVideoController(first);
    controller->setInternalVideoController(second);
    EXPECT_EQ(first->delegate(), nullptr);

    first->setVideoPlaybackState(4);
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    EXPECT_TRUE(publisher->ends.empty());

    second->setVideoPlaybackState(4);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return publisher->ends.size() == 1; }, 60));

    // Cleared: nothing is attached any more.
    controller->setInternalVideoController(nullptr);
    EXPECT_EQ(second->delegate(), nullptr);
    EXPECT_FALSE(controller->hasVideoContent());
}

} // namespace
