// DVASlot and mediation: whether the slot shows or serves a mediated ad, the
// size change of a mediated ad, and mediation responses. Main thread.
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/request/DVAAd.h"
#include "sdk/request/DVAAdType.h"
#include "sdk/request/DVARequestError.h"
#include "sdk/request/DVASlot.h"

bool DVASlot::isMediating() const { return ad_ && ad_->responseType() == DVAAdResponseTypeMediation; }

bool DVASlot::isBeingMediated() const {
    if (!nextRequest_) return false;
    auto extras = nextRequest_->networkExtrasAdditionalParameters();
    const platform::Value* value = extras ? extras->find("zw") : nullptr;
    return value && !value->isNull();
}

bool DVASlot::changeAdTypeTo(const std::shared_ptr<DVAAdType>& adType) {
    if (!adType || !adType_ || adType_->isInterstitial() || adType->isInterstitial()) return false;
    return mediationManager_->changeAdTypeTo(adType);
}

void DVASlot::processMediationAdResponse(const std::shared_ptr<DVAAd>& ad) {
    willProcessMediationResponse();
    if (const auto& sizeText = ad->customAdSizeString(); sizeText && adType_ && !adType_->isInterstitial())
        newAdSize_ = DVACGSizeFromSizeString(*sizeText);
    setReloadInterval(ad->reloadInterval());
    scheduleAdReloadTimer();
    // The manager has no waterfall yet, so no network can fill the response.
    didFailToReceiveAdWithErrorShouldCancelPendingActions(
        DVARequestError::errorWithCodeRequest(kDVAErrorNoFill, loadingRequest_), false);
}
