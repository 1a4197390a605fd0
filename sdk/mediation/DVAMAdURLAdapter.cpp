/*
 * Fetches a banner or an interstitial for a mediation connector by asking the SDK core controller
 * to build an ad URL, then showing the ad that comes back in an ad object the adapter owns. A get
 * call creates the ad object, makes the adapter its delegate and calls loadRequest, which hands
 * the controller a CoreRequest. The controller reads the parameters and delivers its answer
 * through that object: an ad goes on to the ad object, any other answer becomes a numbered
 * failure. The ad object's callbacks are then passed to the connector, which is held weakly, so
 * events are dropped once it is gone. One instance serves one ad.
 */
#include "sdk/mediation/DVAMAdURLAdapter.h"

#include "sdk/foundation/DVADevice.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/request/DVAAd.h"
#include "sdk/request/DVAExtras.h"
#include "sdk/request/DVARequest+Mediation.h"
#include "sdk/request/DVARequest.h"
#include "sdk/request/DVASlot.h"

// From DVAGeometryFunctions.h, whose header cannot join the format headers in
// one file (both define the orientation-switch key).
platform::Dictionary DVADictionaryFromRect(const platform::Rect& rect);

namespace {
} // namespace

// Stands for the adapter with the core controller, which may hold it, ask it
// for its request ID and let go of it on its own queue. The answers arrive on
// the main thread and reach the adapter while it exists.
class DVAMAdURLAdapter::CoreRequest : public DVASDKCoreControllerDelegate {
public:
    // Only a weak reference is kept, so a controller that holds on to this object does not keep
    // the adapter alive. Each forwarding call locks it afresh.
    explicit CoreRequest(std::weak_ptr<DVAMAdURLAdapter> adapter) : adapter_(std::move(adapter)) {}
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    // Once the adapter is gone there are no parameters to give, which nullopt tells the
    // controller.
    std::optional<platform::Dictionary> requestParameters() override {
        auto adapter = adapter_.lock();
        return adapter ? adapter->requestParameters() : std::nullopt;
    }
    DVARequestedAdType requestedAdType() override {
        auto adapter = adapter_.lock();
        return adapter ? adapter->requestedAdType() : DVARequestedAdType::Plain;
    }
    void setRequestID(const std::string& requestID) override {
        // Called on the controller's queue: the ID goes to the adapter on the main thread.
        std::weak_ptr<DVAMAdURLAdapter> weak = adapter_;
        // The block takes the weak pointer and a copy of the ID instead of `this`, because this
        // object may be released before the main queue runs the block. Locking inside the block
        // also keeps a waiting block from prolonging the adapter's life.
        platform::DispatchQueue::main()->async([weak, requestID] {
            if (auto adapter = weak.lock()) adapter->setRequestID(requestID);
        });
    }
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override {
        if (auto adapter = adapter_.lock()) adapter->loadAdURLWithParameters(parameters);
    }
    void loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) override {
        if (auto adapter = adapter_.lock()) adapter->loadAdHeaders(ad, headers);
    }
    void invalidJavaScriptRequest() override {
        if (auto adapter = adapter_.lock()) adapter->invalidJavaScriptRequest();
    }
    void failedJavaScriptFile() override {
        if (auto adapter = adapter_.lock()) adapter->failedJavaScriptFile();
    }

private:
    std::weak_ptr<DVAMAdURLAdapter> adapter_;
};

// The adapter has to live in a shared_ptr: loadRequest gives CoreRequest a weak_ptr to it, and
// that needs a shared owner.
std::shared_ptr<DVAMAdURLAdapter> DVAMAdURLAdapter::create() {
    return std::shared_ptr<DVAMAdURLAdapter>(new DVAMAdURLAdapter());
}

// A CoreRequest the controller still holds needs no clearing here, since its weak pointer has
// expired by now and its calls do nothing.
DVAMAdURLAdapter::~DVAMAdURLAdapter() {
    // Only the adapter's own ad objects are touched: their delegates are cleared.
    if (banner_) banner_->setDelegate({});
    if (interstitial_) interstitial_->setDelegate({});
}

// Must run before a get call. Without a live connector those return at once, with no ad object
// made and no failure reported.
void DVAMAdURLAdapter::initWithDVAMAdNetworkConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    connector_ = connector;
}

// The code tells which step failed: 0 for a second use, 1 for an answer that is a bare URL, 2 for
// a missing ad object, 3 for an empty ad, 4 for an invalid script request and 5 for a failed
// script file.
void DVAMAdURLAdapter::reportAdLoadFailureWithCode(std::int64_t code, const std::string& message) {
    if (auto connector = connector_.lock())
        connector->adapterDidFailAd(this, platform::Error::withDescription(kDVAMAdURLAdapterErrorDomain, code, message));
}

// Either kind of ad object counts as a first use, so getInterstitial after getBannerWithSize
// reports code 0 and leaves the banner as it was. This keeps at most one of the two alive, which
// requestedAdType and loadAdHeaders rely on when they test the banner first.
bool DVAMAdURLAdapter::refuseSecondUse() {
    if (!banner_ && !interstitial_) return false;
    reportAdLoadFailureWithCode(0, "Adapter already initialized. Create a new instance.");
    return true;
}

void DVAMAdURLAdapter::getBannerWithSize(DVAAdSize adSize) {
    auto connector = connector_.lock();
    // The connector is tested first because refuseSecondUse reports through it.
    if (!connector || refuseSecondUse()) return;
    // The banner has to exist before loadRequest: requestedAdType tells the kind of ad from the
    // object present, and requestParameters reads the banner's frame, bounds and size.
    banner_ = DVABannerView::createWithAdSize(adSize);
    banner_->setMediated();
    banner_->setRootViewController(connector->viewControllerForPresentingModalView());
    // A mediated banner never refreshes itself: refresh stays with the mediation manager.
    if (const auto& slot = banner_->slot()) slot->setReloadable(false);
    banner_->setDelegate(std::static_pointer_cast<DVABannerViewDelegate>(selfAdapter()));
    loadRequest();
}

void DVAMAdURLAdapter::getInterstitial() {
    auto connector = connector_.lock();
    if (!connector || refuseSecondUse()) return;
    interstitial_ = DVAInterstitial::createWithAdUnitID("");
    // Set before loading starts, so that the outcome of the load has a receiver.
    interstitial_->setDelegate(std::static_pointer_cast<DVAInterstitialDelegate>(selfAdapter()));
    loadRequest();
}

void DVAMAdURLAdapter::loadRequest() {
    // The adapter owns the request and the request points back weakly, so the two form no
    // ownership cycle. Keeping it in a member also makes it last as long as the adapter, whatever
    // the controller does with its own reference.
    coreRequest_ = std::make_shared<CoreRequest>(selfAdapter());
    DVASDKCoreController::sharedInstance()->buildAdURL(coreRequest_);
}

// Two sources of callbacks have to be silenced. Clearing the delegates stops the ad objects, while
// the flag makes the controller's late answers return early, as a request already handed over is
// not withdrawn here. Questions about parameters and ad type are still answered.
void DVAMAdURLAdapter::stopBeingDelegate() {
    if (banner_) banner_->setDelegate({});
    if (interstitial_) interstitial_->setDelegate({});
    shouldRespondToSDKCore_ = false;
}

void DVAMAdURLAdapter::presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) {
    if (interstitial_) interstitial_->presentFromRootViewController(rootViewController);
}

// False means there is no banner to resize, as when the adapter was used for an interstitial.
bool DVAMAdURLAdapter::changeAdSizeTo(DVAAdSize adSize) {
    if (!banner_) return false;
    banner_->setAdSize(adSize);
    return true;
}

// ---- The SDK core controller's questions and answers ----

DVARequestedAdType DVAMAdURLAdapter::requestedAdType() {
    // Plain is the answer only before a get call has made an ad object.
    if (banner_) return DVARequestedAdType::Banner;
    if (interstitial_) return DVARequestedAdType::Interstitial;
    return DVARequestedAdType::Plain;
}

// Builds two levels: the inner dictionary describes the ad request, the outer one adds the device,
// the network's credentials and the request ID.
std::optional<platform::Dictionary> DVAMAdURLAdapter::requestParameters() {
    auto connector = connector_.lock();
    platform::Dictionary inner;
    // This assignment replaces the whole of `inner`, so it must come before the format and size
    // keys are set.
    if (auto request = requestWithMediationAdRequest(connector)) inner = request->parameters();
    const DVARequestedAdType type = requestedAdType();
    if (type == DVARequestedAdType::Interstitial) inner.set("format", "interstitial_mb");
    if (type == DVARequestedAdType::Banner) {
        inner.set("format", "banner");
        inner.set("ad_frame", DVADictionaryFromRect(banner_ ? banner_->frame() : platform::Rect{}));
        inner.set("ad_bounds", DVADictionaryFromRect(banner_ ? banner_->bounds() : platform::Rect{}));
        const DVAAdSize size = banner_ ? banner_->adSize() : DVAAdSize{};
        // The smart keys are sent for full-width banners only. A full-width banner of fixed height
        // sends smart_w alone, and a banner of fixed width sends neither, even if its height is
        // automatic.
        if (DVAAdSizeIsFullWidth(size)) {
            inner.set("smart_w", "full");
            if (DVAAdSizeIsAutoHeight(size)) inner.set("smart_h", "auto");
        }
    }
    auto device = DVADevice::sharedInstance();
    // Values that are missing go out as an empty string or dictionary, so the set of keys stays
    // the same. Without a connector, for example, `data` is empty and `network_id` is "".
    // `request_id` stays empty until setRequestID has run on the main thread.
    return platform::Dictionary{
        {"request_param", std::move(inner)},
        {"lat", device->limitAdTrackingString()},
        {"adid", device->rawDeviceIdentifier().value_or("")},
        {"data", connector ? connector->credentials() : platform::Dictionary{}},
        {"network_id", connector && connector->networkConfig() ? connector->networkConfig()->networkID() : ""},
        {"request_id", requestID_.value_or("")},
        {"dovade-ad-url-mediation", "1"},
    };
}

// An ad URL alone is a failure for this adapter; an ad has to arrive through loadAdHeaders.
void DVAMAdURLAdapter::loadAdURLWithParameters(const platform::Dictionary&) {
    if (!shouldRespondToSDKCore_) return;
    reportAdLoadFailureWithCode(1, "Adapter can't load ad URL.");
}

void DVAMAdURLAdapter::loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) {
    if (!shouldRespondToSDKCore_) return;
    // Both get calls create their object before loading, so this guards the else branch at the
    // end, which uses the interstitial without testing it.
    if (!banner_ && !interstitial_) {
        reportAdLoadFailureWithCode(2, "Received an ad load request with uninitialized banner ad and interstitial "
                                       "objects. Request ID: " +
                                           requestID_.value_or("(null)"));
        return;
    }
    if (!ad) {
        reportAdLoadFailureWithCode(3, "Received empty ad.");
        return;
    }
    // The ad travels with one request only: the banner or interstitial shows
    // it without fetching, and the extras leave the request once used.
    auto extras = DVAExtras::create();
    // Absent headers become an empty dictionary, so the request carries the headers entry either
    // way.
    extras->setAdditionalParameters(platform::Dictionary{
        {kDVAExtrasAdKey, platform::Value(ad)},
        {"_adHeaders", headers.value_or(platform::Dictionary{})},
        {kDVAExtrasUseOnceKey, "Y"},
    });
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extras);
    if (banner_) banner_->loadRequest(request);
    else interstitial_->loadRequest(request);
}

void DVAMAdURLAdapter::invalidJavaScriptRequest() {
    if (!shouldRespondToSDKCore_) return;
    reportAdLoadFailureWithCode(4, "Failed to load ad. Check network connection.");
}

// Shares its message with invalidJavaScriptRequest; only the code, 5 instead of 4, tells them
// apart.
void DVAMAdURLAdapter::failedJavaScriptFile() {
    if (!shouldRespondToSDKCore_) return;
    reportAdLoadFailureWithCode(5, "Failed to load ad. Check network connection.");
}

// ---- Banner delegate ----

bool DVAMAdURLAdapter::adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) {
    // The connector is given the adapter's own `banner_` as the view, not the argument.
    if (auto connector = connector_.lock()) connector->adapterDidReceiveAdView(this, banner_);
    return true;
}

bool DVAMAdURLAdapter::adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&,
                                                         const platform::Error& error) {
    // The banner's error is passed on as it is, with its own domain and code; only failures found
    // by the adapter use kDVAMAdURLAdapterErrorDomain.
    if (auto connector = connector_.lock()) connector->adapterDidFailAd(this, error);
    return true;
}

bool DVAMAdURLAdapter::adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) {
    // A screen opened from a banner is reported as a full-screen modal. The interstitial callbacks
    // use separate connector calls, because there the screen is the ad itself.
    if (auto connector = connector_.lock()) connector->adapterWillPresentFullScreenModal(this);
    return true;
}

bool DVAMAdURLAdapter::adViewWillDismissScreen(const std::shared_ptr<DVABannerView>&) {
    if (auto connector = connector_.lock()) connector->adapterWillDismissFullScreenModal(this);
    return true;
}

bool DVAMAdURLAdapter::adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) {
    if (auto connector = connector_.lock()) connector->adapterDidDismissFullScreenModal(this);
    return true;
}

bool DVAMAdURLAdapter::adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) {
    if (auto connector = connector_.lock()) connector->adapterWillLeaveApplication(this);
    return true;
}

// ---- Interstitial delegate ----

bool DVAMAdURLAdapter::interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) {
    if (auto connector = connector_.lock()) connector->adapterDidReceiveInterstitial(this);
    return true;
}

bool DVAMAdURLAdapter::interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&,
                                                               const platform::Error& error) {
    if (auto connector = connector_.lock()) connector->adapterDidFailAd(this, error);
    return true;
}

bool DVAMAdURLAdapter::interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) {
    // The interstitial connector takes the presentation as the impression, so dropping this call
    // would lose the impression ping as well as the event.
    if (auto connector = connector_.lock()) connector->adapterWillPresentInterstitial(this);
    return true;
}

bool DVAMAdURLAdapter::interstitialWillDismissScreen(const std::shared_ptr<DVAInterstitial>&) {
    if (auto connector = connector_.lock()) connector->adapterWillDismissInterstitial(this);
    return true;
}

bool DVAMAdURLAdapter::interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) {
    if (auto connector = connector_.lock()) connector->adapterDidDismissInterstitial(this);
    return true;
}

bool DVAMAdURLAdapter::interstitialWillLeaveApplication(const std::shared_ptr<DVAInterstitial>&) {
    if (auto connector = connector_.lock()) connector->adapterWillLeaveApplication(this);
    return true;
}

bool DVAMAdURLAdapter::interstitialDidReceiveAdClick(const std::shared_ptr<DVAInterstitial>&) {
    if (auto connector = connector_.lock()) connector->adapterDidGetAdClick(this);
    return true;
}
