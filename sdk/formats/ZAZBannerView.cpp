#include "sdk/formats/ZAZBannerView.h"

#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/request/DVAAd.h"
#include "sdk/request/DVACorrelator.h"
#include "sdk/request/DVARequestError.h"
#include "sdk/request/DVASlot.h"

#include <mutex>

namespace {

std::uint32_t correlationIDOfSlot(const DVASlotPtr& slot) {
    const auto& correlator = slot ? slot->correlator() : nullptr;
    return correlator ? correlator->correlationID() : 0;
}

} // namespace

std::shared_ptr<ZAZBannerView> ZAZBannerView::createWithAdSize(DVAAdSize adSize) {
    // The slot tells banner owners by their class (and their subclasses').
    static std::once_flag once;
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
    banner->setFrame({origin, banner->frame().size});
    return banner;
}

std::shared_ptr<DVACorrelator> ZAZBannerView::correlator() const { return slot() ? slot()->correlator() : nullptr; }

void ZAZBannerView::setCorrelator(std::shared_ptr<DVACorrelator> correlator) {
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
        if (!size) break;
        boxed.push_back(DVAValueFromAdSize(*size));
    }
    setValidAdSizes(std::move(boxed));
}

void ZAZBannerView::recordClick() {
    if (slot()) slot()->pingClickURLs();
}

void ZAZBannerView::recordCustomAdImpression() {
    if (!slot()) return;
    slot()->didMakeAdImpression();
    slot()->pingManualTrackingURLs();
}

void ZAZBannerView::finishedRenderingAdView(const platform::ViewPtr&) {
    if (slot()) slot()->didReceiveValidAd();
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
    if (!slot || !slot->correlator() || previousCorrelationID_ == 0) return false;
    return correlationIDOfSlot(slot) != previousCorrelationID_;
}

bool ZAZBannerView::slotWillLoadAdWithRequest(const DVARequestPtr&) {
    previousCorrelationID_ = correlationIDOfSlot(slot());
    return true;
}

std::optional<bool> ZAZBannerView::slotNotifyPublisherToRenderCustomRenderingAdError(const std::shared_ptr<DVAAd>& ad,
                                                                                   platform::Error* error) {
    auto delegate = customRenderedBannerViewDelegate();
    if (delegate && ad) {
        auto self = selfZAZ();
        auto rendered = ZAZCustomRenderedAd::createWithAdHTMLAdBaseURLEventHandler(
            ad->adHTML().value_or(""), ZAZCustomRenderedAd::originRootOfURL(ad->adBaseURL()), self);
        if (slot()) slot()->willStartAdRendering();
        if (delegate->bannerViewDidReceiveCustomRenderedAd(self, rendered)) return true;
    }
    if (error) {
        *error = DVARequestError::errorWithCodeCustomMessage(
            kDVAErrorInvalidArgument,
            platform::format(kZAZCustomRenderedBannerViewDelegateMessage,
                             {std::string("ZAZCustomRenderedBannerViewDelegate"), description(),
                              ZAZDescriptionOfDelegate(delegate.get(), dynamic_cast<const platform::Object*>(delegate.get()))}));
    }
    return false;
}
