// The banner ad view delegate drives its slot: a finished page load makes the
// slot's valid ad (state 6) and tells the load delegate; a page-load delay
// holds that report until it ends; a cancel or a failed load fails the load;
// and nothing of one ad's load state carries over to the next.
#include "sdk/render/DVABannerAdViewDelegate.h"

#include "AdPageTestSupport.h"
#include "adserver/lib/NativeAds.h"
#include "platform/net/URLError.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/values/DVARequestError.h"

#include <gtest/gtest.h>

using adpagetest::AdPageTest;

namespace {

struct SlotLoadRecorder : DVASlotAdLoadDelegate {
    int finished = 0;
    std::vector<platform::Error> failures;
    bool slotFinishedLoadingAdContent(const DVASlotPtr&) override {
        ++finished;
        return true;
    }
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
};

class BannerAdViewDelegateTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        slot_ = DVASlot::create({0, 0, 320, 50});
        slot_->setAdLoadDelegate(loads_);
        delegate_ = std::static_pointer_cast<DVABannerAdViewDelegate>(slot_->adViewDelegate());
    }
    // A new ad starts rendering in the slot's ad view (as response processing starts it).
    void startAd() {
        slot_->setLoadingAd(DVAAd::create());
        slot_->willStartAdRendering();
        delegate_->adViewWillLoadContent(slot_->adView());
    }
    void finishLoad() { delegate_->adViewDidFinishLoad(slot_->adView()); }
    void delay(std::int64_t from, std::int64_t to) {
        delegate_->loadHandlerDidChangeDelayFromTo(delegate_->delayPageLoadHandler(), from, to);
    }

    DVASlotPtr slot_;
    std::shared_ptr<DVABannerAdViewDelegate> delegate_;
    std::shared_ptr<SlotLoadRecorder> loads_ = std::make_shared<SlotLoadRecorder>();
};

TEST_F(BannerAdViewDelegateTest, AFinishedPageMakesTheSlotsValidAd) {
    auto adView = slot_->adView();
    adView->configureAsBannerAdView();
    EXPECT_TRUE(adView->isHidden());
    auto ad = DVAAd::create();
    slot_->setLoadingAd(ad);
    slot_->willStartAdRendering();
    ASSERT_TRUE(loadHTML(adView, adpagetest::page("<p>ad</p>"), baseURL()));
    ASSERT_TRUE(waitFor([&] { return loads_->finished == 1; }));
    EXPECT_EQ(slot_->state(), DVASlotState::ValidAd);
    EXPECT_EQ(slot_->ad(), ad);
    EXPECT_FALSE(adView->isHidden());
    EXPECT_GT(slot_->CSI()->timestampForLabel("native:view_load"), 0);
    // A later failure of the page leaves the valid ad alone.
    delegate_->adViewDidFailLoadWithError(adView, platform::Error(platform::kURLErrorDomain, platform::URLErrorTimedOut, {}));
    platform::testing::spinMain(0.05);
    EXPECT_EQ(slot_->state(), DVASlotState::ValidAd);
    EXPECT_TRUE(loads_->failures.empty());
}

TEST_F(BannerAdViewDelegateTest, AFailedPageIsTheSlotsNetworkError) {
    startAd();
    delegate_->adViewDidFailLoadWithError(slot_->adView(), platform::Error(platform::kURLErrorDomain, platform::URLErrorTimedOut, {}));
    ASSERT_TRUE(waitFor([&] { return loads_->failures.size() == 1; }));
    EXPECT_EQ(slot_->state(), DVASlotState::Failed);
    EXPECT_EQ(loads_->failures[0].domain, std::string(DVARequestErrorDomain));
    EXPECT_EQ(loads_->failures[0].code, kDVAErrorNetworkError);
}

// Only 0 → at least 1 holds the report and at least 1 → 0 releases it.
TEST_F(BannerAdViewDelegateTest, DelaysHoldTheReportUntilTheyEnd) {
    const struct {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> beforeFinish, afterFinish;
        int reportsAtFinish, reportsAtEnd;
    } rows[] = {
        {"no delay", {}, {}, 1, 1},
        {"delay ended after the load", {{0, 1}}, {{1, 0}}, 0, 1},
        {"nested delay", {{0, 1}, {1, 2}, {2, 1}}, {{1, 0}}, 0, 1},
        {"delay ended before the load", {{0, 1}, {1, 0}}, {}, 1, 1},
        {"delay still on", {{0, 1}}, {{1, 2}}, 0, 0},
    };
    int reported = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        startAd();
        for (auto [from, to] : row.beforeFinish) delay(from, to);
        finishLoad();
        EXPECT_EQ(loads_->finished - reported, row.reportsAtFinish);
        for (auto [from, to] : row.afterFinish) delay(from, to);
        EXPECT_EQ(loads_->finished - reported, row.reportsAtEnd);
        reported = loads_->finished;
    }
}

// A cancelled delay fails this ad, and the next ad of the slot is reported
// as usual; a finished load of one ad never reports the next one early.
TEST_F(BannerAdViewDelegateTest, LoadStateStartsAgainWithEachAd) {
    startAd();
    delay(0, 1);
    finishLoad();
    delegate_->loadHandlerDidCancel(delegate_->delayPageLoadHandler());
    ASSERT_TRUE(waitFor([&] { return loads_->failures.size() == 1; }));
    EXPECT_EQ(loads_->finished, 0);
    EXPECT_FALSE(delegate_->isLoadDelayed());

    startAd();
    EXPECT_FALSE(delegate_->isLoadFinished());
    EXPECT_EQ(delegate_->delayPageLoadHandler()->delegate(), delegate_);
    finishLoad();
    EXPECT_EQ(loads_->finished, 1);

    // The next ad's delay ends before its page has loaded: no report yet.
    startAd();
    delay(0, 1);
    delay(1, 0);
    EXPECT_EQ(loads_->finished, 1);
    finishLoad();
    EXPECT_EQ(loads_->finished, 2);
}

// A delay the page never ends is ended for it at the limit, as its own cancel
// would be: the load fails instead of holding the slot for good. A
// delay that ended, or an ad that was replaced, is left alone.
TEST_F(BannerAdViewDelegateTest, ADelayStillOnAtTheLimitFailsTheLoad) {
    platform::testing::ManualClockScope clock;
    const platform::Seconds almost = kDVAPageLoadDelayLimit - platform::Seconds(1);

    startAd();
    delay(0, 1);
    finishLoad();
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(almost));
    EXPECT_TRUE(loads_->failures.empty()) << "still within the limit";
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(platform::Seconds(2)));
    ASSERT_TRUE(waitFor([&] { return loads_->failures.size() == 1; }));
    EXPECT_EQ(loads_->failures[0].code, kDVAErrorNetworkError);
    EXPECT_EQ(slot_->state(), DVASlotState::Failed);
    EXPECT_EQ(loads_->finished, 0);
    EXPECT_FALSE(delegate_->isLoadDelayed());

    // A delay that ended in time, and one whose ad was replaced: nothing at the limit.
    startAd();
    delay(0, 1);
    finishLoad();
    delay(1, 0);
    EXPECT_EQ(loads_->finished, 1);
    startAd();
    delay(0, 1);
    startAd();
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(kDVAPageLoadDelayLimit + platform::Seconds(1)));
    platform::testing::spinMain(0.05);
    EXPECT_EQ(loads_->failures.size(), 1u);
    EXPECT_EQ(slot_->state(), DVASlotState::Rendering);
}

// The page itself asks for the delay and ends it; the slot hears once, at
// the end. (The server holds the page's image until the delay has arrived,
// so the load ends after it.)
TEST_F(BannerAdViewDelegateTest, APageDelaysItsOwnLoadReport) {
    auto adView = slot_->adView();
    slot_->setLoadingAd(DVAAd::create());
    slot_->willStartAdRendering();
    const std::string image = server_->baseURL() + adserver::kNativeImagePath + "?hold=image";
    adView->loadHTMLStringBaseURL(adpagetest::page("<img src='" + image + "'>",
                                                   "<script>setTimeout(function() { send('delayPageLoaded', {start: 1}); }, 0);</script>"),
                                  platform::URL::create(baseURL()));
    ASSERT_TRUE(waitFor([&] { return delegate_->isLoadDelayed(); }));
    EXPECT_FALSE(delegate_->isLoadFinished());
    server_->release("image");
    ASSERT_TRUE(waitFor([&] { return delegate_->isLoadFinished(); }));
    EXPECT_TRUE(delegate_->isLoadDelayed());
    EXPECT_EQ(loads_->finished, 0);
    EXPECT_EQ(slot_->state(), DVASlotState::Rendering);
    evaluate(adView, "send('delayPageLoaded', {stop: 1})");
    ASSERT_TRUE(waitFor([&] { return loads_->finished == 1; }));
    platform::testing::spinMain(0.05);
    EXPECT_EQ(loads_->finished, 1);
    EXPECT_EQ(slot_->state(), DVASlotState::ValidAd);
}

} // namespace
