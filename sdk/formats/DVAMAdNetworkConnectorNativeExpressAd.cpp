/*
 * Turns a network's native ad into an ad view by rendering its assets through the network's HTML
 * template. An inner connector, sharing this connector's adapter, makes the native request and
 * passes its failures out here. A received ad becomes a JSON text, which is stored before the
 * template starts loading in a web view. The page then decides the outcome: a finished load hands
 * the view to the manager, while a failed load or an ended web process reports an error. The
 * manager, the loader configuration and the adapter have to reach both connectors before the ad is
 * requested.
 */
#include "sdk/formats/DVAMAdNetworkConnectorNativeExpressAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/URL.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/request/DVASlot.h"
#include "sdk/mediation/DVAMediatedNativeAdProtocols.h"
#include "sdk/values/DVAAdLoaderConfiguration.h"

namespace {

// Asks the network for the native ad; its failures are the outer connector's.
class InnerNativeAdConnector : public DVAMAdNetworkConnectorNativeAd {
public:
    static std::shared_ptr<InnerNativeAdConnector> create(std::shared_ptr<DVAMConfig> config,
                                                          std::shared_ptr<DVAMAdNetworkConfig> networkConfig,
                                                          std::weak_ptr<DVAMAdNetworkConnectorNativeExpressAd> outer) {
        std::shared_ptr<InnerNativeAdConnector> inner(
            new InnerNativeAdConnector(std::move(config), std::move(networkConfig)));
        // Weak because the outer connector owns this one; a strong pointer back would be a cycle
        // that frees neither.
        inner->outer_ = std::move(outer);
        return inner;
    }
    void adapterDidFailAd(const DVAMAdNetworkAdapter* adapter, const platform::Error& error) override {
        // The adapter is passed on unchanged so that the outer connector can apply its own
        // `isOwnAdapter` check. Once the outer connector is gone the failure is dropped.
        if (auto outer = outer_.lock()) outer->adapterDidFailAd(adapter, error);
    }
    void failWithoutAdapter(const platform::Error& error) override {
        if (auto outer = outer_.lock()) outer->failWithoutAdapter(error);
    }

private:
    using DVAMAdNetworkConnectorNativeAd::DVAMAdNetworkConnectorNativeAd;
    std::weak_ptr<DVAMAdNetworkConnectorNativeExpressAd> outer_;
};

// A missing value leaves the key out entirely, which `assetsFromMediatedNativeAd` relies on when
// it tests for an empty dictionary. An empty string that is present still adds its key.
void setText(platform::Dictionary& assets, const char* key, const std::optional<std::string>& value) {
    if (value) assets.set(key, *value);
}

std::optional<std::string> imageURLString(const DVANativeAdImagePtr& image) {
    if (!image || !image->imageURL()) return std::nullopt;
    return image->imageURL()->absoluteString();
}

platform::Array imageURLStrings(const std::vector<DVANativeAdImagePtr>& images) {
    platform::Array urls;
    // Images without a URL are skipped, so positions can shift: of three images whose second has
    // no URL, the third lands at index 1.
    for (const auto& image : images)
        if (auto url = imageURLString(image)) urls.push_back(*url);
    return urls;
}

} // namespace

std::shared_ptr<DVAMAdNetworkConnectorNativeExpressAd> DVAMAdNetworkConnectorNativeExpressAd::create(
    std::shared_ptr<DVAMConfig> config, std::shared_ptr<DVAMAdNetworkConfig> networkConfig) {
    // Both arguments are copied, not moved, because the inner connector needs them as well. It is
    // created second since it takes a weak pointer to the finished outer one.
    std::shared_ptr<DVAMAdNetworkConnectorNativeExpressAd> connector(
        new DVAMAdNetworkConnectorNativeExpressAd(config, networkConfig));
    connector->nativeAdConnector_ = InnerNativeAdConnector::create(config, networkConfig, connector);
    return connector;
}

void DVAMAdNetworkConnectorNativeExpressAd::setAdLoaderConfiguration(
    std::shared_ptr<DVAAdLoaderConfiguration> configuration) {
    adLoaderConfiguration_ = configuration;
    DVAMAdNetworkConnector::setAdLoaderConfiguration(configuration);
    // Moved only in this last use; the two lines above still need the pointer.
    if (nativeAdConnector_) nativeAdConnector_->setAdLoaderConfiguration(std::move(configuration));
}

void DVAMAdNetworkConnectorNativeExpressAd::setAdManager(const std::shared_ptr<DVAMAdManager>& manager) {
    DVAMAdNetworkConnector::setAdManager(manager);
    if (nativeAdConnector_) nativeAdConnector_->setAdManager(manager);
}

void DVAMAdNetworkConnectorNativeExpressAd::setUpAdapter() {
    // The base call must come first: the inner connector then shares the adapter as that setup
    // left it.
    DVAMAdNetworkConnector::setUpAdapter();
    if (nativeAdConnector_) nativeAdConnector_->shareAdapterOf(*this);
}

void DVAMAdNetworkConnectorNativeExpressAd::getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType) {
    adType_ = adType;
    if (nativeAdConnector_) nativeAdConnector_->getAdFromAdapterWithType(adType);
}

void DVAMAdNetworkConnectorNativeExpressAd::adapterDidFailAd(const DVAMAdNetworkAdapter* adapter,
                                                             const platform::Error& error) {
    if (!isOwnAdapter(adapter)) return;
    // The manager is given this outer connector, also for failures that began in the inner one, so
    // it deals with a single connector per network.
    if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(selfConnector(), error);
}

// Builds the JSON text for the template, or nothing when the ad is of neither known kind or has
// none of its kind's own fields. The common texts and the images are held back in locals until
// that test is done.
std::optional<std::string> DVAMAdNetworkConnectorNativeExpressAd::assetsFromMediatedNativeAd(
    const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad) const {
    platform::Dictionary assets;
    std::vector<DVANativeAdImagePtr> images;
    std::optional<std::string> headline, body, callToAction;
    // An ad of both kinds is read as a content ad.
    if (auto content = std::dynamic_pointer_cast<DVAMediatedNativeContentAd>(ad)) {
        setText(assets, "icon", imageURLString(content->logo()));
        setText(assets, "advertiser", content->advertiser());
        images = content->images();
        headline = content->headline();
        body = content->body();
        callToAction = content->callToAction();
    } else if (auto appInstall = std::dynamic_pointer_cast<DVAMediatedNativeAppInstallAd>(ad)) {
        setText(assets, "icon", imageURLString(appInstall->icon()));
        if (auto rating = appInstall->starRating()) assets.set("star_rating", rating->stringValue());
        setText(assets, "store", appInstall->store());
        setText(assets, "price", appInstall->price());
        images = appInstall->images();
        headline = appInstall->headline();
        body = appInstall->body();
        callToAction = appInstall->callToAction();
    }
    // Only the kind's own fields count here. A content ad with a headline and body but neither a
    // logo URL nor an advertiser gives nothing, while an app install ad with just a price passes.
    if (assets.empty()) return std::nullopt;
    // Added after the test above, so extras alone do not make an ad usable.
    if (auto extras = ad->extraAssets(); !extras.empty()) assets.set("extras", extras);
    setText(assets, "headline", headline);
    setText(assets, "body", body);
    if (auto urls = imageURLStrings(images); !urls.empty()) assets.set("images", urls);
    setText(assets, "call_to_action", callToAction);
    platform::Dictionary object{{"assets", assets}};
    // Sits beside "assets" in the outer object, not inside it, and is left out when the network
    // has no template IDs.
    if (const auto& templateIDs = networkConfig()->nativeExpressTemplateIDs()) object.set("template_id", *templateIDs);
    return dva_JSONStringPretty(dva_JSONSafeDictionary(object), false, nullptr);
}

void DVAMAdNetworkConnectorNativeExpressAd::adapterDidReceiveMediatedNativeAd(
    const DVAMAdNetworkAdapter* adapter, const std::shared_ptr<DVAMediatedNativeAdProtocol>& nativeAd) {
    platform::assertIsMainThread();
    if (!isOwnAdapter(adapter)) return;
    // A null ad and an ad without usable assets end in the same failure, and no view is created
    // for either.
    auto assets = nativeAd ? assetsFromMediatedNativeAd(nativeAd) : std::nullopt;
    if (!assets) {
        if (auto manager = adManager())
            manager->adRequestFailedFromConnectorWithError(
                selfConnector(), platform::Error::withDescription(kDVAMNativeExpressAssetsErrorDomain, 0,
                                                                 kDVAMNativeExpressAssetsErrorMessage));
        return;
    }
    loadNativeExpressHTMLTemplateForMediatedNativeAd(*assets);
}

void DVAMAdNetworkConnectorNativeExpressAd::loadNativeExpressHTMLTemplateForMediatedNativeAd(const std::string& assets) {
    // The view is kept: its page's load or failure decides the network's turn.
    // Its page is an ad's page: in a web process of its own, which is ended
    // alone should the template loop or balloon.
    adView_ = DVAAdView::create(platform::Rect{});
    adView_->runInOwnWebProcess();
    // Reset for the new view, so that an earlier delivery does not make this view's failure look
    // like a refresh.
    adViewDelivered_ = false;
    // Two casts are needed: down to this class first, then up to the delegate protocol, which the
    // connector base pointer cannot be statically cast to directly.
    adView_->setDelegate(std::static_pointer_cast<DVAAdViewDelegateProtocol>(
        std::static_pointer_cast<DVAMAdNetworkConnectorNativeExpressAd>(selfConnector())));
    // Stored before the load starts, so the assets are in place by the time the page runs.
    assetsJSON_ = assets;
    const auto& base = networkConfig()->nativeExpressAdBaseURL();
    adView_->loadHTMLStringBaseURL(networkConfig()->nativeExpressHTMLTemplate(),
                                   base ? platform::URL::create(*base) : nullptr);
}

std::optional<std::string> DVAMAdNetworkConnectorNativeExpressAd::adUnitIDForAdView(const std::shared_ptr<DVAAdView>&) {
    auto slot = this->slot();
    return slot ? slot->adUnitID() : std::nullopt;
}

bool DVAMAdNetworkConnectorNativeExpressAd::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    // Ignores callbacks from a view that has been replaced or dropped. The null test matters
    // because `adView_` is itself null after a failure, and two null pointers would compare equal.
    if (!adView || adView != adView_) return true;
    // Set before the manager is called, so a web process that ends from here on is treated as the
    // loss of a delivered ad.
    adViewDelivered_ = true;
    if (auto manager = adManager()) manager->adRequestReturnsFromConnectorWithView(selfConnector(), adView);
    return true;
}

bool DVAMAdNetworkConnectorNativeExpressAd::adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView,
                                                                      const platform::Error& error) {
    if (!adView || adView != adView_) return true;
    // Forgetting the view makes its later callbacks fail the test above, so one view does not
    // report a failure twice.
    adView_ = nullptr;
    if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(selfConnector(), error);
    return true;
}

bool DVAMAdNetworkConnectorNativeExpressAd::adViewWebContentProcessDidTerminate(
    const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) {
    if (!adView || adView != adView_) return true;
    // The page is not loaded again: the view stays empty. Once shown, the
    // slot hears its ad fail; before, the next network is asked.
    adView_ = nullptr;
    // True if `adViewDidFinishLoad` came first, false if the process ended while the template was
    // still loading.
    didNetworkRefresh_ = adViewDelivered_;
    if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(selfConnector(), error);
    return true;
}
