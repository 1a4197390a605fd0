// The load road of a slot against the reference ad servers and the real SDK
// core page: start-up, the gate, states 2 → 3 → 4 → 5 with their bookkeeping,
// the failures, cancellation and the end of a slot.
#include "SlotTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/services/LocationManager.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVALocationService.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/startup/DVAStartup.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVARequestError.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebViewCore.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

using slottest::SlotTest;

bool hasVariable(const DVACSITimeRecorder::Variables& variables, const std::string& name) {
    return variables.count(name) > 0;
}

TEST_F(SlotTest, TheFirstSlotRunsTheStartUpActivitiesOnce) {
    std::vector<std::string> activities;
    // In place before the first slot and taken off after the second, so the list covers both
    // creations. It refers to a local list and so must not outlast this function, which is why it
    // is removed ahead of the ASSERT. Names are copied into strings, as a view need not outlive
    // the call.
    DVAStartup::setEarlyActivityObserverForTesting([&](std::string_view name) { activities.emplace_back(name); });
    auto first = DVASlot::create();
    auto second = DVASlot::create();
    DVAStartup::setEarlyActivityObserverForTesting({});
    // An empty list would pass the comparison below without showing anything.
    ASSERT_FALSE(activities.empty());
    // If each of two slots ran activities a and b, the list would hold four names and the set two.
    std::set<std::string> distinct(activities.begin(), activities.end());
    EXPECT_EQ(distinct.size(), activities.size()) << "an activity ran twice";
}

// The last holder of a slot may let it go on another thread (a block queued
// there): the slot's views still go on the main thread, as every view does.
TEST_F(SlotTest, ASlotLetGoOnAnotherThreadLetsItsViewGoOnTheMainThread) {
    auto slot = DVASlot::create();
    ASSERT_TRUE(slot->adView());
    // A weak reference, so that the test itself does not keep the view alive.
    std::weak_ptr<DVAAdView> view = slot->adView();
    std::atomic<bool> released{false};
    // The block holds a second reference of its own and is mutable so that it can drop it. Which
    // thread lets go last is left open: the block may run before or after the reset below, and the
    // view must go properly either way.
    platform::DispatchQueue::global()->async([slot, &released]() mutable {
        slot.reset();
        released = true;
    });
    slot.reset();
    // The wait also keeps the flag, a local the block refers to, alive until the block has written
    // it.
    ASSERT_TRUE(waitFor([&] { return released.load(); }));
    // Waited for rather than checked at once, since the slot being released does not mean the main
    // thread has already let the view go.
    EXPECT_TRUE(waitFor([&] { return view.expired(); }));
}

TEST_F(SlotTest, LoadRequestRunsTheBannerRoadUpToRendering) {
    const auto& slot = this->slot();
    // This time is noted when the slot is made, before any load.
    EXPECT_GT(slot->CSI()->timestampForLabel("native:view_create"), 0);
    auto application = DVAApplication::sharedInstance();

    slot->loadRequest(nullptr);
    // State 2 at once, with its bookkeeping.
    ASSERT_EQ(slot->state(), DVASlotState::AdURLRequested);
    EXPECT_TRUE(slot->isMakingRequest());
    ASSERT_TRUE(slot->applicationStatistics());
    // The first load is number 1; the same number must turn up in the ad's own statistics further
    // down.
    EXPECT_EQ(slot->applicationStatistics()->get("seq_num").integerValue(), 1);
    EXPECT_EQ(slot->applicationStatistics()->get("preqs").integerValue(), 0);
    // Counts up as soon as the load starts; the tests of failed and dropped loads wait for it to
    // return to 0.
    EXPECT_EQ(application->currentAdRequestCount(), 1);
    EXPECT_EQ(application->configuration()->objectForKeyedSubscript(kDVALastRequestedAdUnitIDKey).stringValue(),
              "unit/banner");
    // A write with priority 998 does not displace the slot's entry, so the slot's own value takes
    // precedence and the second read still gives "unit/banner".
    application->configuration()->setObjectForKeyPriority("other/unit", kDVALastRequestedAdUnitIDKey, 998);
    EXPECT_EQ(application->configuration()->objectForKeyedSubscript(kDVALastRequestedAdUnitIDKey).stringValue(),
              "unit/banner");
    ASSERT_TRUE(slot->nextRequest()) << "a nil request loads an empty one, kept for refreshes";
    // The owner is told inside loadRequest: the main thread has had no turn since the call.
    EXPECT_EQ(owner_->loadsStarted, 1);
    EXPECT_FALSE(slot->hasAutoRefreshed());

    ASSERT_TRUE(waitForState(DVASlotState::Rendering));
    // The whole list is compared, so an extra or repeated state fails as well. The slot goes back
    // to Idle between receiving the URL and fetching it, so Idle alone does not mean that a load
    // is over.
    const std::vector<DVASlotState> expected = {DVASlotState::AdURLRequested, DVASlotState::AdURLReceived,
                                                DVASlotState::Idle, DVASlotState::Fetching, DVASlotState::Rendering};
    EXPECT_EQ(states_, expected);
    EXPECT_TRUE(owner_->failures.empty());
    // The owner has been given the view, once, by the time the slot is rendering.
    ASSERT_EQ(owner_->adViews.size(), 1u);
    EXPECT_EQ(owner_->adViews[0], slot->adView());

    // The SDK core page built the URL; the fetcher loaded it.
    auto fetches = server_->hits(adserver::kAdPath);
    ASSERT_EQ(fetches.size(), 1u);
    // The slash of the ad unit ID has to be escaped in the query, as %2F.
    EXPECT_NE(fetches[0].query.find("slotname=unit%2Fbanner"), std::string::npos) << fetches[0].query;
    // A slot without a request ID would look for "request_id=?", so that the check fails instead
    // of passing on an empty value.
    EXPECT_NE(fetches[0].query.find("request_id=" + slot->requestID().value_or("?")), std::string::npos);

    const auto& ad = slot->loadingAd();
    ASSERT_TRUE(ad);
    EXPECT_FALSE(ad->adHTML().value_or("").empty());
    EXPECT_EQ(ad->adUnitID(), "unit/banner");
    const platform::Dictionary statistics = ad->statistics()->dictionary();
    // The ad's request time is the very value the slot noted at the start of the load. The times
    // after it may be equal, since two steps can fall within one tick, but must never run
    // backwards.
    EXPECT_EQ(statistics.get("treq").integerValue(), slot->applicationStatistics()->get("currts").integerValue());
    EXPECT_GE(statistics.get("tfetch").integerValue(), statistics.get("treq").integerValue());
    EXPECT_GE(statistics.get("tresponse").integerValue(), statistics.get("tfetch").integerValue());
    EXPECT_EQ(statistics.get("slotid").stringValue(), "unit/banner");
    EXPECT_EQ(statistics.get("seq_num").integerValue(), 1);
    EXPECT_DOUBLE_EQ(slot->reloadInterval(), 30.0) << "the reference server's x-zoro-refresh-rate";

    auto recorder = slot->adLoadActionTimeRecorder();
    ASSERT_TRUE(recorder);
    // Looked at while the slot is rendering: the first two measurements have ended by then and the
    // other two are still running, so the moment of the check matters.
    auto completed = recorder->completedVariables();
    auto ongoing = recorder->ongoingVariables();
    EXPECT_TRUE(hasVariable(completed, "arf_ios"));
    EXPECT_TRUE(hasVariable(completed, "nwl_ios"));
    EXPECT_TRUE(hasVariable(ongoing, "ttc_ios"));
    EXPECT_TRUE(hasVariable(ongoing, "awr_ios"));
    EXPECT_EQ(recorder->customizedParameters().get("sdkVersion").stringValue(), DVARequest::sdkVersion());
}

// A platform without a location service: the slot loads without a location.
TEST_F(SlotTest, ASlotLoadsWhereThePlatformHasNoLocationService) {
    auto& registry = platform::ClassRegistry::shared();
    // The registration is kept so that the same class can be put back at the end; the registry is
    // shared by the process.
    auto info = registry.classNamed(platform::kLocationManagerClassName);
    ASSERT_TRUE(info);
    registry.removeClass(platform::kLocationManagerClassName);
    // Makes sure the service is really gone before the slot is made; otherwise the load would show
    // nothing new.
    ASSERT_FALSE(DVALocationService::sharedInstance());
    const auto& slot = this->slot();
    slot->loadRequest(nullptr);
    // An EXPECT and not an ASSERT: a failed load must still reach the line that registers the
    // class again.
    EXPECT_TRUE(waitFor([&] { return slot->state() == DVASlotState::ValidAd; }));
    registry.registerClass(*info);
}

TEST_F(SlotTest, AFailedFetchEndsTheLoadAndGivesTheRequestBack) {
    server_->setAdUnitScenario("unit/error", bridgetest::json(R"({"ad": {"status": 500, "refresh_rate": 45}})"));
    const auto& slot = this->slot("unit/error");
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(1));
    // Failed, not SDKCoreFailed: the page did its part and the ad's own fetch went wrong.
    EXPECT_EQ(slot->state(), DVASlotState::Failed);
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorServerError);
    EXPECT_FALSE(slot->loadingAd());
    EXPECT_FALSE(slot->isMakingRequest());
    // Waited for, because the count may come down on a later turn than the one that tells the
    // owner.
    EXPECT_TRUE(waitFor([] { return DVAApplication::sharedInstance()->currentAdRequestCount() == 0; }));
    // The server's status travels with the error, for owners that want more than the code.
    EXPECT_TRUE(owner_->failures[0].userInfo.find(kDVARequestErrorHttpStatusKey));
}

TEST_F(SlotTest, AnInvalidRequestAnswerOfThePageEndsWithCodeZero) {
    server_->setAdUnitScenario("unit/invalid", bridgetest::json(R"({"get_ad": {"reply": "invalidRequest"}})"));
    const auto& slot = this->slot("unit/invalid");
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(1));
    // The page's refusal reaches the owner with the same code as a refusal by the gate.
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorInvalidRequest);
    EXPECT_EQ(slot->state(), DVASlotState::Failed);
    // The page gave no URL, so nothing was asked of the ad server.
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
}

TEST_F(SlotTest, AnUnloadableCorePageEndsInStateOneWithANetworkError) {
    // Overridden before the slot is made and loads, so that the core page is looked for at the
    // closed address.
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, closedBaseURL());
    const auto& slot = this->slot();
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(1));
    // A state of its own: without the page there was nothing to ask for an ad URL, unlike the
    // failures that end in Failed.
    EXPECT_EQ(slot->state(), DVASlotState::SDKCoreFailed);
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorNetworkError);
}

TEST_F(SlotTest, AnAnswerThatNeverComesEndsWithATimeOutAndTheSlotLoadsAgain) {
    server_->setScenario(bridgetest::json(R"({"ad_units": {"unit/silent": {"misbehave": {"ZORO_getAd": "never"}}}})"));
    // Shortened so that the test need not sit through the usual time-out.
    DVASDKCoreController::sharedInstance()->setAdURLCallTimeoutInterval(1);
    const auto& slot = this->slot("unit/silent");
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorTimeout);
    EXPECT_EQ(slot->state(), DVASlotState::Failed);
    // Ready for the next request, which now gets its answer.
    server_->setAdUnitScenario("unit/silent", bridgetest::json(R"({"misbehave": {}})"));
    slot->loadRequest(nullptr);
    // A slot in Failed takes a new load and goes to the first state at once.
    EXPECT_EQ(slot->state(), DVASlotState::AdURLRequested);
}

// Scripts reach every page after the server's script delay, the SDK core
// page's calls too: a delay past their time-outs would fail every load after
// the page's constants arrived. Such a delay is none, and loads go on.
TEST_F(SlotTest, AScriptDelayBeyondTheCallTimeOutsLeavesLaterLoadsAnswered) {
    constexpr const char* kDelayKey = "/dovade/ads/zads:js_async_delay_time";
    // The text is a valid and finite number, merely far beyond any time-out, so it cannot be
    // dismissed as unreadable.
    server_->setScenario(bridgetest::json(R"({"constants": {"zads:js_async_delay_time": "1e300"}})"));
    const auto& slot = this->slot();
    slot->loadRequest(nullptr);
    // Waits for either outcome, so a failed load shows at once instead of using up the wait.
    ASSERT_TRUE(waitFor([&] { return owner_->successes == 1 || !owner_->failures.empty(); }));
    ASSERT_EQ(owner_->successes, 1);
    // The second load must not start before the delay is stored, or it would not run under it and
    // would prove nothing.
    ASSERT_TRUE(waitFor([&] { return !platform::UserDefaults::standard()->objectForKey(kDelayKey).isNull(); }));
    slot->loadRequest(nullptr);
    EXPECT_TRUE(waitFor([&] { return owner_->successes == 2 || !owner_->failures.empty(); }));
    EXPECT_EQ(owner_->successes, 2);
    EXPECT_TRUE(owner_->failures.empty());
    // The standard defaults outlive this test, and a delay left there could reach the tests after
    // it.
    platform::UserDefaults::standard()->removeObjectForKey(kDelayKey);
}

TEST_F(SlotTest, TheGateRefusesQuietlyOrReportsOnALaterTurn) {
    const auto& slot = this->slot();
    // The owner refuses without an error: code 0, never inside loadRequest.
    owner_->shouldLoad = false;
    slot->loadRequest(nullptr);
    // Checked before the main thread gets another turn, so an error here could only have come from
    // inside the call.
    EXPECT_TRUE(owner_->failures.empty()) << "reported inside loadRequest";
    // The gate is asked before the state moves, so a refused load leaves the slot in Idle and not
    // in Failed.
    EXPECT_EQ(slot->state(), DVASlotState::Idle);
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorInvalidRequest);
    EXPECT_EQ(owner_->failures[0].domain, DVARequestErrorDomain);

    // The owner's own error is passed on.
    owner_->refusal = platform::Error("owner.domain", 42);
    // With an error of the owner's own, the domain and the code arrive unchanged: "owner.domain"
    // and 42 instead of the SDK's domain and 0.
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(2));
    EXPECT_EQ(owner_->failures[1].domain, "owner.domain");
    EXPECT_EQ(owner_->failures[1].code, 42);

    // A banner without a showable size refuses with code 0.
    owner_->shouldLoad.reset();
    // Both of the owner's settings are cleared, so that the size is the only reason left to
    // refuse.
    owner_->refusal.reset();
    // 4000 by 4000 is too large to show. The false keeps the change of type from starting a load
    // itself, so the refusal belongs to the loadRequest below.
    slot->setAdTypeAndReloadRequest(DVAAdType::bannerAdTypeForSize({{4000, 4000}, DVAAdSizeFlagCustom}), false);
    slot->loadRequest(nullptr);
    EXPECT_EQ(slot->state(), DVASlotState::Idle);
    ASSERT_TRUE(waitForFailures(3));
    EXPECT_EQ(owner_->failures[2].code, kDVAErrorInvalidRequest);
    // Holds for all three refusals: none of them got as far as the ad server.
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
}

TEST_F(SlotTest, AnInvalidBannerSizeIsLoggedEveryTimeAndRefusesLoads) {
    auto slot = DVASlot::create();  // an interstitial slot until told otherwise
    slot->setAdLoadDelegate(owner_);
    ::testing::internal::CaptureStderr();
    // The same invalid type is set twice on purpose: a slot that skipped an unchanged type, or
    // logged only once, would give one line.
    slot->setAdTypeAndReloadRequest(DVAAdType::bannerAdTypeForSize(kDVAAdSizeInvalid), false);
    slot->setAdTypeAndReloadRequest(DVAAdType::bannerAdTypeForSize(kDVAAdSizeInvalid), false);
    // The log has to be written out before the capture is read, or late lines would be missed.
    DVALogger::sharedInstance()->waitForLogging();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Each search starts one character after the last find, so every line is counted once and the
    // loop ends when none is left.
    std::size_t count = 0;
    for (auto at = log.find("<Dovade> Invalid ad size."); at != std::string::npos;
         at = log.find("<Dovade> Invalid ad size.", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << log;
    ASSERT_TRUE(slot->adType());
    EXPECT_FALSE(slot->adType()->isInterstitial()) << "the invalid banner type was taken for the interstitial one";
    slot->loadRequest(nullptr);
    EXPECT_EQ(slot->state(), DVASlotState::Idle);
    ASSERT_TRUE(waitForFailures(1));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorInvalidRequest);
}

TEST_F(SlotTest, AnOwnerThatRetriesFromItsFailureCallbackDoesNotRecurse) {
    const auto& slot = this->slot();
    // Every load is refused, so each failure callback can start the next attempt.
    owner_->shouldLoad = false;
    int depth = 0, deepest = 0;
    // Depth counts callbacks that are still running. If loadRequest reported its refusal directly,
    // the callback would be entered again before its decrement, and the deepest value would climb
    // towards 20; reported on a later turn, it stays at 1.
    owner_->onFailure = [&](const DVASlotPtr& failing, const platform::Error&) {
        ++depth;
        deepest = std::max(deepest, depth);
        // The limit ends the chain of retries and matches the number the wait below asks for.
        if (owner_->failures.size() < 20) failing->loadRequest(nullptr);
        --depth;
    };
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(20));
    EXPECT_EQ(deepest, 1);
}

TEST_F(SlotTest, AnInactiveApplicationRefusesQuietlyButTheAttemptArmsTheTimerLater) {
    auto application = platform::Application::sharedApplication();
    // The application is launched and then sent to the background before the slot is made, so that
    // the load meets an inactive application.
    application->launch();
    DVAApplication::sharedInstance()->appDidFinishLaunching();
    application->enterBackground();
    const auto& slot = this->slot();
    // The reload timer checked below is only of use to a slot that may reload.
    slot->setReloadable(true);
    slot->loadRequest(nullptr);
    EXPECT_EQ(slot->state(), DVASlotState::Idle);
    // The attempt is remembered although it was refused; that is what gives the return to the
    // foreground a reason to arm the timer.
    EXPECT_TRUE(slot->slotHasAttemptedAnAdRequestAtLeastOnce());
    // Nothing is armed while the application is in the background.
    EXPECT_FALSE(slot->reloadTimer());
    application->enterForeground();
    EXPECT_TRUE(waitFor([&] { return slot->reloadTimer() != nullptr; }));
    // One more round of the main thread lets a late report come in. None may: unlike an owner's
    // refusal, this one is not reported at all.
    platform::testing::spinMain();
    EXPECT_TRUE(owner_->failures.empty());
}

TEST_F(SlotTest, ALoadFromABackgroundThreadRunsOnTheMainThread) {
    const auto& slot = this->slot();
    std::atomic<bool> returned{false};
    ::testing::internal::CaptureStderr();
    std::thread publisher([&] {
        slot->loadRequest(nullptr);
        returned = true;
    });
    // Joining blocks the main thread without running its queue. The load can therefore only be
    // waiting there, which makes the Idle below certain and not a matter of timing.
    publisher.join();
    EXPECT_TRUE(returned);
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("background thread"), std::string::npos);
    EXPECT_EQ(slot->state(), DVASlotState::Idle) << "nothing ran on the publisher's thread";
    // Only now does the main thread turn, and the load that was handed over begins.
    ASSERT_TRUE(waitForState(DVASlotState::AdURLRequested));
    EXPECT_EQ(owner_->loadsStarted, 1);
    ASSERT_TRUE(waitForState(DVASlotState::Rendering));
}

TEST_F(SlotTest, AResponseOfNoKnownTypeOrWithoutBodyEndsTheLoad) {
    struct Row {
        const char* name;
        platform::Dictionary headers;
        std::int64_t code;
    } rows[] = {
        {"mediation without JSON", {{"x-zoro-mediation", "1"}, {"content-type", "text/html"}}, kDVAErrorServerError},
        // This owner makes no connectors: it cannot mediate.
        {"mediation", {{"x-zoro-mediation", "1"}, {"content-type", "application/json"}}, kDVAErrorMediationDataError},
    };
    const auto& slot = this->slot();
    for (const Row& row : rows) {
        // Failures pile up over the rows, so each row looks at its own: index 0 for the first, 1
        // for the second. The slot ends every row in Failed and takes the next load from there.
        const std::size_t before = owner_->failures.size();
        // The ad comes with the page's answer instead of being fetched, so the headers of the row
        // decide alone how it is treated.
        slot->loadRequest(inlineAdRequest({{"ad_html", "{}"}, {"ad_base_url", server_->baseURL()}}, row.headers));
        ASSERT_TRUE(waitForFailures(before + 1)) << row.name;
        EXPECT_EQ(owner_->failures[before].code, row.code) << row.name;
        EXPECT_EQ(slot->state(), DVASlotState::Failed) << row.name;
    }
    // An answer of the page without a body is a no-fill.
    const std::size_t before = owner_->failures.size();
    // Blanks and a line break count as no body, so a page that sends only white space gives a
    // no-fill and not an empty ad.
    slot->loadRequest(inlineAdRequest({{"ad_html", "   \n "}, {"ad_base_url", server_->baseURL()}}));
    ASSERT_TRUE(waitForFailures(before + 1));
    EXPECT_EQ(owner_->failures[before].code, kDVAErrorNoFill);
    // Unknown response types of the fetched ad end the load as invalid responses.
    auto unknown = DVAAd::create();
    unknown->setAdHTML("<p>ad</p>");
    unknown->setResponseType(static_cast<DVAAdResponseType>(9));
    // Handed to the slot directly, without a new load. It is the second failure since the count
    // was taken, hence the wait for two more and the index one further on.
    slot->processAdResponse(unknown);
    ASSERT_TRUE(waitForFailures(before + 2));
    EXPECT_EQ(owner_->failures[before + 1].code, kDVAErrorReceivedInvalidResponse);
}

TEST_F(SlotTest, CancelPendingAndFutureActionsSilencesTheSlotForGood) {
    // The page takes the call but keeps its reply back until the test releases it, so the
    // cancellation falls surely between the two.
    server_->setAdUnitScenario("unit/banner", bridgetest::json(R"({"reply_hold": {"ZORO_getAd": "reply"}})"));
    const auto& slot = this->slot();
    slot->setReloadable(true);
    slot->loadRequest(nullptr);
    ASSERT_EQ(slot->state(), DVASlotState::AdURLRequested);
    // Without this wait the cancellation could come before the page has the call, and there would
    // be no late answer to ignore.
    ASSERT_TRUE(waitForPageRecord("calls", "ZORO_getAd"));
    slot->cancelPendingAndFutureActions();
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    EXPECT_FALSE(slot->reloadTimer());
    EXPECT_FALSE(slot->slotDelegate());
    EXPECT_FALSE(slot->reloadable());
    // The page's answer for the dropped job goes nowhere: nothing is fetched, nobody is told.
    ASSERT_TRUE(releaseHeldReplies("reply"));
    // The page has really sent its answer from here on, so the silence checked below is not just
    // an answer still to come.
    ASSERT_TRUE(waitForPageRecord("sent", "loadAdURL"));
    // Nothing signals that a fetch did not happen, so the test gives one a short time to show
    // itself.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
    EXPECT_TRUE(owner_->failures.empty());
    EXPECT_EQ(owner_->successes, 0);
    // Invalidated is final: a later load neither changes the state nor reports a failure.
    slot->loadRequest(nullptr);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    EXPECT_TRUE(owner_->failures.empty());
    EXPECT_TRUE(waitFor([] { return DVAApplication::sharedInstance()->currentAdRequestCount() == 0; }));
}

TEST_F(SlotTest, InvalidateDuringTheFetchStopsTheFetcherAndDropsTheAdView) {
    // The server holds the ad's response until it is released, which keeps the slot in Fetching
    // for as long as the test needs.
    server_->setAdUnitScenario("unit/slow", bridgetest::json(R"({"ad": {"hold": "ad"}})"));
    const auto& slot = this->slot("unit/slow");
    slot->setReloadable(true);
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitForState(DVASlotState::Fetching));
    auto fetcher = slot->adFetcher();
    ASSERT_TRUE(fetcher);
    // Goes further than the cancellation in the test above, for the ad view and its delegate must
    // be gone as well.
    slot->invalidate();
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    EXPECT_FALSE(slot->adView());
    EXPECT_FALSE(slot->adViewDelegate());
    // The server answers the abandoned fetch; nobody hears of it.
    server_->release("ad");
    // The fetch had reached the server, once, before it was abandoned, so there was a response the
    // slot could have acted on.
    ASSERT_TRUE(waitFor([&] { return server_->hitCount(adserver::kAdPath) == 1; }));
    platform::testing::spinMain(0.5);
    EXPECT_TRUE(owner_->failures.empty());
    EXPECT_TRUE(owner_->adViews.empty());
}

TEST_F(SlotTest, ASlotReleasedMidLoadIsGoneAtOnce) {
    server_->setAdUnitScenario("unit/banner", bridgetest::json(R"({"reply_hold": {"ZORO_getAd": "reply"}})"));
    std::weak_ptr<DVASlot> weak;
    {
        // Made here and not through the fixture, whose own reference would keep the slot alive
        // past the block.
        auto slot = DVASlot::create({0, 0, 320, 50});
        slot->setAdUnitID("unit/banner");
        slot->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        slot->setAdLoadDelegate(owner_);
        slot->loadRequest(nullptr);
        ASSERT_EQ(slot->state(), DVASlotState::AdURLRequested);
        ASSERT_TRUE(waitForPageRecord("calls", "ZORO_getAd"));
        weak = slot;
    }
    // The only reference the test held ended with the block, so any other holder, such as the job
    // waiting for its reply, would show here. It is checked without a wait: the slot must go at
    // once.
    EXPECT_TRUE(weak.expired()) << "the SDK core job keeps the slot alive";
    // The page still answers the job; nothing happens with the answer.
    ASSERT_TRUE(releaseHeldReplies("reply"));
    ASSERT_TRUE(waitForPageRecord("sent", "loadAdURL"));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
    // The count comes back down although the slot never saw the end of its load.
    EXPECT_TRUE(waitFor([] { return DVAApplication::sharedInstance()->currentAdRequestCount() == 0; }));
}

TEST_F(SlotTest, AnOwnerMayReleaseTheSlotFromItsFailureCallback) {
    owner_->shouldLoad = false;
    // Drops the fixture's reference while the slot is still reporting its failure, so the slot
    // must stay usable until the callback has returned.
    owner_->onFailure = [this](const DVASlotPtr&, const platform::Error&) { slot_.reset(); };
    std::weak_ptr<DVASlot> weak = slot();
    slot_->loadRequest(nullptr);
    ASSERT_TRUE(waitForFailures(1));
    // Lets whatever still holds the slot for the callback finish before the check.
    platform::testing::spinMain();
    EXPECT_TRUE(weak.expired());
}

// An ad whose page the slot had to stop is not shown again by the slot's
// next load, whatever stopped it: its budget (a flood of messages), its web
// process's memory ceiling or the process's liveness watch (a script that
// never ends). The server sends the same creative again, for a new request,
// with its new identifiers and, in the markup, a new cache-buster and
// timestamp; the slot asks once for another, and when that is the same again
// the load fails. Another creative shows.
TEST_F(SlotTest, ACreativeThatHadToBeStoppedIsNotShownAgain) {
    // The creative misbehaves when the test says so, once it has been shown.
    const std::string creative = std::string(R"({"ad": {"type": "html", "body": )") + R"("<p>Creative</p>)"
        R"(<img alt='' src='/mads/static/creative/image.svg?cb={{CACHEBUSTER}}'><script>)"
        R"(var servedAt = {{TIMESTAMP}}; var misbehave = {)"
        R"(flood: function () { var n = 0, c = new MessageChannel(); c.port1.onmessage = function () { )"
        R"(location.href = 'zmsg://ad/flood?n=' + n++; c.port2.postMessage(0); }; c.port2.postMessage(0); },)"
        R"(balloon: function () { var kept = []; setInterval(function () { )"
        R"(kept.push(new Uint8Array(5000000).fill(1)); }, 50); },)"
        R"(loop: function () { setTimeout(function () { for (;;) {} }, 0); } };</script>"}})";
    struct Stop {
        const char* name;
        const char* misbehaviour;
        const char* why;  // in the failure
    };
    // Each row names a function of the creative. The flood navigates to a new message address on
    // every turn of a message channel, the balloon keeps 5,000,000 more bytes every 50
    // milliseconds, and the loop never gives the page's thread back.
    const Stop stops[] = {
        {"its budget", "flood", "over its budget of messages"},
        {"its memory", "balloon", platform::WebViewCore::kMemoryLimitReason},
        {"its liveness", "loop", "the web process stopped answering"},
    };
    // A ceiling the balloon reaches in a few seconds, put back after the test:
    // the tests of a shard share the engine.
    struct CeilingScope {
        // Read before the constructor's body changes the limit, as member initialisers run first.
        unsigned earlier = platform::WebEngine::shared().webProcessMemoryLimitMiB();
        // 256 MiB are 268,435,456 bytes, which the balloon passes with its 54th block, after about
        // 2.7 seconds if its timer keeps pace.
        CeilingScope() { platform::WebEngine::shared().setWebProcessMemoryLimitMiB(256); }
        ~CeilingScope() { platform::WebEngine::shared().setWebProcessMemoryLimitMiB(earlier); }
    } ceiling;
    // Each row on its own: a row that fails ends only itself.
    const auto stopAndServeAgain = [&](const Stop& stop) {
        server_->setScenario(bridgetest::json(creative));
        // The slot of the row before is silenced first, so that nothing of it reaches this row.
        // With a new slot and a new owner, the stopped creatives and both counts start from zero.
        if (slot_) slot_->cancelPendingAndFutureActions();
        slot_.reset();
        owner_ = std::make_shared<slottest::RecordingOwner>();
        const auto& slot = this->slot();
        slot->loadRequest(nullptr);
        ASSERT_TRUE(waitFor([&] { return owner_->successes == 1 || !owner_->failures.empty(); }));
        ASSERT_EQ(owner_->successes, 1) << owner_->failures[0].localizedDescription();
        // The loop is put off by a timer inside the creative, so the evaluation itself still
        // returns; the ", 1" gives it a plain value as its result.
        bridgetest::evaluateInAdView(slot->adView(), std::string("misbehave.") + stop.misbehaviour + "(), 1");
        ASSERT_TRUE(waitForFailures(1));
        const std::string why = owner_->failures[0].localizedDescription();
        EXPECT_NE(why.find(stop.why), std::string::npos) << why;
        // The creative is remembered by the slot as soon as the stop has been reported.
        EXPECT_EQ(slot->stoppedCreatives().count(), 1u);

        // Taken after the first show. If it is 1, the second load must bring it to 3: the same
        // creative again, then the one replacement that is asked for.
        const std::size_t fetches = server_->hitCount(adserver::kAdPath);
        ::testing::internal::CaptureStderr();
        slot->loadRequest(nullptr);
        // Kept in a variable instead of asserted at once, so that the capture of the log is ended
        // before a failure can leave the function.
        const bool failed = waitForFailures(2);
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed) << log << "successes " << owner_->successes;
        // To the owner a creative that is held back looks like having no ad, not like an error of
        // the server.
        EXPECT_EQ(owner_->failures[1].code, kDVAErrorNoFill);
        EXPECT_EQ(server_->hitCount(adserver::kAdPath), fetches + 2) << "one more ad asked for in its place";
        EXPECT_EQ(owner_->successes, 1);
        EXPECT_NE(log.find("is one this slot had to stop before: it is not shown, and another is asked for"),
                  std::string::npos) << log;

        server_->setScenario(bridgetest::json(R"({"ad": {"text": "Another creative"}})"));
        // The same slot loads again without being reset: only the stopped creative is barred, not
        // the slot.
        slot->loadRequest(nullptr);
        EXPECT_TRUE(waitFor([&] { return owner_->successes == 2; }));
    };
    for (const Stop& stop : stops) {
        // Names the row in each failure message, since all rows share the same checks.
        SCOPED_TRACE(stop.name);
        stopAndServeAgain(stop);
    }
}

} // namespace
