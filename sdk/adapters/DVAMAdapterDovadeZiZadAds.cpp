/*
 * Serves mediation requests with the SDK's own ad objects and loaders. Each request method drops
 * its predecessor's delegate where it keeps a banner, interstitial or video, makes a new object,
 * sets this adapter as delegate and loads last. Outcomes then arrive in the delegate methods,
 * which hand them to a connector. Two connectors are in play: connector() serves banners,
 * interstitials, native ads and app events, while reward-based video uses its own weak pointer,
 * which has to be set before setUp or a video request can have any effect.
 */
#include "sdk/adapters/DVAMAdapterDovadeZiZadAds.h"

#include "platform/foundation/Text.h"
#include "sdk/ad/DVARequest+Mediation.h"
#include "sdk/formats/ZAZBannerView.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/mediation/DVAMRewardBasedVideoAdNetworkConnector.h"
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/native/DVANativeAppInstallAd.h"
#include "sdk/native/DVANativeContentAd.h"
#include "sdk/native/DVANativeCustomTemplateAd.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVARequestError.h"

namespace {
// Key in the network configuration's ad dictionary; configuredBannerSize ignores the entry unless
// its value is a string.
constexpr const char* kAdSizeKey = "ad_size";
} // namespace

std::shared_ptr<DVAMAdapterDovadeZiZadAds> DVAMAdapterDovadeZiZadAds::create() {
    // The constructor is private, so make_shared could not reach it. A shared owner is required
    // all the same, because selfAdapter() relies on shared_from_this.
    return std::shared_ptr<DVAMAdapterDovadeZiZadAds>(new DVAMAdapterDovadeZiZadAds());
}

std::shared_ptr<DVARequest> DVAMAdapterDovadeZiZadAds::request() const {
    // Uses the waterfall connector, which the callers in this class have already checked for null.
    // Reward-based video does not come through here: its targeting comes from the other connector.
    return requestWithMediationAdRequest(this->connector());
}

platform::Size DVAMAdapterDovadeZiZadAds::configuredBannerSize() const {
    auto connector = this->connector();
    // A zero size tells getBannerWithSize that nothing is configured, so a vanished connector
    // reads the same as a missing setting.
    if (!connector) return {};
    platform::Size size;
    if (const auto& ad = connector->networkConfig()->ad())
        if (const platform::Value* text = ad->find(kAdSizeKey); text && text->asString())
            size = DVAUsableSizeFromSizeString(*text->asString());
    // The default is consulted only when both dimensions are zero, which covers a missing ad_size,
    // one that is not text and one that parses to zero. A size of 320 by 0 counts as configured
    // and keeps the default out.
    if (size.width == 0 && size.height == 0 && connector->mediationConfig()->defaultAdSize())
        size = DVAUsableSizeFromSizeString(*connector->mediationConfig()->defaultAdSize());
    return size;
}

void DVAMAdapterDovadeZiZadAds::getBannerWithSize(DVAAdSize adSize) {
    auto connector = this->connector();
    if (!connector) return;
    auto request = this->request();
    const platform::Size configured = configuredBannerSize();
    // A configured size overrides the one mediation asked for: a request for 320x50 with 300x250
    // configured makes a 300x250 banner. One non-zero dimension is enough, matching the test in
    // configuredBannerSize.
    if (configured.width != 0 || configured.height != 0) adSize = DVAAdSizeFromCGSize(configured);
    // The old banner must fall silent before it is replaced; otherwise its late events would reach
    // the connector as if they belonged to the new request.
    if (bannerView_) bannerView_->setDelegate({});
    // An ad loader that takes ad manager banners gets one, whose app events this adapter passes on.
    const auto& loaderConfiguration = connector->adLoaderConfiguration();
    // Only the presence of the key matters; its value is not read. Without a loader configuration
    // the plain banner below is made.
    if (loaderConfiguration && loaderConfiguration->options().count("ZAZBannerViewOptions")) {
        auto banner = ZAZBannerView::createWithAdSize(adSize);
        // The local variable keeps the derived type because the app event delegate is set through
        // it; bannerView_ then holds either kind of banner, and the remaining set-up is common to
        // both.
        banner->setAppEventDelegate(std::static_pointer_cast<DVAAppEventDelegate>(selfAdapter()));
        bannerView_ = banner;
    } else {
        bannerView_ = DVABannerView::createWithAdSize(adSize);
    }
    bannerView_->setMediated();
    bannerView_->setDelegate(std::static_pointer_cast<DVABannerViewDelegate>(selfAdapter()));
    // A mediated banner never refreshes itself: refresh stays with the mediation manager.
    if (const auto& slot = bannerView_->slot()) slot->setReloadable(false);
    // The connector's publisher id serves as the ad unit id, here as for the other formats.
    bannerView_->setAdUnitID(connector->publisherId());
    bannerView_->setRootViewController(connector->viewControllerForPresentingModalView());
    // The load comes last, so that the delegate, ad unit and root view controller are in place and
    // even an immediate failure has a listener.
    bannerView_->loadRequest(request);
}

void DVAMAdapterDovadeZiZadAds::getInterstitial() {
    auto connector = this->connector();
    if (!connector) return;
    // As with the banner, a replaced interstitial must no longer report to this adapter.
    if (interstitial_) interstitial_->setDelegate({});
    interstitial_ = DVAInterstitial::createWithAdUnitID(connector->publisherId().value_or(""));
    interstitial_->setDelegate(std::static_pointer_cast<DVAInterstitialDelegate>(selfAdapter()));
    // The slot is created explicitly once the delegate is set, and before the load is started.
    interstitial_->createSlot();
    interstitial_->loadRequest(request());
}

// ---- Reward-based video ----

void DVAMAdapterDovadeZiZadAds::initWithRewardBasedVideoAdNetworkConnector(
    const std::shared_ptr<DVAMRewardBasedVideoAdNetworkConnector>& connector) {
    // Held weakly, so the connector's owner has to keep it alive. Once it is gone, the video
    // callbacks below still return true but reach nobody.
    rewardBasedVideoAdNetworkConnector_ = connector;
}

bool DVAMAdapterDovadeZiZadAds::setUp() {
    // The report is made from inside this call, so the connector may hear of the set-up before
    // setUp returns. It needs initWithRewardBasedVideoAdNetworkConnector to have run first.
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock()) connector->adapterDidSetUpRewardBasedVideoAd(this);
    return true;
}

void DVAMAdapterDovadeZiZadAds::requestRewardBasedVideoAd() {
    auto connector = rewardBasedVideoAdNetworkConnector_.lock();
    if (!connector) return;
    // A second request abandons the first ad: without its delegate, that ad can no longer report a
    // load, a failure or a reward here.
    if (rewardBasedVideoAd_) rewardBasedVideoAd_->setDelegate({});
    // A separate ad object: the shared one is the publisher's, and may be the one mediating right now.
    rewardBasedVideoAd_ = DVARewardBasedVideoAd::create();
    rewardBasedVideoAd_->setDelegate(std::static_pointer_cast<DVARewardBasedVideoAdDelegate>(selfAdapter()));
    // The request is built from the video connector directly, since request() would take the
    // targeting of the waterfall connector.
    rewardBasedVideoAd_->loadRequestWithAdUnitID(requestWithMediationAdRequest(connector),
                                                 connector->publisherId().value_or(""));
}

void DVAMAdapterDovadeZiZadAds::presentRewardBasedVideoAdWithRootViewController(
    const platform::ViewControllerPtr& viewController) {
    // Without an earlier request there is no ad and the call does nothing; the connector is not
    // told. Whether the ad has finished loading is not checked here.
    if (rewardBasedVideoAd_) rewardBasedVideoAd_->presentFromRootViewController(viewController);
}

void DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdDidRewardUserWithReward(const std::shared_ptr<DVARewardBasedVideoAd>&,
                                                                          const std::shared_ptr<DVAAdReward>& reward) {
    // The reward is passed on as received. Like the callbacks below, this one ignores which ad
    // object called and identifies itself to the connector as the adapter.
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock()) connector->adapterDidRewardUserWithReward(this, reward);
}

bool DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdDidFailToLoadWithError(const std::shared_ptr<DVARewardBasedVideoAd>&,
                                                                         const platform::Error& error) {
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock())
        connector->adapterDidFailToLoadRewardBasedVideoAdwithError(this, error);
    // The result is true even when the connector is gone, so it says nothing about whether the
    // error was delivered. The other video callbacks that return a bool behave alike.
    return true;
}

bool DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdDidReceiveAd(const std::shared_ptr<DVARewardBasedVideoAd>&) {
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock()) connector->adapterDidReceiveRewardBasedVideoAd(this);
    return true;
}

bool DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdDidOpen(const std::shared_ptr<DVARewardBasedVideoAd>&) {
    // No state is kept between opening, playing and closing, so the connector sees these events in
    // exactly the order and number the ad reports them.
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock()) connector->adapterDidOpenRewardBasedVideoAd(this);
    return true;
}

bool DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdDidStartPlaying(const std::shared_ptr<DVARewardBasedVideoAd>&) {
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock())
        connector->adapterDidStartPlayingRewardBasedVideoAd(this);
    return true;
}

bool DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdDidClose(const std::shared_ptr<DVARewardBasedVideoAd>&) {
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock()) connector->adapterDidCloseRewardBasedVideoAd(this);
    return true;
}

bool DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdWillLeaveApplication(const std::shared_ptr<DVARewardBasedVideoAd>&) {
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock()) connector->adapterWillLeaveApplication(this);
    return true;
}

bool DVAMAdapterDovadeZiZadAds::rewardBasedVideoAdDidReceiveAdClick(const std::shared_ptr<DVARewardBasedVideoAd>&) {
    if (auto connector = rewardBasedVideoAdNetworkConnector_.lock()) connector->adapterDidGetAdClick(this);
    return true;
}

// ---- App events ----

bool DVAMAdapterDovadeZiZadAds::adViewDidReceiveAppEventWithInfo(const std::shared_ptr<DVABannerView>&,
                                                                 const std::string& name,
                                                                 const std::optional<std::string>& info) {
    // This goes to the waterfall connector, since only the ad manager banner made in
    // getBannerWithSize is given this delegate. An absent info stays absent.
    if (auto connector = this->connector()) connector->adapterDidReceiveAppEventWithInfo(this, name, info);
    return true;
}

// ---- Native ads ----

bool DVAMAdapterDovadeZiZadAds::getNativeAdWithAdTypesOptions(const std::vector<std::string>& adTypes,
                                                              const std::vector<DVAAdLoaderOptionsPtr>& options) {
    auto connector = this->connector();
    // With no connector there is nobody to report a failure to, so the request simply ends.
    if (!connector) return true;
    // The cast serves as a type test only; its result is dropped and the calls below go through
    // the plain connector.
    if (!std::dynamic_pointer_cast<DVAMAdNetworkConnectorNativeAd>(connector)) {
        connector->adapterDidFailAd(this, DVARequestError::errorWithCodeCustomMessage(
                                              kDVAErrorInternalError,
                                              platform::format("Connector used %@ isn't a valid connector for requesting native ad",
                                                               {"DVAMAdNetworkConnectorNativeAd"})));
        return true;
    }
    std::vector<std::string> kept;
    for (const auto& type : adTypes) {
        // A type survives if its code maps to a class and this adapter adopts the delegate
        // protocol that class requires. Unknown codes give a null class and drop out. Order and
        // duplicates are preserved.
        DVALoadableClassPtr adClass = DVANativeAdClassForAdTypeCode(type);
        if (adClass && adClass->delegateAdoptsRequiredProtocol(*this)) kept.push_back(type);
    }
    // Also reached when no types were requested at all. Dropped types x and y are listed in the
    // message as "(x, y)", an empty request as "()".
    if (kept.empty()) {
        std::string list;
        for (const auto& type : adTypes) list += (list.empty() ? "" : ", ") + type;
        connector->adapterDidFailAd(this, DVARequestError::errorWithCodeCustomMessage(
                                              kDVAErrorInternalError,
                                              platform::format("%@ can't handle any of the requested ad types. %@",
                                                               {className(), "(" + list + ")"})));
        return true;
    }
    // The loader takes generic object pointers, so the vector is converted element by element; the
    // option objects themselves are shared, not copied.
    std::vector<platform::ObjectPtr> loaderOptions(options.begin(), options.end());
    adLoader_ = DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions(
        connector->publisherId(), connector->viewControllerForPresentingModalView(), kept, loaderOptions);
    // The adapter implements three loader delegate protocols and is passed as one of them; content
    // and custom template ads arrive at this same object.
    adLoader_->setDelegate(std::static_pointer_cast<DVANativeAppInstallAdLoaderDelegate>(selfAdapter()));
    adLoader_->loadRequest(request());
    return true;
}

bool DVAMAdapterDovadeZiZadAds::adLoaderDidReceiveNativeAppInstallAd(const std::shared_ptr<DVAAdLoader>& loader,
                                                                     const std::shared_ptr<DVANativeAppInstallAd>& ad) {
    // The three typed callbacks differ only in the ad's class, so they all converge on
    // adLoaderDidReceiveNativeAd, where the connector is checked.
    adLoaderDidReceiveNativeAd(loader, ad);
    return true;
}

bool DVAMAdapterDovadeZiZadAds::adLoaderDidReceiveNativeContentAd(const std::shared_ptr<DVAAdLoader>& loader,
                                                                  const std::shared_ptr<DVANativeContentAd>& ad) {
    adLoaderDidReceiveNativeAd(loader, ad);
    return true;
}

bool DVAMAdapterDovadeZiZadAds::adLoaderDidReceiveNativeCustomTemplateAd(
    const std::shared_ptr<DVAAdLoader>& loader, const std::shared_ptr<DVANativeCustomTemplateAd>& ad) {
    adLoaderDidReceiveNativeAd(loader, ad);
    return true;
}

void DVAMAdapterDovadeZiZadAds::adLoaderDidReceiveNativeAd(const std::shared_ptr<DVAAdLoader>& loader,
                                                           const std::shared_ptr<DVANativeAd>& ad) {
    // Looked up again rather than remembered from the request, because the connector may have gone
    // away while the ad was loading.
    auto connector = this->connector();
    if (!connector) return;
    if (!std::dynamic_pointer_cast<DVAMAdNetworkConnectorNativeAd>(connector)) {
        // Takes the same route as a failure of the loader itself, so the connector gets one
        // adapterDidFailAd and no ad.
        adLoaderDidFailToReceiveAdWithError(
            loader, DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError,
                                                                "Invalid connector used for handling native ad."));
        return;
    }
    // The SDK's own native ad goes on unchanged.
    connector->adapterDidReceiveMediatedNativeAd(this, ad);
}

bool DVAMAdapterDovadeZiZadAds::adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>&,
                                                                    const platform::Error& error) {
    // Serves both the loader's own errors and the wrong-connector case above; the error is
    // forwarded unchanged.
    if (auto connector = this->connector()) connector->adapterDidFailAd(this, error);
    return true;
}

std::optional<platform::Array> DVAMAdapterDovadeZiZadAds::nativeCustomTemplateIDsForAdLoader(
    const std::shared_ptr<DVAAdLoader>&) {
    auto connector = this->connector();
    const auto& configuration = connector ? connector->adLoaderConfiguration() : nullptr;
    if (!configuration) return std::nullopt;
    // custom and ids below are plain pointers that own nothing, so the ids are copied into the
    // result while this dictionary is still in scope.
    const platform::Dictionary parameters = configuration->adClassRequestParameters();
    const platform::Dictionary* custom = parameters.get("DVANativeCustomTemplateAd").asDictionary();
    const platform::Array* ids = custom ? custom->get("custom_template_ids").asArray() : nullptr;
    // A missing entry or one of the wrong type, at either level, gives nullopt; a list that is
    // present but empty is returned as an empty array.
    if (!ids) return std::nullopt;
    return *ids;
}
