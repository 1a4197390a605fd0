// The app's banner areas against the reference ad servers: a received ad
// shows the banner filling its area and hides the house ad; each failure
// scenario of the server ends in the house ad, with the next request paced
// by the retry pause (1 s doubling up to 30 s, started over by an ad still
// shown at the next reload); calls about another banner change nothing.
#include "app/AdViewController.h"

#include "AppTestSupport.h"
#include "tests/sdk/core/BridgeTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/services/Log.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class AdViewControllerTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        // The app's bundle first: the process's standard defaults take their
        // file's name from the main bundle when first used (the bridge's set-up
        // uses them), and the app's other tests and the launches they start
        // as child processes use the app's file.
        platform::Bundle::setMainBundlePath(KESTRANE_APP_BUNDLE_DIR);
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        platform::Log::setEchoToStandardError(false);
        DVADevice::sharedInstance()->cacheStaticParameters();
        window_->makeKeyAndVisible();
        window_->setRootViewController(parent_);
        AdViewController::setEventObserver([this](const AdViewController& area, AdViewController::Event event,
                                                  const std::string& detail) {
            if (&area == area_.get()) events_.push_back({event, detail});
        });
    }
    void TearDown() override {
        AdViewController::setEventObserver({});
        // The application keeps its windows; what the test put in one goes now.
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        endBannerArea(area_);
        area_.reset();
        BridgeTest::TearDown();
    }

    // A banner area in the window, as the main view controller places one.
    const std::shared_ptr<AdViewController>& makeArea() {
        area_ = AdViewController::create({0, 100, 320, 50});
        area_->setParentController(parent_);
        window_->addSubview(area_->view());
        return area_;
    }
    std::size_t count(AdViewController::Event event) const {
        std::size_t n = 0;
        for (const auto& [e, detail] : events_) n += e == event;
        return n;
    }
    bool showsBanner() const {
        const auto& banner = area_->dovadeAd();
        return area_->bHasZiZadAd() && !banner->isHidden() && banner->frame() == area_->view()->bounds() &&
               area_->ownAd()->isHidden();
    }
    bool showsHouseAd() const {
        const auto& banner = area_->dovadeAd();
        return !area_->bHasZiZadAd() && banner->isHidden() && banner->frame() == platform::Rect(50, 0, 320, 50) &&
               !area_->ownAd()->isHidden();
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr parent_ = std::make_shared<platform::ViewController>();
    std::shared_ptr<AdViewController> area_;
    std::vector<std::pair<AdViewController::Event, std::string>> events_;
};

TEST_F(AdViewControllerTest, ALoadedAreaRequestsForTheAppsUnitAndShowsTheReceivedBanner) {
    makeArea();
    const auto& banner = area_->dovadeAd();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->adUnitID(), "a15c903e7b21d4f");
    EXPECT_EQ(banner->rootViewController(), parent_);
    EXPECT_EQ(banner->delegate(), area_);
    EXPECT_EQ(banner->superview(), area_->view());
    ASSERT_TRUE(area_->ownAd());
    ASSERT_TRUE(area_->ownAd()->image()) << "the house ad image comes from the bundle";
    EXPECT_FALSE(area_->ownAd()->isHidden()) << "the house ad shows until an ad arrives";
    EXPECT_TRUE(showsHouseAd()) << "the banner waits hidden beside the area";
    ASSERT_TRUE(area_->autoslider());
    EXPECT_TRUE(area_->autoslider()->repeats());
    EXPECT_DOUBLE_EQ(area_->autoslider()->timeInterval().count(), 30.0);
    EXPECT_EQ(area_->origRect(), platform::Rect(0, 100, 320, 50));

    ASSERT_TRUE(waitFor([&] { return count(AdViewController::Event::Received) + count(AdViewController::Event::Failed) > 0; }));
    ASSERT_EQ(count(AdViewController::Event::Failed), 0u) << events_[0].second;
    EXPECT_TRUE(showsBanner());
    EXPECT_EQ(banner->slot()->state(), DVASlotState::ValidAd);
    auto fetches = server_->hits(adserver::kAdPath);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_NE(fetches[0].query.find("slotname=a15c903e7b21d4f"), std::string::npos);
    EXPECT_FALSE(area_->retryTimer());
}

TEST_F(AdViewControllerTest, EveryFailureScenarioEndsInTheHouseAdWithARetryOneSecondLater) {
    struct Case {
        const char* name;
        const char* scenario;
    };
    const Case cases[] = {
        {"no fill", R"({"ad": {"fill": false}})"},
        {"a server error", R"({"ad": {"status": 500}})"},
        {"a body that is no text", R"({"ad": {"garbage": true}})"},
        {"a connection that drops", R"({"ad": {"reset": true}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->setScenario(bridgetest::json(c.scenario));
        events_.clear();
        makeArea();
        ASSERT_TRUE(waitFor([&] { return count(AdViewController::Event::Failed) > 0; }));
        EXPECT_EQ(count(AdViewController::Event::Received), 0u);
        EXPECT_TRUE(showsHouseAd());
        ASSERT_TRUE(area_->retryTimer());
        EXPECT_NE(events_.back().second.find("retry in 1 s"), std::string::npos) << events_.back().second;
        EXPECT_DOUBLE_EQ(area_->nextRetryDelay(), 2.0);
        area_->view()->removeFromSuperview();
    }
}

TEST_F(AdViewControllerTest, ASlowAnswerKeepsTheHouseAdWhileTheAppRunsThenShowsTheBanner) {
    server_->setScenario(bridgetest::json(R"({"ad": {"hold": "ad"}})"));
    makeArea();
    // The main loop keeps turning while the answer is held.
    bool turned = false;
    platform::runOnMainAfter(0.3s, [&] { turned = true; });
    ASSERT_TRUE(waitFor([&] { return turned; }));
    EXPECT_FALSE(area_->ownAd()->isHidden());
    EXPECT_EQ(count(AdViewController::Event::Received), 0u);
    server_->release("ad");
    ASSERT_TRUE(waitFor([&] { return count(AdViewController::Event::Received) > 0; }));
    EXPECT_TRUE(showsBanner());
}

// After each failure the next request waits the whole pause, 1 s doubling up
// to 30 s, and not a moment more: the area's 30-second reloads fall between
// and change nothing. An ad that arrives and is stopped soon after (its page
// floods the SDK with messages) waits the longest pause again; an ad still
// shown at the next reload starts the pauses over.
TEST_F(AdViewControllerTest, RetriesArePacedFromOneSecondDoublingToThirtyAndStartOverWithAnAd) {
    platform::testing::ManualClockScope clock;
    // The creative floods the SDK with messages when the test says so, once it is shown.
    const std::string creative =
        R"({"ad": {"type": "html", "body": "<p>Creative</p><script>var misbehave = function () { var n = 0, )"
        R"(c = new MessageChannel(); c.port1.onmessage = function () { location.href = 'zmsg://ad/flood?n=' + n++; )"
        R"(c.port2.postMessage(0); }; c.port2.postMessage(0); };</script>"}})";
    server_->setScenario(bridgetest::json(R"({"ad": {"fill": false}})"));
    makeArea();
    using Event = AdViewController::Event;
    // The loads started (the first, reloads and retries) have each ended.
    const auto settled = [&] {
        return count(Event::Requested) + count(Event::Refreshed) + count(Event::Retried) ==
               count(Event::Failed) + count(Event::Received);
    };
    // The pause the last failure that scheduled a retry waits ("" for none yet).
    const auto announcedPause = [&]() -> std::string {
        for (auto event = events_.rbegin(); event != events_.rend(); ++event) {
            const std::size_t at = event->second.find("retry in ");
            if (event->first == Event::Failed && at != std::string::npos) return event->second.substr(at + 9);
        }
        return "";
    };
    // Waits out `pause` on the clock: no retry until its last quarter second
    // has passed (the timers due by then have fired), then one.
    const auto waitOut = [&](std::chrono::duration<double> pause) {
        const std::size_t retries = count(Event::Retried);
        ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(pause - 0.25s));
        ASSERT_TRUE(waitFor(settled));
        EXPECT_EQ(count(Event::Retried), retries) << "a retry before its pause was over";
        ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(0.25s));
        ASSERT_TRUE(waitFor([&] { return count(Event::Retried) > retries && settled(); }));
        EXPECT_EQ(count(Event::Retried), retries + 1);
    };
    ASSERT_TRUE(waitFor([&] { return count(Event::Failed) > 0; }));
    std::vector<std::string> pauses{announcedPause()};
    for (std::chrono::duration<double> pause : {1s, 2s, 4s, 8s, 16s, 30s}) {
        ASSERT_NO_FATAL_FAILURE(waitOut(pause));
        pauses.push_back(announcedPause());
    }
    const std::vector<std::string> expected = {"1 s", "2 s", "4 s", "8 s", "16 s", "30 s", "30 s"};
    EXPECT_EQ(pauses, expected);
    EXPECT_DOUBLE_EQ(area_->nextRetryDelay(), 30.0);

    // An ad arrives (the reload at 90 s, before the retry due at 91 s): the
    // waiting ends, but the pauses do not start over yet.
    server_->setScenario(bridgetest::json(creative));
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(29.5s));
    ASSERT_TRUE(waitFor([&] { return count(Event::Received) > 0 && settled(); }));
    EXPECT_TRUE(showsBanner());
    EXPECT_FALSE(area_->retryTimer());
    EXPECT_DOUBLE_EQ(area_->nextRetryDelay(), 30.0);
    // Its page is stopped soon after it arrived: the next request waits the longest pause.
    const std::size_t failures = count(Event::Failed);
    bridgetest::evaluateInAdView(area_->dovadeAd()->slot()->adView(), "misbehave(), 1");
    ASSERT_TRUE(waitFor([&] { return count(Event::Failed) > failures; }));
    EXPECT_TRUE(showsHouseAd());
    EXPECT_NE(events_.back().second.find("over its budget of messages"), std::string::npos) << events_.back().second;
    EXPECT_EQ(announcedPause(), "30 s");
    ASSERT_NO_FATAL_FAILURE(waitOut(30s));  // the reload at 120 s changes nothing

    // Another creative arrives with the next reload, and is still shown at
    // the one after: the pauses start over.
    server_->setScenario(bridgetest::json(R"({"ad": {"fill": true}})"));
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(29.75s));
    ASSERT_TRUE(waitFor([&] { return count(Event::Received) > 1 && settled(); }));
    EXPECT_TRUE(showsBanner());
    const std::size_t reloads = count(Event::Refreshed);
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(30s));
    ASSERT_TRUE(waitFor([&] { return count(Event::Refreshed) > reloads; }));
    EXPECT_DOUBLE_EQ(area_->nextRetryDelay(), 1.0);
}

TEST_F(AdViewControllerTest, ReceiveAndFailSwitchTheAreaAndCallsAboutAnotherBannerChangeNothing) {
    // The server holds its answer, so only the calls below move the area.
    server_->setScenario(bridgetest::json(R"({"ad": {"delay_ms": 60000}})"));
    makeArea();
    const auto banner = area_->dovadeAd();
    auto other = DVABannerView::createWithAdSize(kDVAAdSizeBanner);

    area_->adViewDidFailToReceiveAdWithError(banner, platform::Error("com.dovade.ads", 2, {}));
    EXPECT_TRUE(showsHouseAd());
    area_->adViewDidReceiveAd(other);
    EXPECT_TRUE(showsHouseAd()) << "another banner's ad changes nothing";

    area_->view()->setHidden(true);
    area_->adViewDidReceiveAd(banner);
    EXPECT_TRUE(showsBanner());
    EXPECT_FALSE(area_->view()->isHidden());
    EXPECT_EQ(window_->subviews().back(), area_->view()) << "the area comes to the front";
    EXPECT_EQ(area_->view()->subviews().back(), banner);

    area_->adViewDidFailToReceiveAdWithError(other, platform::Error("com.dovade.ads", 1, {}));
    EXPECT_TRUE(showsBanner()) << "another banner's failure changes nothing";
    area_->adViewDidFailToReceiveAdWithError(banner, platform::Error("com.dovade.ads", 1, {}));
    EXPECT_TRUE(showsHouseAd());
    area_->adViewDidReceiveAd(banner);
    EXPECT_TRUE(showsBanner());
    EXPECT_FALSE(area_->retryTimer()) << "a received ad ends the waiting retry";
}

} // namespace
