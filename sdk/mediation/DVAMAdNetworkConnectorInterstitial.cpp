/*
 * Serves interstitials: it passes the request to the adapter, hands the result or failure to the
 * manager, and turns presentation callbacks into slot events, app-wide notifications and pings.
 * Receiving an ad clears the click flag, presenting it sends the impression, and leaving the app
 * sends the click. The result callbacks accept only the connector's own adapter.
 */
#include "sdk/mediation/DVAMAdNetworkConnectorInterstitial.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdType.h"

std::shared_ptr<DVAMAdNetworkConnectorInterstitial> DVAMAdNetworkConnectorInterstitial::create(
    std::shared_ptr<DVAMConfig> config, std::shared_ptr<DVAMAdNetworkConfig> networkConfig) {
    return std::shared_ptr<DVAMAdNetworkConnectorInterstitial>(
        new DVAMAdNetworkConnectorInterstitial(std::move(config), std::move(networkConfig)));
}

void DVAMAdNetworkConnectorInterstitial::getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType) {
    // A null type fails the same way as a wrong one, and the adapter is never asked.
    if (!adType || !adType->isInterstitial()) {
        failWithInternalError("Invalid mediation ad requested from interstitial object.");
        return;
    }
    if (!requireAdapterFor("interstitial")) return;
    adapter()->getInterstitial();
}

void DVAMAdNetworkConnectorInterstitial::adapterDidReceiveInterstitial(const DVAMAdNetworkAdapter* adapter) {
    if (!isOwnAdapter(adapter)) return;
    // Cleared before the manager hears of the ad, so that the new ad's first click pings again.
    clicked_ = false;
    if (auto manager = adManager()) manager->adRequestReturnsFromConnectorWithInterstitial(selfConnector(), nullptr);
}

void DVAMAdNetworkConnectorInterstitial::adapterDidFailAd(const DVAMAdNetworkAdapter* adapter,
                                                          const platform::Error& error) {
    if (!isOwnAdapter(adapter)) return;
    if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(selfConnector(), error);
}

void DVAMAdNetworkConnectorInterstitial::adapterWillPresentInterstitial(const DVAMAdNetworkAdapter*) {
    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerWillPresentFullScreenNotification,
                                                        nullptr);
    if (auto slot = this->slot()) slot->adWillPresentScreen();
    // The impression counts on presentation, not on receipt: an interstitial that is loaded but
    // never shown sends none.
    reportImpression();
}

void DVAMAdNetworkConnectorInterstitial::adapterWillDismissInterstitial(const DVAMAdNetworkAdapter*) {
    calledWillDismissInterstitial_ = true;
    if (auto slot = this->slot()) slot->adWillDismissScreen();
}

void DVAMAdNetworkConnectorInterstitial::adapterDidDismissInterstitial(const DVAMAdNetworkAdapter* adapter) {
    // Some adapters may report only the end of a dismissal. The missing step is made up here, so
    // the slot hears "will dismiss" before "did dismiss".
    if (!calledWillDismissInterstitial_) adapterWillDismissInterstitial(adapter);
    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerDidDismissFullScreenNotification,
                                                        nullptr);
    if (auto slot = this->slot()) slot->adDidDismissScreen();
}

void DVAMAdNetworkConnectorInterstitial::adapterWillLeaveApplication(const DVAMAdNetworkAdapter*) {
    if (auto slot = this->slot()) {
        slot->adWillLeaveApplication();
        slot->willLeaveAppDueToClick();
        slot->adWasClicked();
    }
    // Runs even without a slot; if the adapter already reported this click, reportClick sends
    // nothing more.
    reportClick();
}
