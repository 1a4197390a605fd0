// DVASlot response processing: the dispatch of a fetched ad by its response
// type (standard HTML into the slot's ad view, mediation, custom rendering),
// and the two operations through which every load ends. Main thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVAAd.h"
#include "sdk/request/DVAAdType.h"
#include "sdk/request/DVARequestError.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVACSIConfiguration.h"
#include "sdk/telemetry/DVACSIReporter.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/telemetry/DVAChronicleParameters.h"

namespace {
constexpr const char* kCustomRenderingFailedMessage = "Custom rendered ad could not be rendered by delegate.";
} // namespace

void DVASlot::processAdResponse(const std::shared_ptr<DVAAd>& ad) {
    if (!ad) return;
    const unsigned type = ad->responseType();
    if ((type == DVAAdResponseTypeHTML || type == DVAAdResponseTypeCustomRendering) && adLoadActionTimeRecorder_) {
        adLoadActionTimeRecorder_->endTimingVariableWithName("arf_ios");
        adLoadActionTimeRecorder_->endTimingVariableWithName("nwl_ios");
        adLoadActionTimeRecorder_->startTimingVariableWithName("awr_ios");
    }
    startedProcessingAd(ad);
    // A new ad ends the previous one's swipe to view controller.
    unscheduleSwipeToViewControllerChecker();
    disableSwipeToViewController();
    // PLACEHOLDER: the end of the previous ad's active view reporting arrives with that part.
    switch (type) {
    case DVAAdResponseTypeHTML:
    case DVAAdResponseTypeNative: processStandardAdResponse(ad); break;
    case DVAAdResponseTypeMediation: processMediationAdResponse(ad); break;
    case DVAAdResponseTypeCustomRendering: processCustomRenderingAdResponse(ad); break;
    default:
        // A response of no known type ends the load rather than leaving it in flight.
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeRequest(kDVAErrorReceivedInvalidResponse, loadingRequest_), false);
        break;
    }
}

void DVASlot::processStandardAdResponse(const std::shared_ptr<DVAAd>& ad) {
    auto self = selfSlot();
    if (auto responseDelegate = adResponseDelegate()) {
        platform::Error error;
        std::optional<bool> process = responseDelegate->slotShouldProcessAdResponseError(self, ad, &error);
        if (!error.domain.empty()) {
            didFailToReceiveAdWithErrorShouldCancelPendingActions(error, false);
            return;
        }
        if (process && !*process) {
            // The delegate has taken the ad over.
            didReceiveValidAd();
            DVAApplication::sharedInstance()->requesterDidEndRequest(this);
            return;
        }
    }
    setLoadingAd(ad);
    setReloadInterval(ad->reloadInterval());
    scheduleAdReloadTimer();
    if (const auto& sizeText = ad->customAdSizeString())
        newAdSize_ = adType_ && adType_->isInterstitial() ? platform::Size{} : DVACGSizeFromSizeString(*sizeText);
    if (adView_ && adView_->webView())
        if (auto scrollView = adView_->webView()->scrollView()) scrollView->setScrollEnabled(ad->scrollEnabled());
    const std::string html = ad->adHTML().value_or("");
    if (platform::trimmingBytes(html).empty() || !adView_) {
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeRequest(kDVAErrorNoFill, loadingRequest_), false);
        return;
    }
    // PLACEHOLDER: the ad view's debug dialog string and its opener's auto-click protection
    // are set here when the ad view gains them.
    willLoadAdHTMLInWebView();
    // PLACEHOLDER: the size hand-off to the owner (setViewForAdUsingView) arrives with response sizing;
    // until then the owner is handed the ad view.
    if (auto delegate = slotDelegate()) delegate->slotDidReceiveAdView(self, adView_);
    adView_->loadHTMLStringBaseURL(html, ad->adBaseURL());
}

void DVASlot::processCustomRenderingAdResponse(const std::shared_ptr<DVAAd>& ad) {
    // A custom-rendered ad never refreshes.
    reloadable_ = false;
    deactivateReloadTimer();
    pendingCustomRenderingAd_ = ad;
    if (placement()) renderPendingCustomRenderingAd();
}

void DVASlot::renderPendingCustomRenderingAd() {
    if (!pendingCustomRenderingAd_) return;
    auto previous = ad_;
    finishedLoadingAdResponse(pendingCustomRenderingAd_);
    pendingCustomRenderingAd_.reset();
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    platform::Error error;
    auto delegate = slotDelegate();
    if (delegate && delegate->slotNotifyPublisherToRenderCustomRenderingAdError(selfSlot(), ad_, &error).value_or(false))
        return;
    ad_ = previous;
    adFailedToReceiveContentWithError(
        error.domain.empty() ? DVARequestError::errorWithCodeCustomMessage(kDVAErrorInvalidArgument, kCustomRenderingFailedMessage)
                             : error);
}

void DVASlot::finishedLoadingAdResponse(const std::shared_ptr<DVAAd>& ad) {
    ad_ = ad;
    loadingAd_.reset();
    viewHasMadeImpression_ = false;
    // PLACEHOLDER: the end of the previous ad's active view reporting joins here with viewability.
    if (ad_) ad_->pingDebugSignal();
}

void DVASlot::sendCSIAdLoadTimings() {
    if (!adLoadActionTimeRecorder_) return;
    if (auto reporter = DVACSIReporter::createWithConfiguration(DVACSIConfiguration::defaultConfiguration()))
        reporter->reportTimeRecorderCompletionBlock(adLoadActionTimeRecorder_, {});
}

void DVASlot::adFailedToReceiveContentWithError(const platform::Error& error) {
    reportSlotEvent("loading_failed", DVAChronicleErrorParameters(error));
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    // Never inside the call that failed: a delegate that answers with a new
    // load must not re-enter the slot (and recurse) from within loadRequest.
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    platform::DispatchQueue::main()->async([weakSelf, error] {
        auto slot = weakSelf.lock();
        if (!slot || slot->state() == DVASlotStateInvalidated) return;
        if (auto delegate = slot->adLoadDelegate()) delegate->slotDidFailToLoadAdContentWithError(slot, error);
    });
}

void DVASlot::adFinishedLoadingContent() {
    // PLACEHOLDER: the "loading_succeeded" event and impression monitoring join here with their parts.
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    if (state_ == DVASlotStateInvalidated) return;
    if (ad_ && ad_->swipeToViewControllerConfigurations()) scheduleSwipeToViewControllerChecker();
    if (auto delegate = adLoadDelegate()) delegate->slotFinishedLoadingAdContent(selfSlot());
}
