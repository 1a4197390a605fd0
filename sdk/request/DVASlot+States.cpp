// DVASlot states: every change of the state goes through one of these
// transitions, each with the bookkeeping of its step (the application
// statistics snapshot, the loading ad's timestamps, the load timings, the
// hand-over of failures). Main thread.
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVARequestError.h"

namespace {
// Moves a slot through its load, from the ad URL over fetching and rendering to a valid ad or a
// failure, with setState as the gate the transitions pass through. Timestamps go to loadingAd_
// while the load runs and to ad_ once finishedLoadingAdResponse has made that ad current. The
// application snapshot taken at the start is reused by the later steps. The test observer is one
// static shared by all slots, so it receives the slot along with the state.
std::function<void(const DVASlot&, DVASlotState)>& stateObserver() {
    static std::function<void(const DVASlot&, DVASlotState)> observer;
    return observer;
}
} // namespace

void DVASlot::setStateObserverForTesting(std::function<void(const DVASlot&, DVASlotState)> observer) {
    stateObserver() = std::move(observer);
}

void DVASlot::setState(DVASlotState state) {
    // Nothing leaves Invalidated through here, so a late answer cannot revive the slot, although
    // the rest of the calling transition still runs. Setting the same state again does not reach
    // the observer.
    if (state == state_ || state_ == DVASlotState::Invalidated) return;
    state_ = state;
    if (stateObserver()) stateObserver()(*this, state);
}

bool DVASlot::isMakingRequest() const {
    // Relies on the order of the enumerators: a new state placed between these two counts as a
    // load in progress, which makes shouldMakeRequest refuse others unless the delegate preempts.
    return state_ >= DVASlotState::AdURLRequested && state_ <= DVASlotState::Rendering;
}

void DVASlot::givePendingAdStatisticsBack() {
    if (pendingAdStatistics_.empty()) return;
    StatisticDictionarySet statistics;
    // The member is emptied before the application is called, so a second call stops at the guard
    // and no statistics are returned twice.
    statistics.swap(pendingAdStatistics_);
    DVAApplication::sharedInstance()->didNotSendAdStatistics(statistics);
}

void DVASlot::willRequestAdURL() {
    adLoadingStarted();
    setState(DVASlotState::AdURLRequested);
    // Taken once per load and kept: requestParameters sends it as "app", and willFetchAdContent
    // reads currts and seq_num from it.
    applicationStatistics_ = DVAApplication::sharedInstance()->nextRequestStatisticsDictionaryForSlot(this);
}

void DVASlot::didFailToRetrieveSDKCoreWithError(const platform::Error& error) {
    setState(DVASlotState::SDKCoreFailed);
    givePendingAdStatisticsBack();
    // Reported last, so a load started from the owner's callback finds the state and the
    // statistics already settled.
    adFailedToReceiveContentWithError(error);
}

void DVASlot::didReceiveAdURL() { setState(DVASlotState::AdURLReceived); }

void DVASlot::willFetchAdContent() {
    setState(DVASlotState::Fetching);
    if (!loadingAd_ || !loadingAd_->statistics()) return;
    const auto& statistics = loadingAd_->statistics();
    platform::Value now = DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds();
    const platform::Dictionary snapshot = applicationStatistics_.value_or(platform::Dictionary());
    const platform::Value* requestTime = snapshot.find("currts");
    // The request time comes from the snapshot so that it matches the one sent. With currts 1000
    // and a clock at 1400, treq is 1000 and tfetch 1400; without currts both are 1400.
    statistics->setObjectForKeyedSubscript(requestTime ? *requestTime : now, "treq");
    statistics->setObjectForKeyedSubscript(now, "tfetch");
    if (adUnitID_) statistics->setObjectForKeyedSubscript(*adUnitID_, "slotid");
    if (const platform::Value* sequence = snapshot.find("seq_num")) statistics->setObjectForKeyedSubscript(*sequence, "seq_num");
}

void DVASlot::didFetchAdContent() {
    if (loadingAd_ && loadingAd_->statistics())
        loadingAd_->statistics()->setObjectForKeyedSubscript(DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds(), "tresponse");
    // loadAdURLWithParameters counts these application-wide keys up by scenario. A completed fetch
    // starts them again at 0; a failed one does not come here and leaves the counts standing.
    auto statistics = DVAApplication::sharedInstance()->statistics();
    for (const char* key : {"oar", "bas_on", "bas_off"})
        statistics->setObjectForKeyShouldNotifyDelegate(platform::Value(0), key, false);
}

void DVASlot::willProcessMediationResponse() {
    if (loadingAd_ && loadingAd_->statistics())
        loadingAd_->statistics()->setObjectForKeyShouldNotifyDelegate(true, "ismediation", true);
    setState(DVASlotState::Fetching);
}

void DVASlot::didFailToReceiveAdWithErrorShouldCancelPendingActions(const std::optional<platform::Error>& error,
                                                                    bool cancel) {
    // Cancelling already returns the pending statistics, so the later call to give them back then
    // finds nothing to do.
    if (cancel) cancelPendingActions();
    // A caller without an error still produces one, an internal error, so the timing report and
    // the owner both have something to show.
    platform::Error reported = error.value_or(DVARequestError::errorWithCodeRequest(kDVAErrorInternalError, nullptr));
    if (adLoadActionTimeRecorder_) {
        // The timings are cancelled, not ended, so a failed load reports no duration for them.
        // This has to come before sendCSIAdLoadTimings.
        adLoadActionTimeRecorder_->cancelTimingVariableWithName("awr_ios");
        adLoadActionTimeRecorder_->cancelTimingVariableWithName("ttc_ios");
        adLoadActionTimeRecorder_->setCustomizedParameterValueForKey(reported.localizedDescription(), "rqe");
    }
    sendCSIAdLoadTimings();
    setState(DVASlotState::Failed);
    loadingAd_.reset();
    givePendingAdStatisticsBack();
    // Comes after the loading ad is dropped and the state is Failed, so isMakingRequest no longer
    // blocks a retry made from the callback.
    adFailedToReceiveContentWithError(reported);
}

void DVASlot::didReceiveValidAd() {
    if (adLoadActionTimeRecorder_) {
        // Both timings must end before they are sent on, or the report would go out without their
        // durations.
        adLoadActionTimeRecorder_->endTimingVariableWithName("awr_ios");
        adLoadActionTimeRecorder_->endTimingVariableWithName("ttc_ios");
    }
    sendCSIAdLoadTimings();
    setState(DVASlotState::ValidAd);
    // The statistics sent with this request count as delivered.
    pendingAdStatistics_.clear();
}

void DVASlot::willStartAdRendering() { setState(DVASlotState::Rendering); }

void DVASlot::didLoadAdHTMLInWebView() {
    // Makes the loading ad the current one, which is why the load time below is written through
    // ad_.
    finishedLoadingAdResponse(loadingAd_);
    if (adView_) adView_->setTouched(false);
    platform::Value now = DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds();
    if (ad_ && ad_->statistics()) ad_->statistics()->setObjectForKeyShouldNotifyDelegate(now, "tload", true);
    // Uses the same clock reading as tload, so the slot's and the ad's load times agree.
    timeLastLoaded_ = now;
    postVolumeNotification();
}

void DVASlot::didMakeAdImpression() {
    // Each call counts and pings again, so this must run once per impression.
    DVAApplication::sharedInstance()->statistics()->incrementNumberForKeyShouldNotifyDelegate("pimp", false);
    pingImpressionURLs();
    viewHasMadeImpression_ = true;
    startActiveViewReportingIfEnabled();
}

void DVASlot::willLeaveAppDueToClick() {
    // Marked before the application is told, so the ad it receives already carries the flag.
    if (ad_ && ad_->statistics()) ad_->statistics()->setObjectForKeyShouldNotifyDelegate(true, "pclb", true);
    DVAApplication::sharedInstance()->willLeaveApplicationDueToClickOnAd(ad_);
}
