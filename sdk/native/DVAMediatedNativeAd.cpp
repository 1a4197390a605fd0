/*
 * Turns a network's native ad into the SDK's public ad and then relays events between the two. The
 * ad's class is worked out first; an ad that already is one of the SDK's own is handed on, and
 * another is wrapped by its class. Afterwards the handling flags decide which side's reports run
 * the tracking handlers, while render and untrack reports go to the adapter's delegate.
 */
#include "sdk/native/DVAMediatedNativeAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVANativeAppInstallAd.h"
#include "sdk/native/DVANativeContentAd.h"
#include "sdk/native/DVANativeCustomTemplateAd.h"

namespace {
// The SDK's own native ads are their own class.
DVALoadableClassPtr ownClassOf(const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad) {
    if (std::dynamic_pointer_cast<DVANativeAppInstallAd>(ad)) return DVANativeAppInstallAd::adClass();
    if (std::dynamic_pointer_cast<DVANativeContentAd>(ad)) return DVANativeContentAd::adClass();
    if (std::dynamic_pointer_cast<DVANativeCustomTemplateAd>(ad)) return DVANativeCustomTemplateAd::adClass();
    return nullptr;
}
} // namespace

DVALoadableClassPtr DVAMediatedNativeAd::nativeAdClass() const {
    if (!ad_) return nullptr;
    // The SDK's own types are tested before the mediated protocols, so loadableAdForAdLoader can
    // tell by comparing classes whether the ad needs wrapping.
    if (auto own = ownClassOf(ad_)) return own;
    if (std::dynamic_pointer_cast<DVAMediatedNativeAppInstallAd>(ad_)) return DVANativeAppInstallAd::adClass();
    if (std::dynamic_pointer_cast<DVAMediatedNativeContentAd>(ad_)) return DVANativeContentAd::adClass();
    if (std::dynamic_pointer_cast<DVAMediatedNativeCustomTemplateAd>(ad_)) return DVANativeCustomTemplateAd::adClass();
    return nullptr;
}

std::shared_ptr<DVALoadable> DVAMediatedNativeAd::loadableAdForAdLoader(const std::shared_ptr<DVAAdLoader>& loader) {
    platform::assertIsMainThread();
    DVALoadableClassPtr adClass = nativeAdClass();
    if (!adClass) return nullptr;
    auto self = std::static_pointer_cast<DVAMediatedNativeAd>(shared_from_this());
    std::shared_ptr<DVANativeAd> nativeAd;
    // For a network's ad ownClassOf gives null, which cannot equal the class found above, so it
    // takes the wrapping branch.
    if (ownClassOf(ad_) == adClass) {
        // The SDK's own network delivers its native ad unchanged.
        nativeAd = std::dynamic_pointer_cast<DVANativeAd>(ad_);
        // With the ad released, adapterDelegate() answers null, so later reports can run handlers
        // but reach no adapter. A second call to this method finds no class and returns null.
        ad_ = nullptr;
        nativeAd->setMediatedNativeAd(self);
        nativeAd->setAdNetworkClassName(adNetworkClassName().value_or(""));
    } else {
        // A missing loader or configuration means empty options, not a failure.
        const auto configuration = loader ? loader->adLoaderConfiguration() : nullptr;
        nativeAd = adClass->createWithMediatedNativeAdOptions(
            self, configuration ? configuration->options() : DVAAdLoaderOptionsByClass());
    }
    if (!nativeAd) return nullptr;
    if (loader) {
        nativeAd->setAdUnitID(loader->adUnitID());
        if (nativeAd->slot()) nativeAd->slot()->setAdUnitID(loader->adUnitID());
        nativeAd->setRootViewController(loader->rootViewControllerForAds());
    }
    nativeAd->setPublisherRenderAdChoicesAllowed(allowPublisherRenderedAttribution_);
    return nativeAd;
}

void DVAMediatedNativeAd::reportImpression() {
    platform::assertIsMainThread();
    // This test and the opposite one in reportAdNetworkImpression keep an impression from being
    // counted twice: with the flag set only the network's report runs the handlers, without it
    // only the SDK's. Clicks follow the same pattern with their own flag.
    if (adapterHandlesUserImpressions_) return;
    runImpressionHandlers();
    if (auto delegate = adapterDelegate()) delegate->mediatedNativeAdDidRecordImpression(ad_);
}

void DVAMediatedNativeAd::reportAdNetworkImpression() {
    if (adapterHandlesUserImpressions_) runImpressionHandlers();
}

void DVAMediatedNativeAd::reportAdNetworkClick() {
    if (adapterHandlesUserClicks_) runClickHandlers();
}

void DVAMediatedNativeAd::reportClickOnAssetWithWithNameViewViewController(
    const std::string& assetName, const platform::ViewPtr& view, const platform::ViewControllerPtr& viewController) {
    if (adapterHandlesUserClicks_) return;
    runClickHandlers();
    if (auto delegate = adapterDelegate())
        delegate->mediatedNativeAdDidRecordClickOnAssetWithNameViewViewController(ad_, assetName, view, viewController);
}

void DVAMediatedNativeAd::reportMediatedAdRenderedInViewViewController(
    const platform::ViewPtr& view, const platform::ViewControllerPtr& viewController) {
    platform::assertIsMainThread();
    if (view && view == renderedView_.lock()) return;
    // Must run before renderedView_ is replaced, since untracking accepts only the view currently
    // stored. Moving from view A to view B tells the delegate that A is untracked, then that B is
    // rendered.
    if (auto previous = renderedView_.lock()) reportMediatedAdShouldUntrackView(previous);
    renderedView_ = view;
    if (auto delegate = adapterDelegate()) delegate->mediatedNativeAdDidRenderInViewViewController(ad_, view, viewController);
}

void DVAMediatedNativeAd::reportMediatedAdShouldUntrackView(const platform::ViewPtr& view) {
    platform::assertIsMainThread();
    auto current = renderedView_.lock();
    // The null test matters because a destroyed view also locks to null and would otherwise match
    // a null argument.
    if (!view || view != current) return;
    // Cleared before the delegate is told, so a repeated untrack of this view from inside that
    // call is ignored.
    renderedView_.reset();
    if (auto delegate = adapterDelegate()) delegate->mediatedNativeAdDidUntrackView(ad_, view);
}
