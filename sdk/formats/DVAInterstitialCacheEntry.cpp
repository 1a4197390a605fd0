/*
 * Wraps the background load of one interstitial: creation builds a slot, wires the entry in as its
 * delegates and starts the request, and the slot's callbacks then record the result. After that
 * the slot either goes to an interstitial through slotDidMoveToPlacement or is torn down by the
 * destructor. Both paths take the same time recorder out of the entry, so the first one sends the
 * report and the other finds null. The callbacks hop to the main thread through onMainThread
 * before they touch the slot, the recorder or the result.
 */
#include "sdk/formats/DVAInterstitialCacheEntry.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/mediation/DVAMAdNetworkConnectorInterstitial.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/telemetry/DVACSIConfiguration.h"
#include "sdk/telemetry/DVACSIReporter.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVARequestError.h"

#include <sstream>

namespace {

constexpr const char* kLoadTiming = "cache:load";
constexpr const char* kFailTiming = "cache:fail";
constexpr const char* kPopTiming = "cache:pop";
constexpr const char* kDiscardTiming = "cache:discard";

// Runs the block before returning when already on the main thread and queues it otherwise, so a
// caller on another thread cannot count on its effect once the call returns.
void onMainThread(std::function<void()> block) {
    if (platform::RunLoop::isMainThread()) block();
    else platform::DispatchQueue::main()->async(std::move(block));
}

} // namespace

std::shared_ptr<DVAInterstitialCacheEntry> DVAInterstitialCacheEntry::createWithRequest(const DVARequestPtr& request,
                                                                                       const std::string& adUnitID) {
    platform::assertIsMainThread();
    // The set-up is in start, not in the constructor, because it calls shared_from_this, which
    // needs a shared_ptr that already owns the object.
    std::shared_ptr<DVAInterstitialCacheEntry> entry(new DVAInterstitialCacheEntry());
    entry->start(request, adUnitID);
    return entry;
}

void DVAInterstitialCacheEntry::start(const DVARequestPtr& request, const std::string& adUnitID) {
    timeRecorder_ = DVACSITimeRecorder::createWithAction(kDVAInterstitialCacheRequestAction);
    timeRecorder_->setCustomizedParameterValueForKey(platform::Value(DVARequest::sdkVersion()), "sdkVersion");
    // All four intervals begin here; each outcome later ends one of a pair and cancels the other.
    // An entry that loads and is then taken reports load and pop, with fail and discard cancelled.
    for (const char* timing : {kLoadTiming, kFailTiming, kPopTiming, kDiscardTiming})
        timeRecorder_->startTimingVariableWithName(timing);

    auto device = DVADevice::sharedInstance();
    slot_ = DVASlot::create(device ? device->standardizedOrientedScreenBounds() : platform::Rect{});
    auto self = std::static_pointer_cast<DVAInterstitialCacheEntry>(shared_from_this());
    slot_->setSlotDelegate(self);
    slot_->setAdLoadDelegate(self);
    if (auto adView = slot_->adView()) adView->configureAsInterstitialAdView();
    slot_->setAdResponseDelegate(self);
    slot_->setAdUnitID(adUnitID);

    // The origin is set on a copy, so the caller's request keeps its own. A null request is
    // replaced, and the load still goes ahead.
    DVARequestPtr copy = request ? request->copy() : DVARequest::request();
    copy->setOrigin(std::string(kDVAInterstitialCacheOrigin));
    const platform::Value experiments = copy->threadSafeParameters().get("eid");
    if (experiments.isString()) {
        // The value is split at commas and empty items are skipped: "12,,34" adds 12 and 34.
        std::istringstream items(*experiments.asString());
        for (std::string item; std::getline(items, item, ',');)
            if (!item.empty()) timeRecorder_->addExperimentID(item);
    }
    // Loading comes last, because the delegates and the ad unit ID must be in place before the
    // slot has a result to report.
    slot_->loadRequest(copy);
}

DVAInterstitialCacheEntry::~DVAInterstitialCacheEntry() {
    // The members are moved out because shared_from_this cannot be used in a destructor and the
    // block may run after the entry is gone. After a hand-over both are null and the block does
    // nothing.
    auto recorder = std::move(timeRecorder_);
    if (recorder) {
        recorder->endTimingVariableWithName(kDiscardTiming);
        recorder->cancelTimingVariableWithName(kPopTiming);
    }
    // The slot (timers, web view, observers) and the report belong to the main
    // thread, whichever thread lets go of the entry last.
    onMainThread([recorder = std::move(recorder), slot = std::move(slot_)]() mutable {
        if (slot) {
            // Fetched before invalidate and held, so the view controller can still be cleared
            // afterwards even if the slot drops its ad view.
            auto adView = slot->adView();
            slot->invalidate();
            if (adView) adView->setViewController(nullptr);
            slot->cancelPendingAndFutureActions();
            slot.reset();
        }
        sendCSIPingForTimeRecorder(recorder);
    });
}

void DVAInterstitialCacheEntry::slotDidMoveToPlacement() {
    auto self = std::static_pointer_cast<DVAInterstitialCacheEntry>(shared_from_this());
    // The block holds the entry strongly, so the destructor cannot run and tear the slot down
    // before the hand-over has been recorded.
    onMainThread([self] {
        // Moving the recorder out leaves null behind, which keeps the destructor from sending a
        // second report.
        if (auto recorder = std::move(self->timeRecorder_)) {
            recorder->endTimingVariableWithName(kPopTiming);
            recorder->cancelTimingVariableWithName(kDiscardTiming);
            sendCSIPingForTimeRecorder(recorder);
        }
        // The slot is the interstitial's now: the entry neither drives nor tears it down.
        self->slot_.reset();
    });
}

void DVAInterstitialCacheEntry::sendCSIPingForTimeRecorder(const std::shared_ptr<DVACSITimeRecorder>& recorder) {
    if (!recorder) return;
    if (auto reporter = DVACSIReporter::createWithConfiguration(DVACSIConfiguration::defaultConfiguration()))
        reporter->reportTimeRecorderCompletionBlock(recorder, {});
}

bool DVAInterstitialCacheEntry::slotFinishedLoadingAdContent(const DVASlotPtr& slot) {
    // Held weakly, so a queued result does not prolong the entry's life.
    std::weak_ptr<DVAInterstitialCacheEntry> weakSelf = std::static_pointer_cast<DVAInterstitialCacheEntry>(shared_from_this());
    onMainThread([weakSelf, slot] {
        auto self = weakSelf.lock();
        // The comparison also drops a result that arrives after the hand-over, when slot_ is null.
        if (!self || !slot || slot != self->slot_) return;
        self->loaded_ = true;
        if (self->timeRecorder_) {
            self->timeRecorder_->endTimingVariableWithName(kLoadTiming);
            self->timeRecorder_->cancelTimingVariableWithName(kFailTiming);
        }
    });
    return true;
}

bool DVAInterstitialCacheEntry::slotDidFailToLoadAdContentWithError(const DVASlotPtr& slot, const platform::Error& error) {
    std::weak_ptr<DVAInterstitialCacheEntry> weakSelf = std::static_pointer_cast<DVAInterstitialCacheEntry>(shared_from_this());
    onMainThread([weakSelf, slot, error] {
        auto self = weakSelf.lock();
        if (!self || !slot || slot != self->slot_) return;
        // loaded_ keeps its value here, so a failure that follows a success leaves both set.
        self->error_ = error;
        if (self->timeRecorder_) {
            self->timeRecorder_->endTimingVariableWithName(kFailTiming);
            self->timeRecorder_->cancelTimingVariableWithName(kLoadTiming);
        }
    });
    return true;
}

bool DVAInterstitialCacheEntry::slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) {
    ad->setMediationDelegate(std::static_pointer_cast<DVAInterstitialCacheEntry>(shared_from_this()));
    return true;
}

std::shared_ptr<DVAMAdNetworkConnector> DVAInterstitialCacheEntry::mediationConnectorForConfigurationNetworkConfiguration(
    const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& network) {
    return DVAMAdNetworkConnectorInterstitial::create(config, network);
}

std::optional<bool> DVAInterstitialCacheEntry::slotShouldProcessAdResponseError(const DVASlotPtr& slot,
                                                                                const std::shared_ptr<DVAAd>& ad,
                                                                                platform::Error* error) {
    // Orientation matters only with split screen off and the flag on; otherwise the response
    // passes unchecked.
    const bool flagApplies =
        !DVAApplication::sharedInstance()->isSplitScreenEnabled() &&
        platform::UserDefaults::standard()->boolForKey(kDVAViewControllerOnlySupportsApplicationOrientationKey);
    if (!flagApplies) return true;
    auto adView = slot ? slot->adView() : nullptr;
    // Without an ad view the check cannot pass and the response is refused. A missing ad is
    // checked as supporting no orientations (0).
    if (adView && dva_supportsOrientations(*adView, ad ? ad->supportedOrientations() : 0)) return true;
    if (error)
        *error = DVARequestError::errorWithCodeRequest(kDVAErrorReceivedInvalidResponse,
                                                       slot ? slot->loadingRequest() : nullptr);
    return false;
}
