/*
 * Carries a banner request from the manager to the network's adapter and the adapter's answers
 * back to the manager and the slot. A request settles on a size, is checked, and then goes to the
 * adapter; a received view goes to the manager first and then gets an impression monitor. Views
 * and failures both update the same pair of flags, which tell a first answer from a later one.
 * Clicks, screen changes and app events go to the slot or its delegate as they arrive.
 */
#include "sdk/formats/DVAMAdNetworkConnectorBanner.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/formats/DVAMediatedBannerAd.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVARequestError.h"

std::shared_ptr<DVAMAdNetworkConnectorBanner> DVAMAdNetworkConnectorBanner::create(
    std::shared_ptr<DVAMConfig> config, std::shared_ptr<DVAMAdNetworkConfig> networkConfig) {
    return std::shared_ptr<DVAMAdNetworkConnectorBanner>(
        new DVAMAdNetworkConnectorBanner(std::move(config), std::move(networkConfig)));
}

DVAMAdNetworkConnectorBanner::~DVAMAdNetworkConnectorBanner() {
    // The monitor can be held elsewhere through `impressionMonitor()`, so it is detached from the
    // connector that is going away.
    if (impressionMonitor_) impressionMonitor_->setDelegate({});
}

// The network's first slot size wins, then the response's default, then the ad type's own size.
// Only the first list entry is looked at. The default is used when that entry gives 0 by 0, and
// one nonzero side is enough to replace the ad type's size: 320 by 0 skips the default and is
// returned, leaving the verdict to the caller's validity check.
DVAAdSize DVAMAdNetworkConnectorBanner::bannerSizeForAdType(const std::shared_ptr<DVAAdType>& adType) const {
    DVAAdSize size = adType ? adType->adSize() : DVAAdSizeFromCGSize({});
    platform::Size slotSize;
    if (const auto& sizes = networkConfig()->slotSizes(); sizes && !sizes->empty())
        if (const std::string* text = sizes->front().asString()) slotSize = DVAUsableSizeFromSizeString(*text);
    if (slotSize.width == 0 && slotSize.height == 0 && mediationConfig()->defaultSlotSize())
        slotSize = DVAUsableSizeFromSizeString(*mediationConfig()->defaultSlotSize());
    if (slotSize.width != 0 || slotSize.height != 0) size = DVAAdSizeFromCGSize(slotSize);
    return size;
}

void DVAMAdNetworkConnectorBanner::getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType) {
    if (!adType || adType->isInterstitial()) {
        failWithInternalError("Connector " + className() + " doesn't support interstitial");
        return;
    }
    const DVAAdSize size = bannerSizeForAdType(adType);
    if (!DVAAdSizeIsValidWithError(size, nullptr)) {
        failWithInternalError("Banner adType requested is invalid.");
        return;
    }
    if (!requireAdapterFor("banner")) return;
    // Emptied before the adapter is asked, so events of an earlier request are not mixed in and
    // events sent from inside the call below are kept.
    queuedAppEvents_ = {};
    adapter()->getBannerWithSize(size);
}

void DVAMAdNetworkConnectorBanner::adapterDidReceiveAdView(const DVAMAdNetworkAdapter* adapter,
                                                           const platform::ViewPtr& view) {
    if (!isOwnAdapter(adapter)) return;
    // A banner without a view would be an ad the slot shows as nothing: the
    // network has failed.
    if (!view) {
        // Takes the failure path before the flags are touched here, since `adapterDidFailAd`
        // updates them itself. Updating them twice would make a first answer look like a refresh.
        adapterDidFailAd(adapter, DVARequestError::errorWithCodeCustomMessage(
                                      kDVAErrorInternalError, "Ad network adapter " + adapterClassName() +
                                                                  " returned no banner view."));
        return;
    }
    auto self = std::static_pointer_cast<DVAMAdNetworkConnectorBanner>(selfConnector());
    // The old value must be read before it is overwritten. On the first answer refresh becomes
    // false and return true; on the second, refresh becomes true. Swapped, these lines would mark
    // the first answer as a refresh. Both are set before the manager is called, so it sees the
    // current state.
    didNetworkRefresh_ = didNetworkReturn_;
    didNetworkReturn_ = true;
    clicked_ = false;
    if (auto manager = adManager()) {
        // An owner that takes mediated ads (the ad loader) gets the view wrapped.
        if (manager->connectorShouldReturnMediatedAd(self))
            manager->adRequestReturnsFromConnectorWithMediatedAd(
                self, DVAMediatedBannerAd::createWithViewBannerConnector(view, self));
        else
            manager->adRequestReturnsFromConnectorWithView(self, view);
    }
    // One impression per received view: a new monitor replaces the old one.
    if (impressionMonitor_) {
        // Detached before it is stopped, so the old view's monitor can no longer report to this
        // connector.
        impressionMonitor_->setDelegate({});
        impressionMonitor_->stopMonitoring();
    }
    impressionMonitor_ =
        DVAImpressionMonitor::createWithViewImpressionDefinition(view, mediationConfig()->impressionDefinition());
    impressionMonitor_->setDelegate(std::static_pointer_cast<DVAImpressionMonitorDelegate>(self));
    impressionMonitor_->startMonitoring();
}

void DVAMAdNetworkConnectorBanner::impressionMonitorDidMonitorImpression(
    const std::shared_ptr<DVAImpressionMonitor>& monitor) {
    // A monitor that has since been replaced does not count for the current view. After the report
    // the monitor is dropped, which keeps it to one impression.
    if (monitor != impressionMonitor_) return;
    reportImpression();
    impressionMonitor_->setDelegate({});
    impressionMonitor_ = nullptr;
}

void DVAMAdNetworkConnectorBanner::adapterDidFailAd(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) {
    if (!isOwnAdapter(adapter)) return;
    // A failure counts as an answer too: one that comes after a delivered view is marked as a
    // refresh, and so is a view that comes after a failure.
    didNetworkRefresh_ = didNetworkReturn_;
    didNetworkReturn_ = true;
    if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(selfConnector(), error);
}

void DVAMAdNetworkConnectorBanner::adapterWillPresentFullScreenModal(const DVAMAdNetworkAdapter*) {
    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerWillPresentFullScreenNotification,
                                                        nullptr);
    if (auto slot = this->slot()) slot->adWillPresentScreen();
    reportClick();
}

void DVAMAdNetworkConnectorBanner::adapterWillDismissFullScreenModal(const DVAMAdNetworkAdapter*) {
    if (auto slot = this->slot()) slot->adWillDismissScreen();
}

void DVAMAdNetworkConnectorBanner::adapterDidDismissFullScreenModal(const DVAMAdNetworkAdapter*) {
    // `DVAInterstitialPoolRefillOnDismissPolicy` observes this same notification from any sender,
    // so closing a banner's full-screen screen also refills the interstitial pools under that
    // policy.
    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerDidDismissFullScreenNotification,
                                                        nullptr);
    if (auto slot = this->slot()) slot->adDidDismissScreen();
}

void DVAMAdNetworkConnectorBanner::adapterWillLeaveApplication(const DVAMAdNetworkAdapter*) {
    if (auto slot = this->slot()) {
        slot->adWillLeaveApplication();
        slot->willLeaveAppDueToClick();
        slot->adWasClicked();
    }
    reportClick();
}

void DVAMAdNetworkConnectorBanner::adapterDidReceiveAppEventWithInfo(const DVAMAdNetworkAdapter*,
                                                                     const std::string& name,
                                                                     const std::optional<std::string>& info) {
    auto slot = this->slot();
    auto delegate = slot ? slot->slotDelegate() : nullptr;
    // An event is queued when there is no slot, no delegate, or the delegate returns false.
    if (delegate && delegate->slotDidReceiveAppEventWithInfo(slot, name, info)) return;
    // A full queue keeps its oldest events and drops the new one: with 100 waiting, the 101st is
    // lost.
    if (queuedAppEvents_.size() >= kDVAMMaximumQueuedAppEvents) return;
    queuedAppEvents_.push_back(platform::Dictionary{{"name", name}, {"info", info.value_or("")}});
}
