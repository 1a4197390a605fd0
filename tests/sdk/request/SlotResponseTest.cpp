// Response processing through real ad pages of the reference servers: the
// standard road into the ad view (setAd) to state 6 with one monitored
// impression, response types, custom rendering with and without the
// owner's placement, the size hand-off (multi-size, fluid, sizes that do not
// parse), the content-size report and the end-of-load operations.
#include "SlotTestSupport.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVAImpressionMonitor.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVABannerAdViewDelegate.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVARequestError.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using platform::Dictionary;
using platform::Size;
using platform::Value;

// An owner that also takes part in sizing and custom rendering.
class SizingOwner : public slottest::RecordingOwner {
public:
    // These three answers stay empty optionals until a test fills the matching field, so a freshly
    // made owner states no valid sizes, no size of its own and no bounds.
    std::optional<platform::Array> validAdSizes() override { return validSizes; }
    std::optional<DVAAdSize> adSize() override { return ownSize; }
    std::optional<platform::Rect> bounds() override { return ownBounds; }
    // Recorded apart from the resize itself, so a test can tell that the slot announced the size
    // as well as applied it.
    bool slotWillResizeToAdSize(const DVASlotPtr&, DVAAdSize size) override {
        willResize.push_back(size);
        return true;
    }
    // The ad view's hidden flag has to be sampled inside this call: after a successful load the
    // view is visible again, and a later look could not show that it was hidden during the resize.
    // The expectation on reload fails the running test if the slot asks for a reload along with
    // the new size.
    bool setAdSizeAndReload(DVAAdSize size, bool reload) override {
        resized.push_back(size);
        // Stays false unless the test has stored its slot in slotForResize beforehand.
        adViewHiddenAtResize = slotForResize && slotForResize->adView() && slotForResize->adView()->isHidden();
        EXPECT_FALSE(reload);
        return true;
    }
    bool slotContentSizeDidChange(const DVASlotPtr&, Size size) override {
        contentSizes.push_back(size);
        return true;
    }
    // Plays the publisher for custom rendering. The answer can be true, false or empty, and the
    // error is written only when the test supplied one and the caller passed a place for it. The
    // ad is kept in customAds even when refused, so tests can count the hand-overs and compare the
    // object with the slot's ad.
    std::optional<bool> slotNotifyPublisherToRenderCustomRenderingAdError(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad,
                                                                         platform::Error* error) override {
        customAds.push_back(ad);
        if (customError && error) *error = *customError;
        return renderCustom;
    }

    std::optional<platform::Array> validSizes;
    std::optional<DVAAdSize> ownSize;
    std::optional<platform::Rect> ownBounds;
    std::optional<bool> renderCustom;
    std::optional<platform::Error> customError;
    // A handle to the slot held by the slot's own owner. TearDown lets go of it before the base
    // fixture is torn down.
    DVASlotPtr slotForResize;
    std::vector<DVAAdSize> willResize;
    std::vector<DVAAdSize> resized;
    bool adViewHiddenAtResize = false;
    std::vector<Size> contentSizes;
    std::vector<std::shared_ptr<DVAAd>> customAds;
};

// Fixture whose owner_ and sizing_ are one object under two types: tests read successes and
// failures through owner_ and the sizing and custom rendering records through sizing_.
class SlotResponseTest : public slottest::SlotTest {
protected:
    void SetUp() override {
        // Done before the base SetUp, so that the base fixture finds this owner already in place.
        owner_ = sizing_;
        SlotTest::SetUp();
    }
    void TearDown() override {
        sizing_->slotForResize.reset();
        SlotTest::TearDown();
    }
    // The ad unit's ad answer with extra response headers (a null value removes a header).
    void serveHeaders(const std::string& unit, Dictionary headers, Dictionary ad = {}) {
        // Replaces a "headers" entry the given ad may carry. Each call sets the unit's scenario
        // anew, so a call with empty headers brings back a standard ad after a test has served a
        // special one.
        ad.set("headers", std::move(headers));
        server_->setAdUnitScenario(unit, Value(Dictionary{{"ad", ad}}));
    }
    // The wait also ends on a failure, so a load that fails does not use up the whole timeout; the
    // second comparison then turns that into false. Both counts are running totals of the owner: a
    // test that loads repeatedly must clear them first, or an old success or failure ends the wait
    // at once.
    bool loadAndWaitForSuccess(const DVASlotPtr& slot, int successes = 1) {
        slot->loadRequest(nullptr);
        return waitFor([&] { return owner_->successes >= successes || !owner_->failures.empty(); }) &&
               owner_->successes >= successes;
    }
    static bool hasVariable(const DVACSITimeRecorder::Variables& variables, const std::string& name) {
        return variables.count(name) > 0;
    }

    std::shared_ptr<SizingOwner> sizing_ = std::make_shared<SizingOwner>();
};

// Follows one load to its end: the ad moves from loadingAd to ad, the ad view holds the same
// object, the header's debug text arrives there, and the opener takes over the ad's click
// protection.
TEST_F(SlotResponseTest, AStandardAdLoadsThroughTheAdViewAndMakesOneImpression) {
    serveHeaders("unit/banner", Dictionary{{"x-zoro-debug-dialog", "debug text"}});
    // The this-> is needed: the new variable's name is already in scope in its own initializer and
    // would hide the fixture's method.
    const auto& slot = this->slot();
    ASSERT_TRUE(loadAndWaitForSuccess(slot));
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
    EXPECT_TRUE(owner_->failures.empty());
    ASSERT_TRUE(slot->ad());
    EXPECT_FALSE(slot->loadingAd());
    EXPECT_EQ(slot->adView()->ad(), slot->ad()) << "the page was loaded by setAd";
    EXPECT_EQ(slot->adView()->adDebugDialogString(), "debug text");
    ASSERT_TRUE(slot->adViewDelegate() && slot->adViewDelegate()->opener());
    EXPECT_EQ(slot->adViewDelegate()->opener()->autoClickProtection(), slot->ad()->autoClickProtection());
    EXPECT_FALSE(slot->adView()->isHidden());
    ASSERT_EQ(owner_->adViews.size(), 1u);
    EXPECT_EQ(owner_->adViews[0], slot->adView());
    // Looks at the last two state changes alone, so the states before rendering are left open. The
    // subtraction needs at least two recorded states.
    const std::vector<DVASlotState> tail(states_.end() - 2, states_.end());
    EXPECT_EQ(tail, (std::vector<DVASlotState>{DVASlotState::Rendering, DVASlotState::ValidAd}));

    // The ad-loaded definition makes its impression at once, once: one ping, and the monitor is gone.
    EXPECT_TRUE(slot->viewHasMadeImpression());
    EXPECT_FALSE(slot->impressionMonitor());
    // The slot counts its impression before the ping has reached the server, hence a wait here
    // although the flag above is already set.
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/imp") == 1; }));
    const auto recorder = slot->adLoadActionTimeRecorder();
    // All four timings must have moved to the completed set; a native ad leaves the first two in
    // the ongoing set instead.
    for (const char* name : {"arf_ios", "nwl_ios", "awr_ios", "ttc_ios"})
        EXPECT_TRUE(hasVariable(recorder->completedVariables(), name)) << name;
    // The count lives in the shared application object, not in the slot, so a request that is
    // never given back would still show in later tests.
    EXPECT_TRUE(waitFor([] { return DVAApplication::sharedInstance()->currentAdRequestCount() == 0; }));
    // The wait above returns at the first ping. A duplicate could show up only afterwards, so the
    // main loop runs a little longer before the second count.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount("/imp"), 1u);
}

// With this header a successful load is not enough for an impression: the monitor stays alive
// after the load and ends once the ad view is in a visible window.
TEST_F(SlotResponseTest, AVisibleImpressionWaitsUntilTheAdViewIsOnScreen) {
    serveHeaders("unit/banner", Dictionary{{"x-zoro-use-displayed-impression", "true"}});
    auto application = platform::Application::sharedApplication();
    // The application object is shared by the whole process, so an earlier test may have launched
    // it already.
    if (!application->hasLaunched()) application->launch();
    const auto& slot = this->slot();
    ASSERT_TRUE(loadAndWaitForSuccess(slot));
    ASSERT_TRUE(slot->impressionMonitor()) << "the ad view is in no window yet";
    EXPECT_FALSE(slot->viewHasMadeImpression());
    // That nothing happens cannot be waited for, so the main loop is given a fixed time in which a
    // premature ping would arrive.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount("/imp"), 0u);

    auto window = platform::Window::create(platform::Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    window->addSubview(slot->adView());
    // The monitor samples at the active-view interval (0.4 s): the impression follows.
    ASSERT_TRUE(waitFor([&] { return slot->viewHasMadeImpression(); }));
    EXPECT_FALSE(slot->impressionMonitor());
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/imp") == 1; }));
    // No second impression follows for the same ad.
    platform::testing::spinMain(0.5);
    // The 0.5 s above is longer than the 0.4 s sampling interval, so a monitor that was still
    // running would have sampled again by now.
    EXPECT_EQ(server_->hitCount("/imp"), 1u);
}

// Checks that a pending impression is tied to its ad: starting another load drops the monitor even
// if that load brings no new ad.
TEST_F(SlotResponseTest, AnAwaitedImpressionEndsWithItsAdWhenTheNextLoadStarts) {
    serveHeaders("unit/banner", Dictionary{{"x-zoro-use-displayed-impression", "true"}});
    auto application = platform::Application::sharedApplication();
    if (!application->hasLaunched()) application->launch();
    const auto& slot = this->slot();
    ASSERT_TRUE(loadAndWaitForSuccess(slot));
    ASSERT_TRUE(slot->impressionMonitor());
    // The second load is made to fail so that no new ad starts a monitor of its own. Any ping seen
    // below could then come only from the first ad.
    server_->setAdUnitScenario("unit/banner", bridgetest::json(R"({"ad": {"status": 500}})"));
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_FALSE(slot->impressionMonitor());
    // The released ad comes on screen no more: nothing counts for it.
    auto window = platform::Window::create(platform::Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    window->addSubview(slot->adView());
    // One second covers two sampling intervals of 0.4 s with the ad view in a visible window, the
    // very condition that would have made the impression earlier.
    platform::testing::spinMain(1.0);
    EXPECT_FALSE(slot->viewHasMadeImpression());
    EXPECT_EQ(server_->hitCount("/imp"), 0u);
}

// Calls the monitoring step directly, without a load. A null monitor can mean that none was
// started or that it has already finished, so for the banner the impression flag is checked too.
TEST_F(SlotResponseTest, AnInterstitialStartsNoImpressionMonitor) {
    const auto& slot = this->slot();
    slot->setAdType(DVAAdType::interstitialAdType());
    slot->startImpressionMonitoring();
    EXPECT_FALSE(slot->impressionMonitor());
    slot->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
    slot->startImpressionMonitoring();
    EXPECT_TRUE(slot->viewHasMadeImpression()) << "no ad: the ad-loaded definition";
    EXPECT_FALSE(slot->impressionMonitor());
}

// The counterpart of the standard banner test: the ad is still loaded through the ad view, but
// after success these two timings are found among the ongoing variables instead of the completed
// ones.
TEST_F(SlotResponseTest, ANativeResponseTakesTheStandardRoadAndLeavesTheFetchTimingsRunning) {
    serveHeaders("unit/banner", Dictionary{{"x-zoro-ad-format", "native"}});
    const auto& slot = this->slot();
    ASSERT_TRUE(loadAndWaitForSuccess(slot));
    EXPECT_EQ(slot->ad()->responseType(), DVAAdResponseType::Native);
    EXPECT_EQ(slot->adView()->ad(), slot->ad());
    const auto recorder = slot->adLoadActionTimeRecorder();
    EXPECT_TRUE(hasVariable(recorder->ongoingVariables(), "arf_ios"));
    EXPECT_TRUE(hasVariable(recorder->ongoingVariables(), "nwl_ios"));
}

// Without a placement the custom ad is parked in pendingCustomRenderingAd and the state stays at
// Fetching. Setting the placement hands it to the owner, makes it the slot's ad and ends the
// request.
TEST_F(SlotResponseTest, ACustomRenderingAdWaitsForThePlacementAndIsRendered) {
    serveHeaders("unit/banner", Dictionary{{"x-zoro-custom-rendering-allowed", "true"}});
    const auto& slot = this->slot();
    // Switched on first, so that the false expected below shows a change made by the arriving ad.
    slot->setReloadable(true);
    sizing_->renderCustom = true;
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return slot->pendingCustomRenderingAd() != nullptr; }));
    EXPECT_FALSE(slot->reloadable()) << "a custom-rendered ad never refreshes";
    EXPECT_FALSE(slot->reloadTimer());
    EXPECT_EQ(slot->state(), DVASlotState::Fetching);
    EXPECT_TRUE(sizing_->customAds.empty());

    auto placement = platform::View::create();
    slot->setPlacement(placement);
    // Checked without a wait: the hand-over happens within setPlacement itself.
    ASSERT_EQ(sizing_->customAds.size(), 1u);
    EXPECT_EQ(slot->ad(), sizing_->customAds[0]);
    EXPECT_FALSE(slot->pendingCustomRenderingAd());
    EXPECT_EQ(slot->ad()->responseType(), DVAAdResponseType::CustomRendering);
    EXPECT_TRUE(waitFor([] { return DVAApplication::sharedInstance()->currentAdRequestCount() == 0; }));
    // Leaves time for a failure that might be reported after the rendering.
    platform::testing::spinMain(0.1);
    EXPECT_TRUE(owner_->failures.empty());
}

TEST_F(SlotResponseTest, ACustomRenderingAdThePublisherRefusesEndsTheLoadAsAFailure) {
    // The owner's answer and error go in, the code and domain reported to it are expected back. An
    // empty answer and a plain false both end as kDVAErrorInvalidArgument, while the publisher's
    // own error with code 9 passes through unchanged.
    struct Case {
        const char* name;
        std::optional<bool> answer;
        std::optional<platform::Error> error;
        std::int64_t code;
        std::string domain;
    };
    const std::vector<Case> cases = {
        {"no answer", std::nullopt, std::nullopt, kDVAErrorInvalidArgument, DVARequestErrorDomain},
        {"refused", false, std::nullopt, kDVAErrorInvalidArgument, DVARequestErrorDomain},
        {"refused with an error", false, platform::Error("publisher", 9), 9, "publisher"},
    };
    auto placement = platform::View::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveHeaders("unit/banner", Dictionary{});
        owner_->failures.clear();
        owner_->successes = 0;
        const auto& slot = this->slot();
        // The slot starts without a placement for the standard ad; the shared placement is set
        // just before the custom load, so that ad need not wait and is offered to the owner on
        // arrival.
        slot->setPlacement(nullptr);
        // A standard ad first, on screen when the custom one arrives.
        ASSERT_TRUE(loadAndWaitForSuccess(slot));
        serveHeaders("unit/banner", Dictionary{{"x-zoro-custom-rendering-allowed", "true"}});
        sizing_->renderCustom = c.answer;
        sizing_->customError = c.error;
        slot->setPlacement(placement);
        slot->loadRequest(nullptr);
        ASSERT_TRUE(waitForFailures(1));
        EXPECT_EQ(owner_->failures[0].code, c.code);
        EXPECT_EQ(owner_->failures[0].domain, c.domain);
        // The fixed text belongs to the SDK's own error. The publisher's error keeps its own
        // description, which is not compared.
        if (c.domain == DVARequestErrorDomain) {
            EXPECT_EQ(owner_->failures[0].localizedDescription(), "Custom rendered ad could not be rendered by delegate.");
        }
        // The failure path: state 7, timings ended, statistics given back, the request over.
        EXPECT_EQ(slot->state(), DVASlotState::Failed);
        EXPECT_FALSE(slot->isMakingRequest());
        EXPECT_TRUE(slot->pendingAdStatistics().empty());
        const auto recorder = slot->adLoadActionTimeRecorder();
        // These two timings run until a load ends, so a failed load must close them as well; a
        // leftover entry would reach into the next load's measurements.
        EXPECT_FALSE(hasVariable(recorder->ongoingVariables(), "awr_ios"));
        EXPECT_FALSE(hasVariable(recorder->ongoingVariables(), "ttc_ios"));
        EXPECT_TRUE(waitFor([] { return DVAApplication::sharedInstance()->currentAdRequestCount() == 0; }));
        // The ad that was current when the custom ad arrived is current again (the new load had released it).
        EXPECT_FALSE(slot->ad() && slot->ad()->responseType() == DVAAdResponseType::CustomRendering);
        // The owner outlives each case's slot, so the slot is silenced before it is let go; a late
        // callback would otherwise count in the next case. The next slot() call then supplies a
        // new one.
        slot_->cancelPendingAndFutureActions();
        slot_.reset();
    }
}

// The owner takes 320x50 and 320x100. A header of 320x100 is valid and differs from the current
// size, so it resizes; 320x50 is valid but already in use; 300x250 parses but is not in the list.
// The remaining texts give no usable size, and the load must succeed all the same.
TEST_F(SlotResponseTest, AMultiSizeResponseResizesTheOwnerOnlyForAnotherValidSize) {
    struct Case {
        const char* name;
        std::string sizeHeader;
        bool resized;
    };
    // The last two rows are text that number parsing may accept: "nan" reads as a value that
    // equals nothing, itself included, and 1e40 fits a double but exceeds the range of a float.
    const std::vector<Case> cases = {
        {"the larger valid size", "320x100", true},
        {"the owner's own size", "320x50", false},
        {"a size the owner does not take", "300x250", false},
        {"text that is no size", "large", false},
        {"negative", "-320x-100", false},
        {"not a number", "nanxnan", false},
        {"enormous", "1e40x1e40", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sizing_->resized.clear();
        sizing_->willResize.clear();
        // Needed before each load, since loadAndWaitForSuccess would take the previous case's
        // success for this one.
        owner_->successes = 0;
        owner_->failures.clear();
        sizing_->validSizes = platform::Array{DVAValueFromAdSize(kDVAAdSizeBanner), DVAValueFromAdSize(kDVAAdSizeLargeBanner)};
        serveHeaders("unit/banner", Dictionary{{"x-zoro-ad-size", c.sizeHeader}});
        const auto& slot = this->slot();
        sizing_->slotForResize = slot;
        ASSERT_TRUE(loadAndWaitForSuccess(slot));
        // Holds for the rejected sizes too, so none is left over for a later load.
        EXPECT_EQ(slot->newAdSize(), Size()) << "the response size is handed off once";
        if (c.resized) {
            ASSERT_EQ(sizing_->resized.size(), 1u);
            EXPECT_TRUE(DVAAdSizeEqualToAdSize(sizing_->resized[0], kDVAAdSizeLargeBanner));
            ASSERT_EQ(sizing_->willResize.size(), 1u);
            EXPECT_TRUE(sizing_->adViewHiddenAtResize) << "the ad view is hidden before the owner resizes";
        } else {
            EXPECT_TRUE(sizing_->resized.empty());
            EXPECT_TRUE(sizing_->willResize.empty());
        }
        slot_->cancelPendingAndFutureActions();
        slot_.reset();
    }
}

// Two sizes exist side by side here: the ad keeps its 320x100 as the response size, while the
// owner is asked to become fluid with its own bounds, 300x60, filled in.
TEST_F(SlotResponseTest, AFluidAcceptingOwnerKeepsTheResponseSizeAndGetsFluidBounds) {
    sizing_->validSizes = platform::Array{DVAValueFromAdSize(kDVAAdSizeFluid), DVAValueFromAdSize(kDVAAdSizeBanner)};
    sizing_->ownBounds = platform::Rect(0, 0, 300, 60);
    serveHeaders("unit/banner", Dictionary{{"x-zoro-ad-size", "320x100"}});
    const auto& slot = this->slot();
    ASSERT_TRUE(loadAndWaitForSuccess(slot));
    EXPECT_EQ(slot->adView()->adResponseSize(), Size(320, 100)) << "a non-fluid ad keeps its size in a fluid owner";
    ASSERT_EQ(sizing_->resized.size(), 1u);
    EXPECT_TRUE(DVAAdSizeIsFluid(sizing_->resized[0]));
    EXPECT_EQ(sizing_->resized[0].size.width, 300.0f);
    EXPECT_EQ(sizing_->resized[0].size.height, 60.0f);
    // Without bounds of its own the owner is offered the bare fluid size.
    sizing_->ownBounds.reset();
    // Asks for the size directly, so the changed bounds take effect without another load.
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(slot->adSizeForMultiSizeAd(), kDVAAdSizeFluid));
    sizing_->ownBounds = platform::Rect(0, 0, 300, 60);
    // Content sizes of a non-fluid ad report the kept response height and the owner's width.
    sizing_->contentSizes.clear();
    // The height 777 differs from both the response's 100 and the bounds' 60, so the expected
    // 300x100 shows which source each side came from.
    slot->updateContentSize(Size(320, 777));
    ASSERT_EQ(sizing_->contentSizes.size(), 1u);
    EXPECT_EQ(sizing_->contentSizes[0], Size(300, 100));
}

// The size an ad dictionary gives (the SDK core page's ad or one handed in)
// reaches the owner only as a usable size, as one from the response headers does.
TEST_F(SlotResponseTest, AnAdDictionarysSizeReachesAFluidOwnerOnlyWhenUsable) {
    struct Case {
        const char* name;
        Dictionary sizes;
        Size responseSize;
    };
    // An empty expected size means that the ad loads but its size is dropped. 1e999 is beyond the
    // range of a double, so it can become infinity when parsed; the last row brings such a value
    // in through the separate width and height keys.
    const std::vector<Case> cases = {
        {"a size", {{"ad_size", "320x100"}}, Size(320, 100)},
        {"negative", {{"ad_size", "-320x100"}}, Size()},
        {"not a number", {{"ad_size", "-nanx100"}}, Size()},
        {"beyond any number", {{"ad_size", "1e999x100"}}, Size()},
        {"infinite native size", {{"_native_interstitial_size_width", "1e999"}, {"_native_interstitial_size_height", "100"}}, Size()},
    };
    sizing_->validSizes = platform::Array{DVAValueFromAdSize(kDVAAdSizeFluid), DVAValueFromAdSize(kDVAAdSizeBanner)};
    sizing_->ownBounds = platform::Rect(0, 0, 320, 50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner_->successes = 0;
        owner_->failures.clear();
        // The ad is handed in with the request, so its size comes from these keys and not from
        // response headers. The case's keys are added to a common base that loads by itself.
        Dictionary ad{{"ad_html", "<p>ad</p>"}, {"ad_base_url", server_->baseURL()}};
        for (const auto& [key, value] : c.sizes) ad.set(key, value);
        const auto& slot = this->slot();
        slot->loadRequest(inlineAdRequest(ad));
        // Waits by hand because loadAndWaitForSuccess starts its load with a null request.
        ASSERT_TRUE(waitFor([&] { return owner_->successes == 1 || !owner_->failures.empty(); }));
        ASSERT_EQ(owner_->successes, 1);
        EXPECT_EQ(slot->adView()->adResponseSize(), c.responseSize);
        slot_->cancelPendingAndFutureActions();
        slot_.reset();
    }
}

TEST_F(SlotResponseTest, AFluidAdReportsThePagesHeightAtTheOwnersWidth) {
    sizing_->validSizes = platform::Array{DVAValueFromAdSize(kDVAAdSizeFluid)};
    sizing_->ownBounds = platform::Rect(0, 0, 300, 50);
    // The zero margin and the single block of 240px make the page's content height exactly 240,
    // which differs from the owner's 50.
    const std::string body = "<!DOCTYPE html><html><head><meta name='viewport' content='width=device-width'></head>"
                             "<body style='margin:0'><div style='height:240px;background:#08f'></div></body></html>";
    serveHeaders("unit/banner", Dictionary{{"x-zoro-fluid", "height"}}, Dictionary{{"type", "html"}, {"body", body}});
    const auto& slot = this->slot();
    ASSERT_TRUE(loadAndWaitForSuccess(slot));
    ASSERT_TRUE(slot->ad()->fluid());
    EXPECT_EQ(slot->adView()->adResponseSize(), Size()) << "a fluid ad has no response size";
    // Looks at the latest report, since the page may report other heights before its layout
    // settles. On a timeout the message names the last height seen.
    ASSERT_TRUE(waitFor([&] {
        return !sizing_->contentSizes.empty() && sizing_->contentSizes.back().height == 240;
    })) << (sizing_->contentSizes.empty() ? std::string("no report") : std::to_string(sizing_->contentSizes.back().height));
    EXPECT_EQ(sizing_->contentSizes.back().width, 300);

    // What a page may report: nothing at all, an enormous height, and sizes that are no size.
    struct Case {
        const char* name;
        Size reported;
        bool passedOn;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero and very large heights are passed on as they are, with the width replaced: 320x0
    // becomes 300x0. Negative, infinite and not-a-number heights must produce no report at all,
    // not a corrected one.
    const std::vector<Case> cases = {
        {"zero height", Size(320, 0), true},
        {"enormous height", Size(320, 1e7), true},
        {"negative height", Size(320, -5), false},
        {"not a number", Size(nan, nan), false},
        {"infinite", Size(320, inf), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sizing_->contentSizes.clear();
        slot->updateContentSize(c.reported);
        ASSERT_EQ(sizing_->contentSizes.size(), c.passedOn ? 1u : 0u);
        if (c.passedOn) {
            EXPECT_EQ(sizing_->contentSizes[0], Size(300, c.reported.height));
        }
    }
}

// The ad is not fluid, so the page's height does not count, and no size header gave a height to
// keep. With neither source the reported 320x90 goes nowhere.
TEST_F(SlotResponseTest, AContentSizeOfANonFluidAdWithoutResponseSizeIsIgnored) {
    const auto& slot = this->slot();
    ASSERT_TRUE(loadAndWaitForSuccess(slot));
    sizing_->contentSizes.clear();
    slot->updateContentSize(Size(320, 90));
    EXPECT_TRUE(sizing_->contentSizes.empty());
}

TEST_F(SlotResponseTest, AResponseDelegateMayFailOrTakeOverTheAd) {
    // Separates the two ways to step in: an error written through the pointer fails the load,
    // while the answer false without an error stops the slot from loading the ad itself.
    class ResponseDelegate : public DVASlotAdResponseDelegate {
    public:
        std::optional<bool> slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>&,
                                                             platform::Error* error) override {
            if (fail && error) *error = platform::Error("responder", 3);
            return answer;
        }
        bool fail = false;
        std::optional<bool> answer;
    };
    auto responder = std::make_shared<ResponseDelegate>();
    const auto& slot = this->slot();
    slot->setAdResponseDelegate(responder);
    // The answer is still empty in this round, so the error alone decides the outcome.
    responder->fail = true;
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_EQ(owner_->failures[0].domain, "responder");
    EXPECT_EQ(owner_->failures[0].code, 3);
    EXPECT_EQ(slot->state(), DVASlotState::Failed);

    responder->fail = false;
    responder->answer = false;
    slot->loadRequest(nullptr);
    // The slot is left in Failed by the first round, so reaching ValidAd must come from this
    // second load. It also shows that a slot can load again after a failure.
    ASSERT_TRUE(waitForState(DVASlotState::ValidAd));
    EXPECT_FALSE(slot->adView()->ad()) << "the delegate took the ad over; nothing was loaded";
    EXPECT_TRUE(waitFor([] { return DVAApplication::sharedInstance()->currentAdRequestCount() == 0; }));
}

// Calls the forwarders directly, with no ad loaded, and compares one list, so a missing, doubled
// or misrouted event shows up as well as a wrong order.
TEST_F(SlotResponseTest, TheEventForwardersReachTheEventDelegate) {
    class EventOwner : public DVASlotAdEventDelegate {
    public:
        bool slotWillPresentScreen(const DVASlotPtr&) override { return record("present"); }
        bool slotWillDismissScreen(const DVASlotPtr&) override { return record("will dismiss"); }
        bool slotDidDismissScreen(const DVASlotPtr&) override { return record("did dismiss"); }
        bool slotWillLeaveApplication(const DVASlotPtr&) override { return record("leave"); }
        bool slotDidLoadVideoWithSize(const DVASlotPtr&, Size size) override {
            // The cast keeps decimals out of the text: a width of 640 is recorded as "video 640".
            return record("video " + std::to_string(static_cast<int>(size.width)));
        }
        bool record(std::string event) {
            events.push_back(std::move(event));
            return true;
        }
        std::vector<std::string> events;
    };
    auto events = std::make_shared<EventOwner>();
    const auto& slot = this->slot();
    slot->setAdEventDelegate(events);
    slot->adWillPresentScreen();
    slot->adWillDismissScreen();
    slot->adDidDismissScreen();
    slot->adWillLeaveApplication();
    slot->adDidLoadVideoWithSize(Size(640, 360));
    EXPECT_EQ(events->events, (std::vector<std::string>{"present", "will dismiss", "did dismiss", "leave", "video 640"}));
}

} // namespace

// A custom-rendered ad waiting for its placement belongs to its load: a load
// that replaces it (or the end of the slot) drops it, so a placement set later
// renders nothing over the load that runs then.
TEST_F(SlotResponseTest, AWaitingCustomRenderingAdEndsWithTheLoadThatReplacesIt) {
    serveHeaders("unit/banner", Dictionary{{"x-zoro-custom-rendering-allowed", "true"}});
    const auto& slot = this->slot();
    sizing_->renderCustom = true;
    // Set because the second load starts while the first is still unfinished, in the Fetching
    // state.
    sizing_->preempt = true;
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return slot->pendingCustomRenderingAd() != nullptr; }));
    serveHeaders("unit/banner", Dictionary{});
    slot->loadRequest(nullptr);
    // Checked right after the call: the waiting ad is dropped as the new load starts, not when its
    // response arrives.
    EXPECT_FALSE(slot->pendingCustomRenderingAd());
    ASSERT_TRUE(waitForState(DVASlotState::Rendering));
    // Remembers the second load's ad while it is rendering, the moment at which a leftover custom
    // ad would do harm. After the placement is set, the same ad must still be loading and must
    // later become the slot's current ad.
    const auto loading = slot->loadingAd();
    ASSERT_TRUE(loading);

    slot->setPlacement(platform::View::create());
    // The owner would have agreed to render, since renderCustom is true, so an empty list means
    // that it was never asked.
    EXPECT_TRUE(sizing_->customAds.empty()) << "the replaced custom ad was handed to the publisher";
    EXPECT_EQ(slot->loadingAd(), loading);
    EXPECT_EQ(slot->state(), DVASlotState::Rendering);
    ASSERT_TRUE(waitFor([&] { return owner_->successes >= 1 || !owner_->failures.empty(); }));
    EXPECT_EQ(owner_->successes, 1);
    EXPECT_TRUE(owner_->failures.empty());
    EXPECT_EQ(slot->ad(), loading);
}
