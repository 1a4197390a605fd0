// DVASlot and mediation: whether the slot shows or serves a mediated ad, the
// size change of a mediated ad, mediation responses and the mediated
// network's view and interstitial. Main thread.
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Text.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/request/DVASlot.h"
#include "sdk/request/DVASlotMediation.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVARequestError.h"

namespace {
// Hands the slot's work to mediationManager_ when the server answers with a mediation response
// instead of an ad to render. processMediationAdResponse turns the body and headers into a
// configuration, makes the ad the slot's own and only then starts the mediation; its failures end
// the load before that point. Afterwards the slot reads the received connector and adapter name
// back from the manager. newAdSize_ links the steps: the response sets it, the mediated type is
// chosen from it, and the arrival of the mediated view clears it.
constexpr const char* kNoMediationDelegateMessage = "Current class not set up for processing mediation.";

// A response header by name, whatever its case.
std::optional<std::string> headerNamed(const std::optional<platform::Dictionary>& headers, std::string_view name) {
    if (!headers) return std::nullopt;
    // Only the header's key is lowercased, so the name passed in must already be lower case:
    // "x-zoro-ad-size" finds "X-Zoro-Ad-Size". A match whose value is not a string is passed over.
    for (const auto& [key, value] : *headers)
        if (platform::asciiLowercased(key) == name && value.isString()) return *value.asString();
    return std::nullopt;
}
} // namespace

bool DVASlot::isMediating() const { return ad_ && ad_->responseType() == DVAAdResponseType::Mediation; }

// Looks at the next request's extras, not at the loaded ad, so it can differ from isMediating. A
// "zw" entry that is present but null counts as absent.
bool DVASlot::isBeingMediated() const {
    if (!nextRequest_) return false;
    auto extras = nextRequest_->networkExtrasAdditionalParameters();
    const platform::Value* value = extras ? extras->find("zw") : nullptr;
    return value && !value->isNull();
}

bool DVASlot::changeAdTypeTo(const std::shared_ptr<DVAAdType>& adType) {
    // Only a change from one banner type to another can be passed on. On false,
    // setAdTypeAndReloadRequest takes the mediated view away and falls back to its own reload.
    if (!adType || !adType_ || adType_->isInterstitial() || adType->isInterstitial()) return false;
    return mediationManager_ && mediationManager_->changeAdTypeTo(adType);
}

void DVASlot::processMediationAdResponse(const std::shared_ptr<DVAAd>& ad) {
    platform::assertIsMainThread();
    auto self = selfSlot();
    if (auto responseDelegate = adResponseDelegate()) responseDelegate->slotWillProcessMediatedAdResponse(self, ad);
    if (!ad->mediationDelegate() || !mediationManager_) {
        // Passing false leaves the reload timer and the manager as they are; true would run
        // cancelPendingActions first.
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeCustomMessage(kDVAErrorMediationDataError, kNoMediationDelegateMessage), false);
        return;
    }
    willProcessMediationResponse();
    // A body that is no JSON object gives no dictionary, which the configuration rejects.
    platform::Dictionary response;
    bool decoded = false;
    if (ad->adHTML())
        if (auto value = platform::jsonParse(*ad->adHTML()); value && value->isDictionary()) {
            response = *value->asDictionary();
            decoded = true;
        }
    if (decoded) {
        // The headers only fill gaps, so a size in the body wins. This stays inside the decoded
        // case because a header added to an undecoded body would make its empty dictionary look
        // like content.
        if (!response.contains("default_slot_sz"))
            if (auto size = headerNamed(ad->responseHeaders(), "x-zoro-ad-slot-size")) response.set("default_slot_sz", *size);
        if (!response.contains("default_ad_sz"))
            if (auto size = headerNamed(ad->responseHeaders(), "x-zoro-ad-size")) response.set("default_ad_sz", *size);
    }
    platform::Error error;
    auto config = mediationManager_->configurationForResponse(adUnitID_.value_or(""), response, &error);
    if (!config) {
        didFailToReceiveAdWithErrorShouldCancelPendingActions(error, false);
        return;
    }
    // Waits for a valid configuration, so a rejected response never becomes the slot's current ad.
    finishedLoadingAdResponse(ad);
    const bool interstitial = adType_ && adType_->isInterstitial();
    // Without a size text, newAdSize_ keeps what loadAdHeaders took from the banner ad itself.
    if (const auto& sizeText = ad->customAdSizeString(); sizeText && !interstitial)
        newAdSize_ = DVAUsableSizeFromSizeString(*sizeText);
    auto mediatedType = adType_;
    // One dimension other than zero is enough to replace the type. Only the local mediatedType
    // changes; adType_ stays what the owner configured.
    if (!interstitial && (newAdSize_.width != 0 || newAdSize_.height != 0))
        mediatedType = DVAAdType::bannerAdTypeForSize(DVAAdSizeFromCGSize(newAdSize_));
    mediationManager_->mediate(mediatedType, config);
    if (!interstitial) {
        // The interval must be set before the timer is armed, because the timer reads it. An
        // interval of 0.5 becomes 0 and arms nothing, while 30 refreshes after 30 seconds.
        setReloadInterval(config->refreshInterval());
        scheduleAdReloadTimer();
    }
}

std::shared_ptr<DVAMAdNetworkConnector> DVASlot::mediationConnector() const {
    return mediationManager_ ? mediationManager_->receivedConnector() : nullptr;
}

std::optional<std::string> DVASlot::adNetworkClassName() const {
    // There is no name until the load has reached ValidAd; a direct ad then reports the SDK's own
    // adapter, a mediated one the adapter the manager received.
    if (state_ != DVASlotState::ValidAd) return std::nullopt;
    if (!isMediating()) return kDVAOwnNetworkAdapterClassName;
    return mediationManager_ ? mediationManager_->receivedAdapterClassName() : std::nullopt;
}

void DVASlot::setMediationConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    if (!connector || !mediationManager_) return;
    auto other = mediationManager_->slotOfConnector(connector);
    if (other.get() == this) return;
    // The other slot's ad is adopted before its connector, so this slot's ad matches the connector
    // it takes. A connector that belongs to no slot is taken without an ad.
    if (other) finishedLoadingAdResponse(other->ad());
    mediationManager_->takeConnector(connector);
}

void DVASlot::presentMediatedInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) {
    if (!isMediating() || !adType_ || !adType_->isInterstitial() || !mediationManager_) return;
    mediationManager_->presentInterstitialFromRootViewController(rootViewController);
}

platform::ViewControllerPtr DVASlot::viewControllerForPresentingModalView() const {
    auto delegate = slotDelegate();
    if (!delegate) return nullptr;
    // A delegate that gives no answer and one that answers null both end as nullptr.
    return delegate->rootViewController().value_or(nullptr);
}

void DVASlot::setViewForMediatedAd(const platform::ViewPtr& view) {
    auto self = selfSlot();
    auto delegate = slotDelegate();
    if (delegate) {
        delegate->slotDidReceiveMediatedAdView(self, view);
        delegate->layoutSubviewsIfNeeded();
    }
    // Cleared even without a delegate: setAdTypeAndReloadRequest hides the ad view for a reload
    // only while this size is 0 by 0, so a leftover size would keep the old view showing.
    newAdSize_ = {};
}
