#include "sdk/render/DVABannerAdViewDelegate.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLError.h"
#include "platform/web/WebViewCore.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdAppZMSGHandler.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAAppEventZMSGHandler.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/render/DVASwipeToViewControllerZMSGHandler.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVARequestError.h"

namespace {
constexpr const char* kViewLoadLabel = "native:view_load";
} // namespace

std::shared_ptr<DVABannerAdViewDelegate> DVABannerAdViewDelegate::createWithSlot(
    const std::shared_ptr<DVAAdViewSlot>& slot) {
    auto delegate = std::shared_ptr<DVABannerAdViewDelegate>(new DVABannerAdViewDelegate());
    delegate->setUpWithSlot(slot);
    return delegate;
}

void DVABannerAdViewDelegate::setUpWithSlot(const std::shared_ptr<DVAAdViewSlot>& slot) {
    addBaseZMSGHandlers();
    slot_ = slot;
    opener()->setSlot(slot);
    addZMSGHandler(DVAAppEventZMSGHandler::createWithSlot(slot));
    addZMSGHandler(DVAAdAppZMSGHandler::create());
    addZMSGHandler(DVASwipeToViewControllerZMSGHandler::createWithSlot(slot));
    delayPageLoadHandler_ =
        DVADelayPageLoadZMSGHandler::createWithDelegate(std::static_pointer_cast<DVABannerAdViewDelegate>(shared_from_this()));
    addZMSGHandler(delayPageLoadHandler_);
}

std::optional<bool> DVABannerAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    auto slot = this->slot();
    const bool interstitial = slot && slot->adType() && slot->adType()->isInterstitial();
    if (!interstitial) opener()->setViewController(adView ? adView->viewController() : nullptr);
    return DVAAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(adView, request, type);
}

bool DVABannerAdViewDelegate::adViewWillLoadContent(const std::shared_ptr<DVAAdView>& adView) {
    // A delay or a finished load of the previous content says nothing about this one.
    loadFinished_ = false;
    loadDelayed_ = false;
    ++delayGeneration_;
    if (delayPageLoadHandler_)
        delayPageLoadHandler_->resetWithDelegate(std::static_pointer_cast<DVABannerAdViewDelegate>(shared_from_this()));
    return DVAAdViewDelegate::adViewWillLoadContent(adView);
}

bool DVABannerAdViewDelegate::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    loadFinished_ = true;
    if (loadDelayed_) return true;
    DVAAdViewDelegate::adViewDidFinishLoad(adView);
    auto slot = this->slot();
    if (!slot) return true;
    if (const auto& csi = slot->CSI()) csi->recordTimestampForLabel(kViewLoadLabel);
    if (slot->state() != DVASlotState::Rendering) return true;
    slot->didReceiveValidAd();
    slot->didLoadAdHTMLInWebView();
    if (adView) adView->setHidden(false);
    slot->adFinishedLoadingContent();
    return true;
}

bool DVABannerAdViewDelegate::adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView,
                                                         const platform::Error& error) {
    DVAAdViewDelegate::adViewDidFailLoadWithError(adView, error);
    auto slot = this->slot();
    // Only a failure while the slot's ad loads in the view is the slot's:
    // with a valid ad it fails nothing, and while the next ad is still being
    // asked for or fetched (or after the slot has failed or ended) it
    // belongs to the page that ad will replace.
    if (!slot || slot->state() != DVASlotState::Rendering) return true;
    // A load cut short by the end of its page's process says so.
    if (error.userInfo.get(platform::kWebProcessEndedKey).boolValue()) {
        slot->didFailToReceiveAdWithErrorShouldCancelPendingActions(pageEndedError(*slot, error), false);
        return true;
    }
    slot->didFailToReceiveAdWithErrorShouldCancelPendingActions(
        DVARequestError::errorWithCodeRequest(kDVAErrorNetworkError, slot->loadingRequest()), false);
    return true;
}

bool DVABannerAdViewDelegate::adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                                                  const platform::Error& error) {
    auto slot = this->slot();
    // Whatever the load's state (a load the end cut short failed already),
    // a creative that had to be stopped (its page, or its page's process for
    // what the page did) is not shown again at once. One whose process
    // crashed or was killed from outside may be.
    const bool hadToStop = error.domain == kDVAAdViewErrorDomain ||
                           error.userInfo.get(platform::kWebProcessStoppedKey).boolValue();
    if (hadToStop && slot && adView && adView == slot->adView() && adView->ad())
        slot->adViewStoppedCreative(adView->ad());
    // Only the content of this view is gone: a load that the end cut short
    // has failed already, and a slot busy with its next ad loads it afresh.
    if (!slot || (slot->state() != DVASlotState::Rendering && slot->state() != DVASlotState::ValidAd)) return true;
    // A mediated ad is the network's own view, and a custom-rendered ad the
    // publisher's: neither is this page (which may still hold an earlier
    // ad), and each stays shown. The page is that of the ad being rendered,
    // else of the ad shown.
    const auto& ad = slot->loadingAd() ? slot->loadingAd() : slot->ad();
    if (ad && (ad->responseType() == DVAAdResponseType::Mediation ||
               ad->responseType() == DVAAdResponseType::CustomRendering))
        return true;
    loadFinished_ = false;
    slot->didFailToReceiveAdWithErrorShouldCancelPendingActions(pageEndedError(*slot, error), false);
    return true;
}

DVARequestError DVABannerAdViewDelegate::pageEndedError(DVAAdViewSlot& slot, const platform::Error& error) {
    // Why the page went (its process stopped answering, passed its memory
    // ceiling, crashed), for the publisher and in the log, with the ad named.
    // A page stopped over its budget says so in its description ("Stopped
    // the ad of ...: why.").
    std::string reason;
    if (error.domain == kDVAAdViewErrorDomain) {
        reason = error.localizedDescription();
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
    } else {
        const std::string why = error.userInfo.get(platform::kLocalizedFailureReasonKey).stringValue();
        reason = "the ad's page ended with its web process: " + (why.empty() ? "it ended" : why);
    }
    const auto& ad = slot.loadingAd() ? slot.loadingAd() : slot.ad();
    std::string named = "no ad";
    if (ad) named = ad->adURL() ? ad->adURL()->absoluteString() : "query " + ad->GWSQueryID().value_or("unknown");
    DVALogWithLevel(kDVALogLevelPublic, "The ad of ad unit %@ (%@) failed: %@.", slot.adUnitID().value_or(""), named,
                    reason);
    return DVARequestError::errorWithCodeRequestHTTPStatusCodeCustomMessage(kDVAErrorNetworkError,
                                                                           slot.loadingRequest(), 0,
                                                                           "Request Error: " + reason + ".");
}

bool DVABannerAdViewDelegate::adViewContentSizeDidChange(const std::shared_ptr<DVAAdView>&, platform::Size size) {
    if (auto slot = this->slot()) slot->updateContentSize(size);
    return true;
}

bool DVABannerAdViewDelegate::adViewDidLoadVideoWithSize(const std::shared_ptr<DVAAdView>&, platform::Size size) {
    if (auto slot = this->slot()) slot->adDidLoadVideoWithSize(size);
    return true;
}

bool DVABannerAdViewDelegate::adViewDidRecordImpression(const std::shared_ptr<DVAAdView>&) {
    if (auto slot = this->slot()) slot->adDidRecordImpression();
    return true;
}

bool DVABannerAdViewDelegate::adViewDidRecordClick(const std::shared_ptr<DVAAdView>&) {
    if (auto slot = this->slot()) slot->adDidRecordClick();
    return true;
}

std::shared_ptr<DVACSI> DVABannerAdViewDelegate::CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>&) {
    auto slot = this->slot();
    return slot ? slot->CSI() : nullptr;
}

void DVABannerAdViewDelegate::loadHandlerDidChangeDelayFromTo(const std::shared_ptr<DVADelayPageLoadZMSGHandler>&,
                                                              std::int64_t oldCount, std::int64_t newCount) {
    if (oldCount == 0 && newCount >= 1) {
        loadDelayed_ = true;
        // A page that never ends its delay would hold its slot in its load
        // for good (no refresh, no new request): after the limit the delay
        // ends as the page's own cancel would end it.
        const std::uint64_t generation = ++delayGeneration_;
        std::weak_ptr<DVABannerAdViewDelegate> weakSelf = std::static_pointer_cast<DVABannerAdViewDelegate>(shared_from_this());
        platform::DispatchQueue::main()->after(kDVAPageLoadDelayLimit, [weakSelf, generation] {
            auto self = weakSelf.lock();
            if (!self || !self->loadDelayed_ || self->delayGeneration_ != generation || !self->delayPageLoadHandler_) return;
            self->delayPageLoadHandler_->handleDelayLoadWithParameters(platform::Dictionary{{"cancel", "1"}});
        });
    } else if (oldCount >= 1 && newCount == 0) {
        loadDelayed_ = false;
        auto slot = this->slot();
        if (loadFinished_ && slot && slot->adView()) adViewDidFinishLoad(slot->adView());
    }
}

void DVABannerAdViewDelegate::loadHandlerDidCancel(const std::shared_ptr<DVADelayPageLoadZMSGHandler>&) {
    // The cancel ends the delay: nothing of this content is held back any more.
    loadDelayed_ = false;
    auto slot = this->slot();
    adViewDidFailLoadWithError(slot ? slot->adView() : nullptr,
                               platform::Error(platform::kURLErrorDomain, platform::URLErrorCancelled, {}));
}
