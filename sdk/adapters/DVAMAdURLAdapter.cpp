/*
 * Loads one banner or interstitial for mediation through the SDK core controller.
 * getBannerWithSize() or getInterstitial() creates the ad object, and loadRequest() hands the
 * controller a CoreRequest, through which it asks for the ad type and parameters and later
 * delivers an ad or a failure. A delivered ad goes to the ad object inside the extras of a new
 * request. Each adapter serves one ad, and its own failures reach the connector with codes 0 to 5.
 */
#include "sdk/adapters/DVAMAdURLAdapter.h"

#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVARequest+Mediation.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAExtras.h"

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
    explicit CoreRequest(std::weak_ptr<DVAMAdURLAdapter> adapter) : adapter_(std::move(adapter)) {}
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    std::optional<platform::Dictionary> requestParameters() override {
        auto adapter = adapter_.lock();
        // With the adapter gone the controller gets no parameters, and below it gets the Plain
        // type.
        return adapter ? adapter->requestParameters() : std::nullopt;
    }
    DVARequestedAdType requestedAdType() override {
        auto adapter = adapter_.lock();
        return adapter ? adapter->requestedAdType() : DVARequestedAdType::Plain;
    }
    void setRequestID(const std::string& requestID) override {
        // Called on the controller's queue: the ID goes to the adapter on the main thread.
        std::weak_ptr<DVAMAdURLAdapter> weak = adapter_;
        // Captures the weak pointer and not this, because the CoreRequest may be gone by the time
        // the block runs.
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

std::shared_ptr<DVAMAdURLAdapter> DVAMAdURLAdapter::create() {
    return std::shared_ptr<DVAMAdURLAdapter>(new DVAMAdURLAdapter());
}

void DVAMAdURLAdapter::reportAdLoadFailureWithCode(std::int64_t code, const std::string& message) {
    // Without a connector there is nobody to tell, and the failure is dropped.
    if (auto connector = this->connector())
        connector->adapterDidFailAd(this, platform::Error::withDescription(kDVAMAdURLAdapterErrorDomain, code, message));
}

// Answers true, after reporting code 0, once either ad object exists; the caller then only has to
// return. This keeps at most one of the two set.
bool DVAMAdURLAdapter::refuseSecondUse() {
    if (!bannerView_ && !interstitial_) return false;
    reportAdLoadFailureWithCode(0, "Adapter already initialized. Create a new instance.");
    return true;
}

void DVAMAdURLAdapter::getBannerWithSize(DVAAdSize adSize) {
    auto connector = this->connector();
    if (!connector || refuseSecondUse()) return;
    bannerView_ = DVABannerView::createWithAdSize(adSize);
    bannerView_->setMediated();
    bannerView_->setRootViewController(connector->viewControllerForPresentingModalView());
    // A mediated banner never refreshes itself: refresh stays with the mediation manager.
    if (const auto& slot = bannerView_->slot()) slot->setReloadable(false);
    // The delegate and the other settings come before loadRequest(), so the banner is ready when
    // the controller answers.
    bannerView_->setDelegate(std::static_pointer_cast<DVABannerViewDelegate>(selfAdapter()));
    loadRequest();
}

void DVAMAdURLAdapter::getInterstitial() {
    auto connector = this->connector();
    if (!connector || refuseSecondUse()) return;
    // The ad unit ID can be empty because the ad arrives through loadAdHeaders() and is shown
    // without being fetched.
    interstitial_ = DVAInterstitial::createWithAdUnitID("");
    interstitial_->setDelegate(std::static_pointer_cast<DVAInterstitialDelegate>(selfAdapter()));
    loadRequest();
}

void DVAMAdURLAdapter::loadRequest() {
    // The adapter owns the CoreRequest, which points back only weakly, so the two do not keep each
    // other alive.
    coreRequest_ = std::make_shared<CoreRequest>(selfAdapter());
    DVASDKCoreController::sharedInstance()->buildAdURL(coreRequest_);
}

void DVAMAdURLAdapter::stopBeingDelegate() {
    DVAMBannerInterstitialAdapter::stopBeingDelegate();
    // The four answer methods test this flag first, so an answer that comes after this call is
    // ignored. The questions about type and parameters are still answered.
    shouldRespondToSDKCore_ = false;
}

// ---- The SDK core controller's questions and answers ----

DVARequestedAdType DVAMAdURLAdapter::requestedAdType() {
    if (bannerView_) return DVARequestedAdType::Banner;
    if (interstitial_) return DVARequestedAdType::Interstitial;
    return DVARequestedAdType::Plain;
}

std::optional<platform::Dictionary> DVAMAdURLAdapter::requestParameters() {
    auto connector = this->connector();
    platform::Dictionary inner;
    // If no request can be built, the dictionary starts empty and still receives the format and
    // size entries below.
    if (auto request = requestWithMediationAdRequest(connector)) inner = request->parameters();
    const DVARequestedAdType type = requestedAdType();
    if (type == DVARequestedAdType::Interstitial) inner.set("format", "interstitial_mb");
    if (type == DVARequestedAdType::Banner) {
        inner.set("format", "banner");
        inner.set("ad_frame", DVADictionaryFromRect(bannerView_ ? bannerView_->frame() : platform::Rect{}));
        inner.set("ad_bounds", DVADictionaryFromRect(bannerView_ ? bannerView_->bounds() : platform::Rect{}));
        const DVAAdSize size = bannerView_ ? bannerView_->adSize() : DVAAdSize{};
        // "smart_h" depends on full width: a full-width banner of fixed height sends only
        // "smart_w", and an automatic height without full width sends neither.
        if (DVAAdSizeIsFullWidth(size)) {
            inner.set("smart_w", "full");
            if (DVAAdSizeIsAutoHeight(size)) inner.set("smart_h", "auto");
        }
    }
    auto device = DVADevice::sharedInstance();
    // Missing values become empty text or an empty dictionary, so the keys are present in each
    // answer. "request_id" is empty if this is asked before the ID, which CoreRequest passes on
    // asynchronously, has arrived.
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

// This adapter shows only ads delivered as objects, so an answer with URL parameters is reported
// as failure 1 whatever they hold.
void DVAMAdURLAdapter::loadAdURLWithParameters(const platform::Dictionary&) {
    if (!shouldRespondToSDKCore_) return;
    reportAdLoadFailureWithCode(1, "Adapter can't load ad URL.");
}

void DVAMAdURLAdapter::loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) {
    if (!shouldRespondToSDKCore_) return;
    // Tested before the ad itself, so with no ad object the code is 2 even when the ad is missing
    // too.
    if (!bannerView_ && !interstitial_) {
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
    extras->setAdditionalParameters(platform::Dictionary{
        {kDVAExtrasAdKey, platform::Value(ad)},
        {"_adHeaders", headers.value_or(platform::Dictionary{})},
        {kDVAExtrasUseOnceKey, "Y"},
    });
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extras);
    // The check at the top guarantees that one of the two exists, so the else branch can use
    // interstitial_ without a test.
    if (bannerView_) bannerView_->loadRequest(request);
    else interstitial_->loadRequest(request);
}

// Shares its message with failedJavaScriptFile(); only the codes, 4 here and 5 there, tell the two
// failures apart.
void DVAMAdURLAdapter::invalidJavaScriptRequest() {
    if (!shouldRespondToSDKCore_) return;
    reportAdLoadFailureWithCode(4, "Failed to load ad. Check network connection.");
}

void DVAMAdURLAdapter::failedJavaScriptFile() {
    if (!shouldRespondToSDKCore_) return;
    reportAdLoadFailureWithCode(5, "Failed to load ad. Check network connection.");
}
