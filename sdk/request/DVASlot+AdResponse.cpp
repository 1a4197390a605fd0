// DVASlot response processing: the dispatch of a fetched ad by its response
// type (standard HTML into the slot's ad view, mediation, custom rendering),
// the size hand-off to the owner, the content-size report, impression
// monitoring and the two operations through which every load ends. Main
// thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVAImpressionMonitor.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdNetworkJavaScriptAdViewDelegate.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVABannerAdViewDelegate.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVACSIConfiguration.h"
#include "sdk/telemetry/DVACSIReporter.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/telemetry/DVAChronicleParameters.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVARequestError.h"


namespace {
// Takes a fetched ad from processAdResponse to one of two ends, adFinishedLoadingContent or
// adFailedToReceiveContentWithError. Processing first closes what belonged to the previous ad,
// then branches on the response type. The standard path records the loading ad and its size, lets
// setViewForAdUsingView settle the layout and hands the ad to the view, whose delegate ends the
// load later. The custom path keeps its ad pending until the slot has a placement. newAdSize_
// links the steps: the standard path writes it, and the sizing code reads and then clears it.
constexpr const char* kCustomRenderingFailedMessage = "Custom rendered ad could not be rendered by delegate.";

// Both sides must be zero: 0x0 counts as no size, while 320x0 does not.
bool isZero(platform::Size size) { return size.width == 0 && size.height == 0; }
} // namespace

void DVASlot::processAdResponse(const std::shared_ptr<DVAAd>& ad) {
    if (!ad) return;
    const DVAAdResponseType type = ad->responseType();
    // Native ads share the standard path below but are not timed here.
    if ((type == DVAAdResponseType::HTML || type == DVAAdResponseType::CustomRendering) && adLoadActionTimeRecorder_) {
        adLoadActionTimeRecorder_->endTimingVariableWithName("arf_ios");
        adLoadActionTimeRecorder_->endTimingVariableWithName("nwl_ios");
        adLoadActionTimeRecorder_->startTimingVariableWithName("awr_ios");
    }
    startedProcessingAd(ad);
    finishActiveViewReporting();
    // A new ad ends the previous one's swipe to view controller.
    unscheduleSwipeToViewControllerChecker();
    disableSwipeToViewController();
    swipeableStoreProductViewController_.reset();
    switch (type) {
    case DVAAdResponseType::HTML:
    // A native response takes the HTML path too, so without HTML text it ends there as a no-fill
    // unless the response delegate or the stopped-creative check ends it first.
    case DVAAdResponseType::Native: processStandardAdResponse(ad); break;
    case DVAAdResponseType::Mediation: processMediationAdResponse(ad); break;
    case DVAAdResponseType::CustomRendering: processCustomRenderingAdResponse(ad); break;
    default:
        // A response of no known type ends the load rather than leaving it in flight.
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeRequest(kDVAErrorReceivedInvalidResponse, loadingRequest_), false);
        break;
    }
}

// Does nothing unless the current delegate is a script ad's, so an ordinary delegate is kept from
// one ad to the next.
void DVASlot::useBannerAdViewDelegate() {
    auto scriptDelegate = std::dynamic_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(adViewDelegate_);
    if (!scriptDelegate) return;
    // The script ad's delegate acts on its first page only; later ads get an ordinary one.
    scriptDelegate->stopRenderingTimer();
    adViewDelegate_ = DVABannerAdViewDelegate::createWithSlot(selfSlot());
    // The view has to be given the new delegate as well, or it would go on reporting to the script
    // ad's.
    if (adView_) adView_->setDelegate(adViewDelegate_);
}

// The order of the checks matters: the response delegate decides first, then the stopped creatives
// are looked up, and only an ad that passes both changes the slot's loading ad, reload interval
// and size.
void DVASlot::processStandardAdResponse(const std::shared_ptr<DVAAd>& ad) {
    auto self = selfSlot();
    if (auto responseDelegate = adResponseDelegate()) {
        platform::Error error;
        std::optional<bool> process = responseDelegate->slotShouldProcessAdResponseError(self, ad, &error);
        // An error with a domain fails the load whatever the delegate answered. Without one, only
        // an explicit false stops processing here; true and no answer both go on.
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
    // Checked before setLoadingAd, so a refused ad never becomes the loading ad and its reload
    // interval is not adopted.
    if (stoppedCreatives_.contains(*ad)) {
        refuseStoppedCreative();
        return;
    }
    setLoadingAd(ad);
    setReloadInterval(ad->reloadInterval());
    // Scheduled before the HTML is looked at, so an ad that turns out to be empty has gone through
    // this step too.
    scheduleAdReloadTimer();
    // An interstitial gets a zero size, which the sizing code treats as no size from the ad.
    if (const auto& sizeText = ad->customAdSizeString())
        newAdSize_ = adType_ && adType_->isInterstitial() ? platform::Size{} : DVAUsableSizeFromSizeString(*sizeText);
    if (adView_ && adView_->webView())
        if (auto scrollView = adView_->webView()->scrollView()) scrollView->setScrollEnabled(ad->scrollEnabled());
    const std::string html = ad->adHTML().value_or("");
    // HTML with nothing left after trimming counts as no ad, and so does a slot without an ad view
    // to show it in.
    if (platform::trimmingBytes(html).empty() || !adView_) {
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeRequest(kDVAErrorNoFill, loadingRequest_), false);
        return;
    }
    adView_->setAdDebugDialogString(ad->debugDialogString());
    if (auto opener = adViewDelegate_ ? adViewDelegate_->opener() : nullptr)
        opener->setAutoClickProtection(ad->autoClickProtection());
    willLoadAdHTMLInWebView();
    // Needs loadingAd_ and newAdSize_ from above, and runs before setAd so that the layout is
    // settled before the view gets the page.
    setViewForAdUsingView(adView_);
    // The load ends in the ad view's delegate when the page has loaded.
    adView_->setAd(ad);
}

void DVASlot::adViewStoppedCreative(const std::shared_ptr<DVAAd>& ad) {
    // Stores the ad's value rather than the pointer, so a later response with an equal ad is
    // recognised although it is a different object.
    if (ad) stoppedCreatives_.add(*ad);
}

// Allows one more request. When askedAgainForStoppedCreative_ is already set, the load fails
// instead, which keeps a server that repeats the same ad from causing an endless loop of requests.
void DVASlot::refuseStoppedCreative() {
    const std::string unit = adUnitID_ ? " of ad unit " + *adUnitID_ : std::string();
    if (askedAgainForStoppedCreative_) {
        DVALogWithLevel(kDVALogLevelPublic, "%@",
                        "The ad" + unit + " is one this slot had to stop before, again: the load fails.");
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeRequestHTTPStatusCodeCustomMessage(
                kDVAErrorNoFill, loadingRequest_, 0, "The ad server sent again an ad that had to be stopped."),
            false);
        return;
    }
    DVALogWithLevel(kDVALogLevelPublic, "%@",
                    "The ad" + unit + " is one this slot had to stop before: it is not shown, and another is asked for.");
    // From the main queue: this is the fetcher's answer, which the new load ends.
    platform::DispatchQueue::main()->async(
        [weakSelf = std::weak_ptr<DVASlot>(selfSlot()), request = loadingRequest_, autoRefresh = hasAutoRefreshed_] {
            // Unless another load took its place meanwhile.
            auto self = weakSelf.lock();
            // The request pointer identifies the load: if the slot has moved on to another
            // request, or is no longer loading, the retry is dropped.
            if (!self || self->loadingRequest_ != request || !self->isMakingRequest()) return;
            self->cancelLoad();
            // Set after the old load is cancelled and before the new one starts, so the mark
            // belongs to the retry.
            self->askingAgainForStoppedCreative_ = true;
            // Uses the captured request, which does not depend on what cancelLoad leaves in
            // loadingRequest_.
            self->setNextRequest(request);
            self->loadNextRequestWithAutoRefresh(autoRefresh);
        });
}

// ---- Sizing ----

void DVASlot::setViewForAdUsingView(const std::shared_ptr<DVAAdView>& view) {
    auto self = selfSlot();
    auto delegate = slotDelegate();
    if (delegate) delegate->slotDidReceiveAdView(self, view);
    // Clears the previous ad's size, so updateContentSize cannot report that height for this ad.
    if (adView_) adView_->setAdResponseSize({});
    bool fluidAccepted = false;
    if (delegate) {
        // A list of valid sizes takes precedence; the owner's single size is asked for only when
        // there is no list.
        if (auto validSizes = delegate->validAdSizes())
            fluidAccepted = validateAdResponseWithAdSizeAndValidAdSizes(kDVAAdSizeFluid, *validSizes);
        else if (auto size = delegate->adSize())
            fluidAccepted = DVAAdSizeIsFluid(*size);
    }
    // A fixed-size ad in a fluid slot keeps its own height. With a 300x250 ad and an owner 320
    // wide, updateContentSize later reports 320x250: the owner's width and the ad's height.
    if (loadingAd_ && !loadingAd_->fluid() && fluidAccepted && !isZero(newAdSize_) && adView_)
        adView_->setAdResponseSize(newAdSize_);
    const DVAAdSize multiSize = adSizeForMultiSizeAd();
    // The invalid size is the answer for "no resize needed", so it must not reach the owner as a
    // size.
    if (delegate && !DVAAdSizeEqualToAdSize(multiSize, kDVAAdSizeInvalid)) {
        delegate->slotWillResizeToAdSize(self, multiSize);
        // Hidden first: the owner shows the ad view again at its new size when the page has loaded.
        const bool wasHidden = adView_ && adView_->isHidden();
        if (adView_) adView_->setHidden(true);
        // If the owner declines the new size, the view returns to the visibility it had before;
        // otherwise an ad view that was showing would stay hidden.
        if (!delegate->setAdSizeAndReload(multiSize, false) && adView_) adView_->setHidden(wasHidden);
    }
    if (delegate) delegate->layoutSubviewsIfNeeded();
    // The size applies to this ad only; the next one may bring none.
    newAdSize_ = {};
}

// Picks the size the slot should change to, or the invalid size for no change. Fluid in the list
// wins over the ad's own size and takes the owner's bounds when they are known.
DVAAdSize DVASlot::adSizeForMultiSizeAd() {
    auto delegate = slotDelegate();
    std::optional<platform::Array> validSizes = delegate ? delegate->validAdSizes() : std::nullopt;
    if (!validSizes) return kDVAAdSizeInvalid;
    if (validateAdResponseWithAdSizeAndValidAdSizes(kDVAAdSizeFluid, *validSizes)) {
        auto bounds = delegate->bounds();
        if (!bounds) return kDVAAdSizeFluid;
        return DVAFluidAdSizeWithCGSize(bounds->standardized().size);
    }
    const DVAAdSize responseSize = DVAAdSizeFromCGSize(newAdSize_);
    const platform::Size current = adType_ ? DVACGSizeFromAdSize(adType_->adSize()) : platform::Size{};
    // With valid sizes 320x50 and 300x250 and a current size of 320x50, a 300x250 ad returns
    // 300x250. If the slot is already 300x250, or the ad gave no size, the result is invalid and
    // nothing is resized.
    if (validateAdResponseWithAdSizeAndValidAdSizes(responseSize, *validSizes) && !(current == newAdSize_) &&
        !isZero(newAdSize_))
        return responseSize;
    return kDVAAdSizeInvalid;
}

// Looks for an exact match. List entries that are the invalid size are skipped, so the invalid
// size itself is never accepted, and an empty list accepts nothing.
bool DVASlot::validateAdResponseWithAdSizeAndValidAdSizes(const DVAAdSize& size, const platform::Array& validSizes) {
    for (const platform::Value& boxed : validSizes) {
        const DVAAdSize candidate = DVAAdSizeFromValue(boxed);
        if (!DVAAdSizeEqualToAdSize(candidate, kDVAAdSizeInvalid) && DVAAdSizeEqualToAdSize(candidate, size)) return true;
    }
    return false;
}

void DVASlot::updateContentSize(platform::Size size) {
    auto delegate = slotDelegate();
    if (!delegate) return;
    // A page that reports no usable size (negative, not a number) is not passed on.
    if (!(DVAUsableSize(size) == size)) return;
    // The ad already received comes first; the loading ad stands in only while there is none.
    const auto& ad = ad_ ? ad_ : loadingAd_;
    const platform::Size responseSize = adView_ ? adView_->adResponseSize() : platform::Size();
    const bool zeroResponseSize = isZero(responseSize);
    const bool fluid = ad && ad->fluid();
    // An ad that is not fluid and has no stored response size keeps the slot's size, so its page's
    // size is not passed on.
    if (!fluid && zeroResponseSize) return;
    const double width = delegate->bounds() ? delegate->bounds()->size.width : size.width;
    // A fluid ad without a response size follows its page: a 320x180 page in an owner 375 wide is
    // reported as 375x180.
    const double height = zeroResponseSize ? size.height : responseSize.height;
    delegate->slotContentSizeDidChange(selfSlot(), platform::Size{width, height});
}

// ---- Custom rendering ----

void DVASlot::processCustomRenderingAdResponse(const std::shared_ptr<DVAAd>& ad) {
    // A custom-rendered ad never refreshes.
    reloadable_ = false;
    deactivateReloadTimer();
    // Held in the slot because the owner may not have set a placement yet;
    // renderPendingCustomRenderingAd can then be called later and does nothing if no ad is
    // waiting.
    pendingCustomRenderingAd_ = ad;
    if (placement()) renderPendingCustomRenderingAd();
}

void DVASlot::renderPendingCustomRenderingAd() {
    if (!pendingCustomRenderingAd_) return;
    // Kept because the next call overwrites ad_ before the publisher has agreed to render the new
    // ad.
    auto previous = ad_;
    finishedLoadingAdResponse(pendingCustomRenderingAd_);
    pendingCustomRenderingAd_.reset();
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    platform::Error error;
    auto delegate = slotDelegate();
    // No answer counts as a refusal, just like false, and so does a missing delegate.
    if (delegate && delegate->slotNotifyPublisherToRenderCustomRenderingAdError(selfSlot(), ad_, &error).value_or(false))
        return;
    // The refused ad must not remain as the slot's current ad, so the earlier one, possibly none,
    // comes back before the failure is reported.
    ad_ = previous;
    // The load ends as a failure (state 7): its timings end and its statistics go back.
    didFailToReceiveAdWithErrorShouldCancelPendingActions(
        error.domain.empty()
            ? DVARequestError::errorWithCodeCustomMessage(kDVAErrorInvalidArgument, kCustomRenderingFailedMessage)
            : error,
        false);
}

void DVASlot::finishedLoadingAdResponse(const std::shared_ptr<DVAAd>& ad) {
    // Assigned before loadingAd_ is reset: the parameter is a reference, and if a caller passes
    // loadingAd_ itself the reset would empty it first.
    ad_ = ad;
    loadingAd_.reset();
    viewHasMadeImpression_ = false;
    finishActiveViewReporting();
    if (ad_) ad_->pingDebugSignal();
}

// ---- Impressions ----

void DVASlot::startImpressionMonitoring() {
    if (adType_ && adType_->isInterstitial()) return;
    // The old monitor is detached before it is replaced, so it cannot report an impression for the
    // new ad.
    if (impressionMonitor_) impressionMonitor_->setDelegate({});
    impressionMonitor_ = DVAImpressionMonitor::createWithViewImpressionDefinition(
        adView_, ad_ ? static_cast<std::int32_t>(ad_->impressionDefinition()) : DVAImpressionMonitorDefinitionAdLoaded);
    impressionMonitor_->setDelegate(std::static_pointer_cast<DVAImpressionMonitorDelegate>(selfSlot()));
    impressionMonitor_->startMonitoring();
}

void DVASlot::impressionMonitorDidMonitorImpression(const std::shared_ptr<DVAImpressionMonitor>& monitor) {
    // A report from a monitor that has since been replaced is ignored.
    if (monitor != impressionMonitor_) return;
    didMakeAdImpression();
    // At most one monitored impression per ad.
    impressionMonitor_->setDelegate({});
    impressionMonitor_.reset();
}

void DVASlot::sendCSIAdLoadTimings() {
    if (!adLoadActionTimeRecorder_) return;
    if (auto reporter = DVACSIReporter::createWithConfiguration(DVACSIConfiguration::defaultConfiguration()))
        reporter->reportTimeRecorderCompletionBlock(adLoadActionTimeRecorder_, {});
}

// ---- The end of a load ----

void DVASlot::adFailedToReceiveContentWithError(const platform::Error& error) {
    reportSlotEvent("loading_failed", DVAChronicleErrorParameters(error));
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    // Never inside the call that failed: a delegate that answers with a new
    // load must not re-enter the slot (and recurse) from within loadRequest.
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    platform::DispatchQueue::main()->async([weakSelf, error] {
        auto slot = weakSelf.lock();
        // The state is checked again on delivery, since the slot may have been released or
        // invalidated while the block was queued.
        if (!slot || slot->state() == DVASlotState::Invalidated) return;
        if (auto delegate = slot->adLoadDelegate()) delegate->slotDidFailToLoadAdContentWithError(slot, error);
    });
}

void DVASlot::adFinishedLoadingContent() {
    reportSlotEvent("loading_succeeded", 1);
    // An invalidated slot still logs the event and ends its request, but starts no monitoring and
    // tells no delegate.
    if (state_ == DVASlotState::Invalidated) {
        DVAApplication::sharedInstance()->requesterDidEndRequest(this);
        return;
    }
    if (ad_ && ad_->swipeToViewControllerConfigurations()) scheduleSwipeToViewControllerChecker();
    startImpressionMonitoring();
    // Comes before the delegate call, so a delegate that starts another load from its callback
    // does so after this request has ended.
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    if (auto delegate = adLoadDelegate()) delegate->slotFinishedLoadingAdContent(selfSlot());
}
