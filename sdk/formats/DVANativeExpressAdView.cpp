/*
 * Wraps an internal banner in a view of its own and stands between that banner and the publisher.
 * Settings and requests go inward to the banner, which holds their values; the banner's delegate
 * calls come back out through the publisher's delegate. For mediated responses the view makes
 * itself the ad's mediation delegate, and in that role supplies the connector and the loader
 * configuration for a network. The factories construct the view first and initialise it
 * afterwards, because the setup hands out shared pointers to it.
 */
#include "sdk/formats/DVANativeExpressAdView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/formats/DVAMAdNetworkConnectorNativeExpressAd.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

std::shared_ptr<DVANativeExpressAdView> DVANativeExpressAdView::createWithFrameAdSize(const platform::Rect& frame,
                                                                                    DVAAdSize adSize) {
    auto view = std::shared_ptr<DVANativeExpressAdView>(new DVANativeExpressAdView(frame));
    view->commonInitWithBannerView(DVABannerView::createWithFrameAdSize(frame, adSize));
    return view;
}

std::shared_ptr<DVANativeExpressAdView> DVANativeExpressAdView::createWithFrame(const platform::Rect& frame) {
    return createWithFrameAdSize(frame, DVAAdSizeFromCGSize(frame.size));
}

std::shared_ptr<DVANativeExpressAdView> DVANativeExpressAdView::createWithAdSize(DVAAdSize adSize) {
    // The zero frame gives no size of its own; the view takes its frame from the banner made for
    // this ad size.
    return createWithFrameAdSize(platform::Rect::zero(), adSize);
}

std::shared_ptr<DVANativeExpressAdView> DVANativeExpressAdView::createWithAdSizeOrigin(DVAAdSize adSize,
                                                                                     platform::Point origin) {
    auto view = createWithAdSize(adSize);
    // The size is read back after setup, when the view has the banner's frame. With an origin of
    // 10, 20 and a banner of 320 by 50, the frame becomes 10, 20, 320, 50.
    view->setFrame({origin, view->frame().size});
    return view;
}

std::shared_ptr<DVANativeExpressAdView> DVANativeExpressAdView::createFromStoredLayout(const platform::Rect& decodedFrame) {
    // The decoded frame only reaches the base view; the setup on the next line replaces it with
    // the banner's frame.
    auto view = std::shared_ptr<DVANativeExpressAdView>(new DVANativeExpressAdView(decodedFrame));
    view->commonInitWithBannerView(DVABannerView::create());
    return view;
}

// Both registrations are undone by raw pointer, since no shared pointer to the view can be had
// during destruction. The observation is null when no logging root was found.
DVANativeExpressAdView::~DVANativeExpressAdView() {
    if (loggerObservation_) platform::NotificationCenter::defaultCenter()->removeObserver(loggerObservation_.get());
    DVALoggingHierarchy::sharedInstance()->removeObject(this);
}

void DVANativeExpressAdView::commonInitWithBannerView(const std::shared_ptr<DVABannerView>& banner) {
    platform::assertIsMainThread();
    // This runs before bannerView_ is set, so a logger report made in between would carry an empty
    // ad unit id.
    createdBannerView(banner);
    // The banner's frame wins: a view from a stored layout starts at zero until it is sized.
    setFrame(banner ? banner->frame() : platform::Rect::zero());
    setBackgroundColor(platform::Color::clearColor());
    setClipsToBounds(true);
    bannerView_ = banner;
    if (!banner) return;
    auto self = selfView();
    banner->setDelegate(std::static_pointer_cast<DVABannerViewDelegate>(self));
    // A banner without a slot still relays its delegate calls, but the view then gets no say in ad
    // responses.
    if (banner->slot()) banner->slot()->setAdResponseDelegate(std::static_pointer_cast<DVASlotAdResponseDelegate>(self));
    addSubview(banner);
    // Constraints made from the autoresizing mask would compete with those that pin the banner to
    // this view's edges.
    banner->setTranslatesAutoresizingMaskIntoConstraints(false);
    dva_fillSuperview(banner);
}

void DVANativeExpressAdView::createdBannerView(const std::shared_ptr<DVABannerView>& banner) {
    if (!banner) return;
    auto hierarchy = DVALoggingHierarchy::sharedInstance();
    // The link has to come first: the root looked up next is reached through the banner.
    hierarchy->linkObjectWithChildObjects(banner, {self()});
    auto root = hierarchy->rootObjectForObject(this);
    if (!root) return;
    // A strong capture would let the notification center keep the view alive, and the destructor
    // that removes the observer would never run.
    std::weak_ptr<DVANativeExpressAdView> weakSelf = selfView();
    loggerObservation_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
        kDVALoggingHierarchyRootObjectLoggerDidChangeNotification, root.get(), nullptr,
        [weakSelf](const platform::Notification&) {
            if (auto view = weakSelf.lock()) view->rootObjectLoggerChanged();
        });
}

void DVANativeExpressAdView::rootObjectLoggerChanged() {
    // Every new logger of the root hears the view's ad unit; nothing is kept or buffered.
    if (auto logger = DVALoggingHierarchy::sharedInstance()->loggerForObject(this))
        logger->reportEvent({{"native_express_adview", platform::Dictionary{{"ad_unit_id", adUnitID().value_or("")}}}});
}

// ---- The publisher's operations ----

void DVANativeExpressAdView::loadRequest(const DVARequestPtr& request) {
    // Without a banner the request is dropped and the delegate hears nothing.
    if (!bannerView_) return;
    DVARequestPtr copy = request ? request->copy() : DVARequest::request();
    // The mark is set on the copy, so the publisher's own request stays unchanged and can be used
    // again.
    copy->setNativeExpressEnabled(true);
    bannerView_->loadRequest(copy);
}

std::optional<std::string> DVANativeExpressAdView::adUnitID() const {
    return bannerView_ ? bannerView_->adUnitID() : std::nullopt;
}

void DVANativeExpressAdView::setAdUnitID(const std::optional<std::string>& adUnitID) {
    // The value lives in the banner alone; without one it is lost, not kept for later. The other
    // setters here work the same way.
    if (bannerView_) bannerView_->setAdUnitID(adUnitID);
}

platform::ViewControllerPtr DVANativeExpressAdView::rootViewController() const {
    return bannerView_ ? bannerView_->rootViewController() : nullptr;
}

void DVANativeExpressAdView::setRootViewController(const platform::ViewControllerPtr& controller) {
    if (bannerView_) bannerView_->setRootViewController(controller);
}

DVAAdSize DVANativeExpressAdView::adSize() const {
    return bannerView_ ? bannerView_->adSize() : DVAAdSize{{0, 0}, 0};
}

void DVANativeExpressAdView::setAdSize(DVAAdSize adSize) {
    if (bannerView_) bannerView_->setAdSize(adSize);
}

bool DVANativeExpressAdView::isAutoloadEnabled() const { return bannerView_ && bannerView_->isAutoloadEnabled(); }

void DVANativeExpressAdView::setAutoloadEnabled(bool enabled) {
    if (bannerView_) bannerView_->setAutoloadEnabled(enabled);
}

std::optional<std::string> DVANativeExpressAdView::adNetworkClassName() const {
    return bannerView_ ? bannerView_->adNetworkClassName() : std::nullopt;
}

void DVANativeExpressAdView::setAdOptions(const std::vector<platform::ObjectPtr>& options) {
    if (bannerView_) bannerView_->setAdOptions(options);
}

// ---- Relays ----

bool DVANativeExpressAdView::relay(
    bool (DVANativeExpressAdViewDelegate::*method)(const std::shared_ptr<DVANativeExpressAdView>&)) {
    // The lock keeps the delegate alive for the length of the call. A delegate that is gone gives
    // false, the same answer as a method it does not implement.
    auto delegate = delegate_.lock();
    // Calling through the member pointer is still virtual, so the publisher's override runs even
    // though the relays name the base class's method.
    return delegate && ((*delegate).*method)(selfView());
}

bool DVANativeExpressAdView::adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) {
    return relay(&DVANativeExpressAdViewDelegate::nativeExpressAdViewDidReceiveAd);
}

// Forwarded by hand because relay only takes methods without an error argument.
bool DVANativeExpressAdView::adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&,
                                                               const platform::Error& error) {
    auto delegate = delegate_.lock();
    return delegate && delegate->nativeExpressAdViewDidFailToReceiveAdWithError(selfView(), error);
}

bool DVANativeExpressAdView::adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) {
    return relay(&DVANativeExpressAdViewDelegate::nativeExpressAdViewWillPresentScreen);
}

bool DVANativeExpressAdView::adViewWillDismissScreen(const std::shared_ptr<DVABannerView>&) {
    return relay(&DVANativeExpressAdViewDelegate::nativeExpressAdViewWillDismissScreen);
}

bool DVANativeExpressAdView::adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) {
    return relay(&DVANativeExpressAdViewDelegate::nativeExpressAdViewDidDismissScreen);
}

bool DVANativeExpressAdView::adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) {
    return relay(&DVANativeExpressAdViewDelegate::nativeExpressAdViewWillLeaveApplication);
}

// ---- Mediated native express ads ----

bool DVANativeExpressAdView::slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) {
    // This must happen before the networks are tried: as mediation delegate the view is asked for
    // each connector and configuration through the two methods below.
    if (ad) ad->setMediationDelegate(std::static_pointer_cast<DVAAdMediationDelegate>(selfView()));
    return true;
}

std::shared_ptr<DVAMAdNetworkConnector> DVANativeExpressAdView::mediationConnectorForConfigurationNetworkConfiguration(
    const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) {
    return DVAMAdNetworkConnectorNativeExpressAd::create(config, networkConfig);
}

std::optional<std::shared_ptr<DVAAdLoaderConfiguration>>
DVANativeExpressAdView::adLoaderConfigurationForAdNetworkConfiguration(
    const std::shared_ptr<DVAAd>&, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) {
    // Text and numbers are both accepted as IDs and other values are skipped, so a list of "1", 2
    // and null yields "1" and "2".
    std::vector<std::string> templateIDs;
    if (networkConfig && networkConfig->nativeExpressTemplateIDs())
        for (const platform::Value& id : *networkConfig->nativeExpressTemplateIDs())
            if (id.isString() || id.isNumber()) templateIDs.push_back(id.stringValue());
    const platform::Dictionary options =
        networkConfig ? networkConfig->nativeExpressAdLoaderOptions().value_or(platform::Dictionary()) : platform::Dictionary();
    // The returned optional always holds a value, but that value can be a null pointer, so a
    // caller has to check both.
    return adLoaderConfigurationForNativeExpressTemplateIDsOptions(templateIDs, options);
}

std::shared_ptr<DVAAdLoaderConfiguration> DVANativeExpressAdView::adLoaderConfigurationForNativeExpressTemplateIDsOptions(
    const std::vector<std::string>& nativeExpressTemplateIDs, const platform::Dictionary& nativeExpressAdLoaderOptions) {
    auto imageOptions = DVANativeAdImageAdLoaderOptions::create();
    // Set whatever the network's options say. The native ad's assets end up as JSON for an HTML
    // template, which an ad view renders.
    imageOptions->setDisableImageLoading(true);
    // Only a key that is present overrides the default; an explicit false is passed on as well.
    if (const platform::Value* multiple = nativeExpressAdLoaderOptions.find("multiple_images"))
        imageOptions->setShouldRequestMultipleImages(multiple->boolValue());
    // Matching is exact, so "Portrait" or "horizontal" leaves the default orientation, as does a
    // value that is not text.
    if (const platform::Value* orientation = nativeExpressAdLoaderOptions.find("native_image_orientation")) {
        // "horizonal" is the spelling the networks' configurations use.
        if (orientation->asString() && *orientation->asString() == "portrait")
            imageOptions->setPreferredImageOrientation(DVANativeAdImageOrientation::Portrait);
        else if (orientation->asString() && *orientation->asString() == "horizonal")
            imageOptions->setPreferredImageOrientation(DVANativeAdImageOrientation::Landscape);
    }
    // The template IDs serve directly as the loader's ad types, with the image options as the only
    // options object.
    return DVAAdLoaderConfiguration::createWithAdTypesOptions(nativeExpressTemplateIDs, {imageOptions});
}
