// The handlers that pass page events on: the rewarded-video start and reward
// grant to the ad view's reward delegate, video metadata to the ad view's
// video controller, native video clicks as a notification, zcache prefetches
// to the SDK core page (which then caches the resource) and analytics events
// to the analytics bridge, "_ai" and "_ac" also counting as the ad view's
// impression and click. Each reached through the ad view delegate's list, as
// the page sends it, and offered directly for the cases.
#include "AdPageTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAAnalyticsZMSGHandler.h"
#include "sdk/render/DVABannerAdViewDelegate.h"
#include "sdk/render/DVANativeAdVideoClickZMSGHandler.h"
#include "sdk/render/DVARewardBasedVideoAdZMSGHandler.h"
#include "sdk/render/DVAVideoMetadataZMSGHandler.h"
#include "sdk/render/DVAZCacheZMSGHandler.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/values/DVAAdReward.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "tests/sdk/telemetry/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using adpagetest::AdPageTest;
using adpagetest::offer;

namespace {

// Both callbacks keep the handler that called them, so a test can tell the instance in the
// delegate's list from one it created itself. Answering true reports the event as taken.
struct RewardRecorder : DVARewardBasedVideoAdZMSGHandlerDelegate {
    bool rewardBasedVideoAdZMSGHandlerDidReceiveStartVideoNotification(
        const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>& handler) override {
        ++starts;
        lastHandler = handler;
        return true;
    }
    bool rewardBasedVideoAdZMSGHandlerDidReceiveRewardNotificationWithRewardItem(
        const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>& handler, const std::shared_ptr<DVAAdReward>& reward) override {
        rewards.push_back(reward);
        lastHandler = handler;
        return true;
    }
    int starts = 0;
    std::vector<std::shared_ptr<DVAAdReward>> rewards;
    std::shared_ptr<DVARewardBasedVideoAdZMSGHandler> lastHandler;
};

// Counts what the analytics handler tells an ad view's delegate.
class CountingAdViewDelegate : public adpagetest::RecordingAdViewDelegate {
public:
    // Hides the base class's create(), which would build an object without the two counters. The
    // handlers have to be added here, because page messages are looked up in the delegate's list.
    static std::shared_ptr<CountingAdViewDelegate> create() {
        auto delegate = std::make_shared<CountingAdViewDelegate>();
        delegate->addBaseZMSGHandlers();
        return delegate;
    }
    // The comma operator counts first and then answers true, so the increment's value is dropped.
    bool adViewDidRecordImpression(const std::shared_ptr<DVAAdView>&) override { return ++impressions, true; }
    bool adViewDidRecordClick(const std::shared_ptr<DVAAdView>&) override { return ++clicks, true; }
    int impressions = 0;
    int clicks = 0;
};

class PageEventZMSGHandlersTest : public AdPageTest {
protected:
    // Leaves a page loaded in an ad view whose delegate is the counting one. Derived fixtures
    // build on this and repeat the same early return.
    void SetUp() override {
        AdPageTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the lines below would run with no server or environment behind them.
        if (IsSkipped() || HasFatalFailure()) return;
        delegate_ = CountingAdViewDelegate::create();
        adView_ = DVAAdView::create({0, 0, 320, 50});
        // Set before the page loads, so the handler list is in place by the time the page can send
        // anything.
        adView_->setDelegate(delegate_);
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>video ad</p>"), baseURL()));
    }
    // Finds the first handler of type H by dynamic cast and answers null if the list has none. The
    // result is the very instance that page messages reach, which makes pointer comparisons
    // meaningful.
    template <typename H> std::shared_ptr<H> handlerInList() const {
        for (const auto& handler : delegate_->ZMSGHandlers())
            if (auto found = std::dynamic_pointer_cast<H>(handler)) return found;
        return nullptr;
    }
    // Sends the message from the page, as an ad does.
    void send(const std::string& name, const platform::Dictionary& parameters) {
        // The parameters are written as JSON, which the script reads as an object literal; a
        // dictionary that cannot be written is sent as {}. The name goes between single quotes
        // unescaped, so it must not contain a quote itself.
        evaluate(adView_, "send('" + name + "', " + platform::jsonWrite(platform::Value(parameters)).value_or("{}") + ")");
    }

    std::shared_ptr<CountingAdViewDelegate> delegate_;
    std::shared_ptr<DVAAdView> adView_;
};

TEST_F(PageEventZMSGHandlersTest, RewardMessagesReachTheRewardDelegate) {
    auto recorder = std::make_shared<RewardRecorder>();
    // The delegate belongs to the ad view and not to a handler. That is why the separately created
    // handler further down reaches the same recorder when it is offered this ad view.
    adView_->setRewardBasedVideoAdZMSGHandlerDelegate(recorder);
    // From the page, through the delegate's list.
    send("reward", {{"action", "video_start"}});
    send("reward", {{"action", "grant"}, {"type", "coins"}, {"amount", "2.50"}});
    // Page messages arrive asynchronously, so both are awaited together. The size check also
    // guards the rewards[0] reads that follow.
    ASSERT_TRUE(waitFor([&] { return recorder->starts == 1 && recorder->rewards.size() == 1; }));
    EXPECT_EQ(recorder->lastHandler, handlerInList<DVARewardBasedVideoAdZMSGHandler>());
    EXPECT_EQ(recorder->rewards[0]->type(), "coins");
    // The amount is parsed as a number and not kept as text: "2.50" comes back as "2.5".
    EXPECT_EQ(recorder->rewards[0]->amount().stringValue(), "2.5");

    struct Row {
        platform::Dictionary parameters;
        int starts;
        // A grant without "type" must give no value at all, which is different from an empty
        // string.
        std::optional<std::string> type;  // of a granted reward
        const char* amount;               // of a granted reward; nullptr: none granted
    };
    // The action is matched exactly, so "GRANT" grants nothing, while the amount's sign is not
    // checked: "-3" arrives as -3.
    const Row rows[] = {
        {{{"action", "video_start"}, {"type", "ignored"}}, 1, std::nullopt, nullptr},
        // A grant without an amount, or with one that is no number, is still a reward.
        {{{"action", "grant"}, {"type", "gems"}}, 0, "gems", "NaN"},
        {{{"action", "grant"}, {"type", "gems"}, {"amount", "lots"}}, 0, "gems", "NaN"},
        {{{"action", "grant"}, {"amount", "-3"}}, 0, std::nullopt, "-3"},
        {{{"action", "GRANT"}, {"amount", "1"}}, 0, std::nullopt, nullptr},
        {{{"action", "close"}}, 0, std::nullopt, nullptr},
        {{{"amount", "1"}}, 0, std::nullopt, nullptr},
    };
    auto handler = DVARewardBasedVideoAdZMSGHandler::create();
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::Value(row.parameters).description());
        // One recorder serves all rows, so it is emptied first and each row's expectations count
        // that row's message alone.
        recorder->starts = 0;
        recorder->rewards.clear();
        // True is expected even where nothing is started or granted: an unknown or absent action
        // still counts as handled.
        EXPECT_TRUE(offer(handler, "reward", row.parameters, adView_));
        EXPECT_EQ(recorder->starts, row.starts);
        ASSERT_EQ(recorder->rewards.size(), row.amount ? 1u : 0u);
        // Rows without a grant stop here, since there is no rewards[0] to look at.
        if (!row.amount) continue;
        EXPECT_EQ(recorder->rewards[0]->type(), row.type);
        EXPECT_EQ(recorder->rewards[0]->amount().stringValue(), row.amount);
        EXPECT_EQ(recorder->lastHandler, handler);
    }
    // Without a delegate (or without an ad view) the message is taken and nothing happens.
    recorder.reset();
    EXPECT_TRUE(offer(handler, "reward", {{"action", "grant"}, {"amount", "1"}}, adView_));
    EXPECT_TRUE(offer(handler, "reward", {{"action", "video_start"}}, nullptr));
}

TEST_F(PageEventZMSGHandlersTest, VideoMetadataReachesTheVideoController) {
    // Held in a local pointer so that it can still be examined after the ad view has let go of it
    // at the end of the test.
    auto controller = adView_->videoController();
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->hasVideoContent());
    // The values are sent as text and converted by the handler: "2" becomes the state 2 and "true"
    // a muted flag.
    send("videoMeta", {{"duration", "12.5"}, {"currentTime", "3.25"}, {"playbackState", "2"}, {"muted", "true"},
                       {"aspectRatio", "1.5"}});
    ASSERT_TRUE(waitFor([&] { return controller->hasVideoContent(); }));
    EXPECT_DOUBLE_EQ(controller->videoDuration(), 12.5);
    EXPECT_FLOAT_EQ(controller->currentPlaybackTime(), 3.25f);
    EXPECT_EQ(controller->videoPlaybackState(), 2u);
    EXPECT_TRUE(controller->videoMuted());
    EXPECT_DOUBLE_EQ(controller->aspectRatio(), 1.5);

    auto handler = DVAVideoMetadataZMSGHandler::create();
    // Only what is sent changes; text that is no number reads as 0, and
    // numbers beyond a float's or double's range are left out.
    EXPECT_TRUE(offer(handler, "videoMeta", {{"muted", "0"}}, adView_));
    EXPECT_FALSE(controller->videoMuted());
    EXPECT_DOUBLE_EQ(controller->videoDuration(), 12.5);
    // 1e39 fits a double but exceeds a float's maximum of about 3.4e38, so the duration stays
    // 12.5. 1e999 exceeds even a double, so the ratio stays 1.5. "abc" is not left out: it reads
    // as 0 and replaces the earlier 3.25.
    EXPECT_TRUE(offer(handler, "videoMeta", {{"duration", "1e39"}, {"currentTime", "abc"}, {"aspectRatio", "1e999"}}, adView_));
    EXPECT_DOUBLE_EQ(controller->videoDuration(), 12.5);
    EXPECT_FLOAT_EQ(controller->currentPlaybackTime(), 0.0f);
    EXPECT_DOUBLE_EQ(controller->aspectRatio(), 1.5);
    // An array is neither text nor a number, so the state keeps its 2 and does not fall to 0.
    EXPECT_TRUE(offer(handler, "videoMeta", {{"playbackState", platform::Value(platform::Array{})}}, adView_));
    EXPECT_EQ(controller->videoPlaybackState(), 2u);

    // New content has no video until the page says so again.
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>next</p>"), baseURL()));
    // The load resets the content flag on the same controller object but not its figures: the
    // duration is still 12.5 in the last checks.
    EXPECT_FALSE(controller->hasVideoContent());
    // An ad view without a video controller ignores the message, content flag included.
    adView_->setVideoController(nullptr);
    // A duration of 9 is used because it would show up against the stored 12.5 if the detached
    // controller were still reached.
    EXPECT_TRUE(offer(handler, "videoMeta", {{"duration", "9"}}, adView_));
    EXPECT_FALSE(controller->hasVideoContent());
    EXPECT_DOUBLE_EQ(controller->videoDuration(), 12.5);
    EXPECT_TRUE(offer(handler, "videoMeta", {{"duration", "9"}}, nullptr));
}

TEST_F(PageEventZMSGHandlersTest, ANativeVideoClickIsPostedWithTheWholeMessage) {
    std::vector<platform::Notification> posted;
    auto center = platform::NotificationCenter::defaultCenter();
    // Observes this ad view's posts alone, so a click posted for another object would not be
    // collected.
    auto token = center->addObserverForName(kDVANativeAdVideoClickNotification, adView_.get(), nullptr,
                                            [&](const platform::Notification& n) { posted.push_back(n); });
    send("videoClicked", {{"x", "10"}, {"y", "20"}, {"extra", "kept"}});
    ASSERT_TRUE(waitFor([&] { return posted.size() == 1; }));
    EXPECT_EQ(posted[0].object, adView_);
    // Comparing the whole dictionary shows that keys the handler has no use for, such as "extra",
    // are passed on too.
    EXPECT_EQ(posted[0].userInfo, (platform::Dictionary{{"x", "10"}, {"y", "20"}, {"extra", "kept"}}));
    EXPECT_TRUE(offer(DVANativeAdVideoClickZMSGHandler::create(), "videoClicked", {}, adView_));
    // There is no wait here: a directly offered message must have been posted by the time the
    // handler returns.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[1].userInfo.empty());
    // The block captures the local vector by reference, so it must be unregistered before the
    // vector goes out of scope.
    center->removeObserver(token.get());
}

TEST_F(PageEventZMSGHandlersTest, AZCachePrefetchHasTheSDKCorePageCacheTheResource) {
    const std::string resource = server_->baseURL() + "/mads/zma?slotname=unit/prefetch";
    // The resource has a query of its own, so it is escaped to stay one "url" parameter of the
    // outer address.
    const std::string zcache = "zcache://resource?url=" + dva_stringByEscapingAsURLParameter(resource);
    auto handler = handlerInList<DVAZCacheZMSGHandler>();
    ASSERT_TRUE(handler);
    // Ignored: another scheme (also in capitals), no URL, another action, no action.
    const platform::Dictionary ignored[] = {
        {{"action", "start_cache"}, {"url", "ZCACHE://resource?url=" + dva_stringByEscapingAsURLParameter(resource)}},
        {{"action", "start_cache"}, {"url", resource}},
        {{"action", "start_cache"}, {"url", "::"}},
        {{"action", "start_cache"}},
        {{"action", "stop_cache"}, {"url", zcache}},
        {{"url", zcache}},
    };
    // Offered before the valid message, so that a prefetch wrongly started by one of these would
    // add to the call count checked at the end.
    for (const auto& parameters : ignored) EXPECT_TRUE(offer(handler, "zcache", parameters, adView_));
    send("zcache", {{"action", "start_cache"}, {"url", zcache}});
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/mads/zma") == 1; }));
    auto page = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
    ASSERT_TRUE(page);
    // Waits for the page to report success, not just for the server hit, so the list of calls is
    // read after the caching has run its course.
    ASSERT_TRUE(waitFor([&] { return pageState(page, "resourceReports").find("succeed") != std::string::npos; }));
    const platform::Value calls = bridgetest::json(pageState(page, "calls"));
    ASSERT_TRUE(calls.isArray());
    // Exactly one call shows both that the valid message got through and that none of the ignored
    // ones did.
    EXPECT_EQ(std::count_if(calls.asArray()->begin(), calls.asArray()->end(),
                            [](const platform::Value& call) { return call.stringValue() == "ZORO_ZCache"; }),
              1);
}

// Adds a fake analytics framework behind the bridge, switched on for the length of each test.
class AnalyticsZMSGHandlerTest : public PageEventZMSGHandlersTest {
protected:
    void SetUp() override {
        PageEventZMSGHandlersTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        analyticstest::setAnalyticsEnabled(true);
    }
    void TearDown() override {
        // Switched off before the base clean-up, so the setting does not carry over into later
        // tests.
        analyticstest::setAnalyticsEnabled(false);
        PageEventZMSGHandlersTest::TearDown();
    }
    // Fetched when the fixture is constructed, which is before SetUp enables analytics.
    std::shared_ptr<analyticstest::FakeAnalyticsFramework> framework_ = analyticstest::analyticsFramework();
};

TEST_F(AnalyticsZMSGHandlerTest, EventsAreLoggedAndImpressionsAndClicksCounted) {
    send("logInsightEvent", {{"eventName", "_ai"}, {"eventId", "e-1"}});
    ASSERT_TRUE(waitFor([&] { return delegate_->impressions == 1; }));
    // Not awaited separately: the log entry must already exist once the impression has been
    // counted.
    ASSERT_EQ(framework_->logged.size(), 1u);
    // The event is logged under the origin "am", and the message's "eventId" becomes the "_aeid"
    // parameter.
    EXPECT_EQ(framework_->logged[0].first, "am/_ai");
    EXPECT_EQ(framework_->logged[0].second.get("_aeid").stringValue(), "e-1");

    struct Row {
        platform::Dictionary parameters;
        std::size_t logged;
        int impressions, clicks;
    };
    // Names are compared exactly: "_AI" is logged like a custom event but counts as no impression.
    const Row rows[] = {
        {{{"eventName", "_ac"}, {"eventId", "e-2"}}, 1, 0, 1},
        {{{"eventName", "custom"}, {"eventId", "e-3"}}, 1, 0, 0},
        // Without both parameters nothing is logged or counted.
        {{{"eventName", "_ai"}}, 0, 0, 0},
        {{{"eventId", "e-4"}}, 0, 0, 0},
        {{{"eventName", "_AI"}, {"eventId", "e-5"}}, 1, 0, 0},
    };
    auto handler = DVAAnalyticsZMSGHandler::create();
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::Value(row.parameters).description());
        framework_->logged.clear();
        // Both counters start from 0 in every row, so the expected numbers are per message and not
        // running totals.
        delegate_->impressions = delegate_->clicks = 0;
        EXPECT_TRUE(offer(handler, "logInsightEvent", row.parameters, adView_));
        EXPECT_EQ(framework_->logged.size(), row.logged);
        EXPECT_EQ(delegate_->impressions, row.impressions);
        EXPECT_EQ(delegate_->clicks, row.clicks);
    }
    // Reads the last row's entry, since each row clears the log first. The last row must therefore
    // be one that logs, or back() would be called on an empty vector. "_AI" carries no "_r", while
    // the "_ac" below carries "1".
    EXPECT_EQ(framework_->logged.back().second.get("_r").stringValue(), "");
    framework_->logged.clear();
    EXPECT_TRUE(offer(handler, "logInsightEvent", {{"eventName", "_ac"}, {"eventId", "e-6"}}, adView_));
    EXPECT_EQ(framework_->logged.at(0).second.get("_r").stringValue(), "1");

    // Without the bridge the impression still counts.
    analyticstest::setAnalyticsEnabled(false);
    // Emptied after the "_ac" entry above, so that an empty log proves this event was not logged.
    framework_->logged.clear();
    delegate_->impressions = 0;
    EXPECT_TRUE(offer(handler, "logInsightEvent", {{"eventName", "_ai"}, {"eventId", "e-7"}}, adView_));
    EXPECT_TRUE(framework_->logged.empty());
    EXPECT_EQ(delegate_->impressions, 1);
}

// Listens one level further out than CountingAdViewDelegate: at the slot's own delegate, after the
// ad view's delegate has passed the event on.
struct AdEventRecorder : DVASlotAdEventDelegate {
    bool slotDidRecordImpression(const DVASlotPtr&) override { return ++impressions, true; }
    bool slotDidRecordClick(const DVASlotPtr&) override { return ++clicks, true; }
    int impressions = 0;
    int clicks = 0;
};

TEST_F(AnalyticsZMSGHandlerTest, ASlotsAdViewPassesImpressionsAndClicksToTheSlot) {
    auto slot = DVASlot::create({0, 0, 320, 50});
    auto recorder = std::make_shared<AdEventRecorder>();
    slot->setAdEventDelegate(recorder);
    auto adView = slot->adView();
    // The slot installs this delegate itself. The test keeps it in place, because it is the link
    // between the ad view and the slot.
    ASSERT_TRUE(std::dynamic_pointer_cast<DVABannerAdViewDelegate>(adView->delegate()));
    auto handler = DVAAnalyticsZMSGHandler::create();
    EXPECT_TRUE(offer(handler, "logInsightEvent", {{"eventName", "_ai"}, {"eventId", "1"}}, adView));
    EXPECT_TRUE(offer(handler, "logInsightEvent", {{"eventName", "_ac"}, {"eventId", "2"}}, adView));
    // A click without "eventId" must not be counted, so the total below stays at 1 although two
    // "_ac" messages were offered.
    EXPECT_TRUE(offer(handler, "logInsightEvent", {{"eventName", "_ac"}}, adView));
    EXPECT_EQ(recorder->impressions, 1);
    EXPECT_EQ(recorder->clicks, 1);
}

} // namespace
