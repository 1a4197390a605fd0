/*
 * Puts a publisher-facing banner on top of a slot and also offers that banner as an ad type to the
 * ad loader. Publisher calls are forwarded to the slot and do nothing while there is none; in the
 * other direction the slot asks the banner about resizing, app events, preemption and custom
 * rendering, and the banner consults its delegates. For the ad loader, BannerAdClass supplies the
 * request parameters and the mediation connector, and adLoaderDidReceiveAd hands the finished
 * banner to the loader's delegate.
 */
#include "sdk/formats/ZAZBannerView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/formats/DVAMAdNetworkConnectorBanner.h"
#include "sdk/formats/ZAZCorrelation.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVARequestError.h"

#include <mutex>

std::shared_ptr<ZAZBannerView> ZAZBannerView::createWithAdSize(DVAAdSize adSize) {
    // The slot tells banner owners by their class (and their subclasses').
    static std::once_flag once;
    // The parent is registered first because the second entry names it as its superclass. Both are
    // in place before the banner is built, and call_once keeps concurrent first callers from
    // registering twice.
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass({"DVABannerView", "View", nullptr, {}, {}});
        platform::ClassRegistry::shared().registerClass({"ZAZBannerView", "DVABannerView", nullptr, {}, {}});
    });
    std::shared_ptr<ZAZBannerView> banner(new ZAZBannerView());
    banner->commonInitWithAdSize(adSize);
    return banner;
}

std::shared_ptr<ZAZBannerView> ZAZBannerView::createWithAdSizeOrigin(DVAAdSize adSize, platform::Point origin) {
    auto banner = createWithAdSize(adSize);
    // Only the origin is replaced; the size stays whatever the initialisation gave the frame.
    banner->setFrame({origin, banner->frame().size});
    return banner;
}

std::shared_ptr<DVACorrelator> ZAZBannerView::correlator() const { return slot() ? slot()->correlator() : nullptr; }

void ZAZBannerView::setCorrelator(std::shared_ptr<DVACorrelator> correlator) {
    // The value is not remembered here: without a slot it is dropped, and correlator() goes on
    // answering null.
    if (slot()) slot()->setCorrelator(std::move(correlator));
}

bool ZAZBannerView::enableManualImpressions() const { return slot() && slot()->manualImpressionsEnabled(); }

void ZAZBannerView::setEnableManualImpressions(bool enabled) {
    if (slot()) slot()->setManualImpressionsEnabled(enabled);
}

void ZAZBannerView::recordImpression() {
    if (slot()) slot()->pingManualTrackingURLs();
}

void ZAZBannerView::resize(DVAAdSize adSize) { setAdSizeAndReload(adSize, false); }

void ZAZBannerView::setValidAdSizesWithSizes(std::initializer_list<const DVAAdSize*> sizes) {
    platform::Array boxed;
    for (const DVAAdSize* size : sizes) {
        // A null pointer ends the list, so {&a, nullptr, &b} yields only a.
        if (!size) break;
        boxed.push_back(DVAValueFromAdSize(*size));
    }
    setValidAdSizes(std::move(boxed));
}

void ZAZBannerView::recordClick() {
    if (slot()) slot()->pingClickURLs();
}

// Does more than recordImpression: the slot is first told of the impression itself, then the
// manual tracking URLs are pinged.
void ZAZBannerView::recordCustomAdImpression() {
    if (!slot()) return;
    slot()->didMakeAdImpression();
    slot()->pingManualTrackingURLs();
}

// Closes the custom rendering that willStartAdRendering opened. The view is not looked at; the
// call alone tells the slot that the ad is valid.
void ZAZBannerView::finishedRenderingAdView(const platform::ViewPtr&) {
    if (slot()) slot()->didReceiveValidAd();
}

bool ZAZBannerView::showsCustomRenderingAd(const std::shared_ptr<DVAAd>& ad, bool awaitingRendering) const {
    return ZAZSlotShowsCustomRenderingAd(slot(), ad, awaitingRendering);
}

// ---- Slot answers

bool ZAZBannerView::slotWillResizeToAdSize(DVAAdSize size) {
    if (auto delegate = adSizeDelegate()) delegate->adViewWillChangeAdSizeTo(selfZAZ(), size);
    return true;
}

bool ZAZBannerView::slotDidReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) {
    if (auto delegate = appEventDelegate()) delegate->adViewDidReceiveAppEventWithInfo(selfZAZ(), name, info);
    return true;
}

std::optional<bool> ZAZBannerView::slotShouldPreemptInProgressRequest() {
    const auto& slot = this->slot();
    // An ID of 0 counts as no earlier load to compare with. If the last load ran under ID 41 and
    // the slot's is now 42, the answer is true and the running request gives way; if it is still
    // 41, the request is left to finish.
    if (!slot || !slot->correlator() || previousCorrelationID_ == 0) return false;
    return ZAZCorrelationIDOfSlot(slot) != previousCorrelationID_;
}

bool ZAZBannerView::slotWillLoadAdWithRequest(const DVARequestPtr&) {
    // Taken as each load starts, so that slotShouldPreemptInProgressRequest compares against the
    // request under way.
    previousCorrelationID_ = ZAZCorrelationIDOfSlot(slot());
    return true;
}

std::optional<bool> ZAZBannerView::slotNotifyPublisherToRenderCustomRenderingAdError(const std::shared_ptr<DVAAd>& ad,
                                                                                   platform::Error* error) {
    auto delegate = customRenderedBannerViewDelegate();
    if (delegate && ad) {
        auto self = selfZAZ();
        auto rendered = ZAZCustomRenderedAd::createWithAdHTMLAdBaseURLEventHandler(
            ad->adHTML().value_or(""), ZAZCustomRenderedAd::originRootOfURL(ad->adBaseURL()), self, ad);
        // Must come before the delegate call: the delegate may render at once and call
        // finishedRenderingAdView from inside it.
        if (slot()) slot()->willStartAdRendering();
        if (delegate->bannerViewDidReceiveCustomRenderedAd(self, rendered)) return true;
    }
    // Reached when there is no delegate, no ad, or the delegate returned false; all three give the
    // same error. A caller may pass a null error pointer and still gets false.
    if (error) {
        *error = DVARequestError::errorWithCodeCustomMessage(
            kDVAErrorInvalidArgument,
            platform::format(kZAZCustomRenderedBannerViewDelegateMessage,
                             {std::string("ZAZCustomRenderedBannerViewDelegate"), description(),
                              ZAZDescriptionOfDelegate(delegate.get(), dynamic_cast<const platform::Object*>(delegate.get()))}));
    }
    return false;
}

// ---- Ad loader ad type ----

namespace {

// Asks the delegate afresh on each call, as nothing is cached. A missing loader, or a delegate of
// another type, gives nullopt, which the callers treat like an empty list.
std::optional<platform::Array> validBannerSizesOf(const std::shared_ptr<DVAAdLoader>& loader) {
    auto delegate = loader ? std::dynamic_pointer_cast<ZAZBannerAdLoaderDelegate>(loader->delegate()) : nullptr;
    if (!delegate) return std::nullopt;
    return delegate->validBannerSizesForAdLoader(loader);
}

// Stateless description of the banner type for the ad loader; everything it needs comes from the
// loader passed in, so one const instance serves all loaders.
class BannerAdClass : public DVALoadableClass {
public:
    std::string name() const override { return "ZAZBannerView"; }
    std::string requiredDelegateProtocol() const override { return "ZAZBannerAdLoaderDelegate"; }
    bool delegateAdoptsRequiredProtocol(const DVAAdLoaderDelegate& delegate) const override {
        return dynamic_cast<const ZAZBannerAdLoaderDelegate*>(&delegate) != nullptr;
    }
    platform::Dictionary requestParametersForAdLoader(const std::shared_ptr<DVAAdLoader>& loader) const override {
        auto sizes = validBannerSizesOf(loader);
        // Without sizes no parameters are added at all, so the response type is never requested
        // without a size list.
        if (!sizes || sizes->empty()) return {};
        return {{"allowed_response_types", platform::Array{"iba"}}, {"sz_array", *sizes}};
    }
    bool canInitWithAdLoaderError(const std::shared_ptr<DVAAdLoader>& loader, platform::Error* error) const override {
        auto sizes = validBannerSizesOf(loader);
        if (sizes && !sizes->empty()) return true;
        if (error)
            *error = dva_errorWithCodeDescription(DVAInternalErrorCodeInvalidArgument,
                                                  std::string(kZAZBannerViewNoAdSizesMessage));
        return false;
    }
    // Banners arrive only through mediation.
    std::shared_ptr<DVANativeAd> createWithDictionaryOptions(const platform::Dictionary&,
                                                           const DVAAdLoaderOptionsByClass&) const override {
        return nullptr;
    }
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config,
        const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) const override {
        // An absent response type also compares unequal to "banner", so it gets no connector
        // either.
        if (!networkConfig || networkConfig->responseType() != std::optional<std::string>("banner")) return nullptr;
        return DVAMAdNetworkConnectorBanner::create(config, networkConfig);
    }
};

} // namespace

DVALoadableClassPtr ZAZBannerView::adClass() {
    // A function-local static gives callers the same pointer each time, valid without their owning
    // it.
    static const BannerAdClass adClass;
    return &adClass;
}

void ZAZBannerView::loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) {
    // A banner has no assets to fetch, so this reports success (no error) at once. It is still
    // queued, so the handler never runs inside this call, even on the main thread.
    platform::DispatchQueue::main()->async([handler] {
        if (handler) handler(std::nullopt);
    });
}

void ZAZBannerView::adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) {
    auto self = selfZAZ();
    // The strong captures keep the banner and the loader alive until the main thread runs this.
    // The delegate is looked up only then, so one that has gone in the meantime is simply not
    // called.
    DVARunOnMainThread([self, loader] {
        if (!loader) return;
        if (auto delegate = std::dynamic_pointer_cast<ZAZBannerAdLoaderDelegate>(loader->delegate()))
            delegate->adLoaderDidReceiveZAZBannerView(loader, self);
    });
}
