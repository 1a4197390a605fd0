#pragma once
// Shared pieces of the slot tests: the bridge fixture (web engine, reference
// ad servers, the SDK pointed at them) with a banner slot made on demand, an
// owner that records what the slot tells it and answers as a test says, and a
// record of every state change. The tests make web views (each slot has an
// ad view) and run under xvfb-run; without a display they are skipped.
#include "tests/sdk/core/BridgeTestSupport.h"

#include "platform/testing/TestEnvironment.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdSize.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVAExtras.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace slottest {

// Records what a slot tells its owner; answers as the test sets it.
class RecordingOwner : public DVASlotDelegate, public DVASlotAdLoadDelegate {
public:
    std::optional<bool> slotShouldLoadRequestError(const DVASlotPtr&, const DVARequestPtr&, platform::Error* error) override {
        ++loadQuestions;
        if (refusal && error) *error = *refusal;
        return shouldLoad;
    }
    std::optional<bool> slotShouldReloadCurrentRequest(const DVASlotPtr&) override {
        ++reloadQuestions;
        return shouldReload;
    }
    std::optional<bool> slotShouldPreemptInProgressRequest(const DVASlotPtr&) override { return preempt; }
    bool slotDidReceiveAdView(const DVASlotPtr&, const std::shared_ptr<DVAAdView>& adView) override {
        adViews.push_back(adView);
        return true;
    }
    bool slotWillLoadAdWithRequest(const DVASlotPtr&, const DVARequestPtr&) override {
        ++loadsStarted;
        return true;
    }
    bool slotFinishedLoadingAdContent(const DVASlotPtr&) override {
        ++successes;
        return true;
    }
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr& slot, const platform::Error& error) override {
        failures.push_back(error);
        if (onFailure) onFailure(slot, error);
        return true;
    }

    // Answers.
    std::optional<bool> shouldLoad;
    std::optional<platform::Error> refusal;
    std::optional<bool> shouldReload;
    std::optional<bool> preempt;
    std::function<void(const DVASlotPtr&, const platform::Error&)> onFailure;
    // Records.
    int loadQuestions = 0;
    int reloadQuestions = 0;
    int loadsStarted = 0;
    int successes = 0;
    std::vector<platform::Error> failures;
    std::vector<std::shared_ptr<DVAAdView>> adViews;
};

class SlotTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DVADevice::sharedInstance()->cacheStaticParameters();
        DVASlot::setStateObserverForTesting([this](const DVASlot& slot, DVASlotState state) {
            if (&slot == slot_.get()) states_.push_back(state);
        });
    }
    // The pings a test's ads sent reach its own server: the next test's server
    // listens at the same address and would count a late one as its own.
    void TearDown() override {
        DVASlot::setStateObserverForTesting({});
        if (slot_) slot_->cancelPendingAndFutureActions();
        slot_.reset();
        BridgeTest::TearDown();
    }

    // A 320x50 banner slot for the ad unit, owned by owner_.
    const DVASlotPtr& slot(const std::string& adUnit = "unit/banner") {
        if (slot_) return slot_;
        slot_ = DVASlot::create({0, 0, 320, 50});
        slot_->setAdUnitID(adUnit);
        slot_->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        slot_->setSlotDelegate(owner_);
        slot_->setAdLoadDelegate(owner_);
        return slot_;
    }

    // Generous bounds: the first SDK core page of a process takes long on a busy machine.
    static bool waitFor(const std::function<bool()>& predicate, double seconds = 60.0) {
        return BridgeTest::waitFor(predicate, seconds);
    }
    bool waitForState(DVASlotState state, double seconds = 60.0) {
        return waitFor([&] { return slot_ && slot_->state() == state; }, seconds);
    }
    // Waits until the SDK core page's record of one list ("calls", "sent", …) mentions the text.
    bool waitForPageRecord(const std::string& list, const std::string& text, double seconds = 60.0) {
        return waitFor(
            [&] {
                auto page = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
                return page && page->state() == DVASDKCoreWebViewStateLoaded &&
                       pageState(page, list).find(text) != std::string::npos;
            },
            seconds);
    }
    bool waitForFailures(std::size_t count, double seconds = 60.0) {
        return waitFor([&] { return owner_->failures.size() >= count; }, seconds);
    }

    // A request whose SDK extras hand the slot an ad dictionary (with response headers) instead of fetching one.
    static DVARequestPtr inlineAdRequest(platform::Dictionary ad, platform::Dictionary headers = {}) {
        auto request = DVARequest::request();
        auto extras = DVAExtras::create();
        platform::Dictionary parameters{{"_ad", ad}};
        if (!headers.empty()) parameters.set("_adHeaders", headers);
        extras->setAdditionalParameters(parameters);
        request->registerAdNetworkExtras(extras);
        return request;
    }

    std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
    DVASlotPtr slot_;
    std::vector<DVASlotState> states_;
};

// A slot test on a manual clock, installed after the slot's fixture and
// removed after its teardown.
class ManualClockSlotTest : public SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clock_ = std::make_unique<platform::testing::ManualClockScope>();
    }
    void TearDown() override {
        SlotTest::TearDown();
        clock_.reset();
    }
    std::unique_ptr<platform::testing::ManualClockScope> clock_;
};

} // namespace slottest
