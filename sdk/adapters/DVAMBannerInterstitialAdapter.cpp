/*
 * Relays the events of a banner and an interstitial to the mediation connector, and passes
 * presenting and resizing the other way. The two ad objects are not created here: derived classes
 * can set them through the protected members, and either may be null. Events that carry only the
 * adapter go through tellConnector, while those with a view, an error or a possible extra click
 * lock the connector themselves. Once the connector is gone, events are dropped, yet the delegate
 * calls still return true.
 */
#include "sdk/adapters/DVAMBannerInterstitialAdapter.h"

#include "sdk/mediation/DVAMAdNetworkConnector.h"

// Only the adapter's own ad objects are touched: their delegates are cleared.
DVAMBannerInterstitialAdapter::~DVAMBannerInterstitialAdapter() { clearDelegates(); }

// The ad objects stay held, so presenting and resizing still reach them; only their events stop
// arriving here.
void DVAMBannerInterstitialAdapter::stopBeingDelegate() { clearDelegates(); }

// Not virtual, so the destructor can use it as well. Repeating it does no harm, which matters
// because stopBeingDelegate is normally followed by the destructor.
void DVAMBannerInterstitialAdapter::clearDelegates() {
    if (bannerView_) bannerView_->setDelegate({});
    if (interstitial_) interstitial_->setDelegate({});
}

// Takes the event as a pointer to a connector method: interstitialDidReceiveAd passes
// adapterDidReceiveInterstitial, and the connector gets that call with this adapter as its
// argument. The connector is dereferenced first because shared_ptr has no operator for member
// pointers.
bool DVAMBannerInterstitialAdapter::tellConnector(void (DVAMAdNetworkConnector::*event)(const DVAMAdNetworkAdapter*)) {
    if (auto connector = this->connector()) ((*connector).*event)(this);
    return true;
}

void DVAMBannerInterstitialAdapter::presentInterstitialFromRootViewController(
    const platform::ViewControllerPtr& rootViewController) {
    // Without an interstitial nothing happens and the connector hears nothing. Otherwise
    // will-present is not sent from here but follows from the interstitial's own delegate call.
    if (interstitial_) interstitial_->presentFromRootViewController(rootViewController);
}

bool DVAMBannerInterstitialAdapter::changeAdSizeTo(DVAAdSize adSize) {
    if (!bannerView_) return false;
    bannerView_->setAdSize(adSize);
    return true;
}

// ---- Banner delegate ----

bool DVAMBannerInterstitialAdapter::adViewDidReceiveAd(const std::shared_ptr<DVABannerView>& view) {
    // Hands on the view that made the call, not bannerView_.
    if (auto connector = this->connector()) connector->adapterDidReceiveAdView(this, view);
    return true;
}

bool DVAMBannerInterstitialAdapter::adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&,
                                                                      const platform::Error& error) {
    // Banner and interstitial failures end in the same connector call, with the error passed on
    // unchanged.
    if (auto connector = this->connector()) connector->adapterDidFailAd(this, error);
    return true;
}

bool DVAMBannerInterstitialAdapter::adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) {
    // One lock covers both calls, so the connector cannot vanish between them. With
    // bannerScreensAreClicks_ true it hears adapterDidGetAdClick and then
    // adapterWillPresentFullScreenModal; with false, only the second.
    if (auto connector = this->connector()) {
        if (bannerScreensAreClicks_) connector->adapterDidGetAdClick(this);
        connector->adapterWillPresentFullScreenModal(this);
    }
    return true;
}

// Closing a screen does not count as a click, whatever bannerScreensAreClicks_ says.
bool DVAMBannerInterstitialAdapter::adViewWillDismissScreen(const std::shared_ptr<DVABannerView>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterWillDismissFullScreenModal);
}

bool DVAMBannerInterstitialAdapter::adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterDidDismissFullScreenModal);
}

bool DVAMBannerInterstitialAdapter::adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) {
    // Same order as for an opened screen: the click has to reach the connector before the news
    // that the app is being left.
    if (auto connector = this->connector()) {
        if (bannerScreensAreClicks_) connector->adapterDidGetAdClick(this);
        connector->adapterWillLeaveApplication(this);
    }
    return true;
}

// ---- Interstitial delegate ----

bool DVAMBannerInterstitialAdapter::interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterDidReceiveInterstitial);
}

bool DVAMBannerInterstitialAdapter::interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&,
                                                                            const platform::Error& error) {
    if (auto connector = this->connector()) connector->adapterDidFailAd(this, error);
    return true;
}

// Interstitial screens use the connector's interstitial events, whereas banner screens use the
// full-screen modal ones.
bool DVAMBannerInterstitialAdapter::interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterWillPresentInterstitial);
}

bool DVAMBannerInterstitialAdapter::interstitialWillDismissScreen(const std::shared_ptr<DVAInterstitial>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterWillDismissInterstitial);
}

bool DVAMBannerInterstitialAdapter::interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterDidDismissInterstitial);
}

// No click is added here, unlike for the banner: an interstitial reports its clicks separately,
// through interstitialDidReceiveAdClick.
bool DVAMBannerInterstitialAdapter::interstitialWillLeaveApplication(const std::shared_ptr<DVAInterstitial>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterWillLeaveApplication);
}

bool DVAMBannerInterstitialAdapter::interstitialDidReceiveAdClick(const std::shared_ptr<DVAInterstitial>&) {
    return tellConnector(&DVAMAdNetworkConnector::adapterDidGetAdClick);
}
