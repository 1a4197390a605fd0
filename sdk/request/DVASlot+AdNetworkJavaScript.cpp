// DVASlot and ad network script ads: an ad whose HTML is another network's
// script is shown in the slot's ad view without a fetch, under a delegate
// that watches for a passback and for visibly rendered content. Main thread.
#include "platform/foundation/Text.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVAAdNetworkJavaScriptAdViewDelegate.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVARequestError.h"

namespace {
constexpr const char* kEmptyAdHTMLMessage = "Empty ad HTML.";
} // namespace

void DVASlot::loadAdNetworkJavaScriptRequest(const std::shared_ptr<DVAAd>& ad) {
    if (!ad) return;
    if (ad->adHTML() && !ad->adHTML()->empty() && adView_) {
        if (auto previous = std::dynamic_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(adViewDelegate_))
            previous->stopRenderingTimer();
        adViewDelegate_ = DVAAdNetworkJavaScriptAdViewDelegate::createWithSlotPassbackURL(selfSlot(), ad->adNetworkPassbackURL());
        adView_->setDelegate(adViewDelegate_);
        adView_->setAd(ad);
        return;
    }
    didFailToReceiveAdWithErrorShouldCancelPendingActions(
        DVARequestError::errorWithCodeCustomMessage(kDVAErrorNetworkError, kEmptyAdHTMLMessage), true);
    // The slot tries again after its reload interval.
    scheduleAdReloadTimer();
}
