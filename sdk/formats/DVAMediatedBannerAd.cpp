/*
 * Turns a network's banner view, held with its connector, into a banner that an ad loader can hand
 * out. One call does it all: it reads the loader's options, settles a size, sets up a new banner,
 * replays queued events to the app event delegate, and finally gives the slot the connector and
 * the view. The connector is shared with the banner's slot from then on.
 */
#include "sdk/formats/DVAMediatedBannerAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/formats/DVAMAdNetworkConnectorBanner.h"
#include "sdk/formats/ZAZBannerView.h"
#include "sdk/formats/ZAZBannerViewOptions.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/request/DVASlot.h"

std::shared_ptr<DVAMediatedBannerAd> DVAMediatedBannerAd::createWithViewBannerConnector(
    platform::ViewPtr view, std::shared_ptr<DVAMAdNetworkConnectorBanner> connector) {
    std::shared_ptr<DVAMediatedBannerAd> ad(new DVAMediatedBannerAd());
    ad->view_ = std::move(view);
    ad->connector_ = std::move(connector);
    return ad;
}

std::shared_ptr<DVALoadable> DVAMediatedBannerAd::loadableAdForAdLoader(const std::shared_ptr<DVAAdLoader>& loader) {
    platform::assertIsMainThread();
    // A null connector is accepted at creation and only shows here, as no loadable ad.
    if (!loader || !connector_) return nullptr;
    std::shared_ptr<ZAZBannerViewOptions> options;
    if (const auto& configuration = loader->adLoaderConfiguration()) {
        const DVAAdLoaderOptionsByClass byClass = configuration->options();
        if (auto found = byClass.find("ZAZBannerViewOptions"); found != byClass.end())
            options = std::dynamic_pointer_cast<ZAZBannerViewOptions>(found->second);
    }

    platform::Size size;
    // A non-empty list settles this choice: if its first entry is not text, the default slot size
    // is not tried and the view's frame decides below.
    if (const auto& sizes = connector_->networkConfig()->slotSizes(); sizes && !sizes->empty()) {
        if (const std::string* text = sizes->front().asString()) size = DVAUsableSizeFromSizeString(*text);
    } else if (const auto& defaultSize = connector_->mediationConfig()->defaultSlotSize()) {
        size = DVAUsableSizeFromSizeString(*defaultSize);
    }
    // Both sides must be zero before the frame is used, so a size of 320 by 0 is kept.
    if (size.width == 0 && size.height == 0 && view_) size = view_->frame().size;

    auto banner = ZAZBannerView::createWithAdSize(DVAAdSizeFromCGSize(size));
    banner->setAdUnitID(loader->adUnitID());
    banner->setEnableManualImpressions(options && options->enableManualImpressions());
    auto loaderDelegate = std::dynamic_pointer_cast<ZAZBannerAdLoaderDelegate>(loader->delegate());
    banner->setValidAdSizes(loaderDelegate ? loaderDelegate->validBannerSizesForAdLoader(loader) : std::nullopt);

    // The events the network sent before anyone listened, once, in arrival order.
    const platform::Array queued = connector_->takeQueuedAppEvents();
    auto appEventDelegate = options ? options->appEventDelegate() : nullptr;
    banner->setAppEventDelegate(appEventDelegate);
    // The queue has been taken by now, so without a delegate these events are dropped. An entry
    // without a text name is skipped.
    if (appEventDelegate) {
        for (const platform::Value& entry : queued) {
            const platform::Dictionary* event = entry.asDictionary();
            const std::string* name = event ? event->get("name").asString() : nullptr;
            if (!name) continue;
            const std::string* info = event->get("info").asString();
            appEventDelegate->adViewDidReceiveAppEventWithInfo(banner, *name,
                                                               info ? std::optional<std::string>(*info) : std::nullopt);
        }
    }
    if (auto sizeDelegate = options ? options->adSizeDelegate() : nullptr)
        sizeDelegate->adViewWillChangeAdSizeTo(banner, banner->adSize());

    // The connector and view go in before the slot hears of a valid ad, so both are in place when
    // it reacts.
    if (const auto& slot = banner->slot()) {
        slot->setMediationConnector(connector_);
        slot->setViewForMediatedAd(view_);
        slot->didReceiveValidAd();
        slot->adFinishedLoadingContent();
    }
    return banner;
}
