/*
 * Builds a custom event from the class name in the connector's credentials and relays its answers
 * back to that connector. The banner, interstitial and native requests take one path: hold the
 * connector, make the object through customEventWithCredentials, cast it to the interface needed,
 * set this adapter as its delegate, store it, then ask it for the ad. The order matters because
 * the answer may arrive before the request call returns. The connector is looked up again for
 * every callback, so a callback that comes after it is gone does nothing.
 */
#include "sdk/adapters/DVAMAdapterCustomEvents.h"

#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/mediation/DVACustomEventRequest.h"
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/values/DVACustomEventExtras.h"
#include "sdk/values/DVARequestError.h"

const char* const DVACustomEventServerParameterKey = kDVACustomEventParameterKey;

namespace {

// Tells a class that is some kind of custom event from any other name. One of the four marks is
// enough, so a class that only serves banners passes here even when an interstitial is wanted.
// customEventWithCredentials then checks the exact kind, which is how the two cases get different
// error messages.
bool isRegisteredCustomEvent(const std::string& name) {
    const auto& registry = platform::ClassRegistry::shared();
    return registry.hasClass(name) && (registry.conformsTo(name, kDVACustomEventBannerProtocol) ||
                                       registry.conformsTo(name, kDVACustomEventInterstitialProtocol) ||
                                       registry.conformsTo(name, kDVACustomEventNativeAdProtocol) ||
                                       registry.respondsTo(name, kDVACustomEventNativeAdRequestCapability));
}

} // namespace

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr from the start, because selfAdapter relies on shared_from_this when it hands out the
// delegate.
std::shared_ptr<DVAMAdapterCustomEvents> DVAMAdapterCustomEvents::create() {
    return std::shared_ptr<DVAMAdapterCustomEvents>(new DVAMAdapterCustomEvents());
}

DVAMAdapterCustomEvents::~DVAMAdapterCustomEvents() {
    // Only the adapter's own custom events are touched: their delegates are cleared.
    if (customEventBanner_) customEventBanner_->setDelegate({});
    if (customEventInterstitial_) customEventInterstitial_->setDelegate({});
}

// The answer is the same for every entry, whichever class the credentials name, and needs neither
// a connector nor a custom event.
std::optional<std::string> DVAMAdapterCustomEvents::networkExtrasClass() const {
    return std::string(kDVACustomEventExtrasClassName);
}

// Reads the connector's credentials afresh on each call. The result is nullopt when the connector
// is gone, when the key is absent and when the value is not a string: a "parameter" stored as the
// number 5 counts as absent and is not converted to "5".
std::optional<std::string> DVAMAdapterCustomEvents::credential(const char* key) const {
    auto connector = this->connector();
    if (!connector) return std::nullopt;
    const platform::Value* value = connector->credentials().find(key);
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

void DVAMAdapterCustomEvents::callBackToConnectorWithError(const std::string& message, bool) {
    if (auto connector = this->connector())
        connector->adapterDidFailAd(this, platform::Error::withDescription(kDVACustomEventErrorDomain, 1, message));
}

// Reached from two places: before creation, when the registry says the class is of another kind,
// and after creation, when the object does not cast to the interface. Each %@ takes the next
// argument in order, so the class name comes first and the missing protocol or method second.
void DVAMAdapterCustomEvents::failNotOfKind(const std::string& name, Kind kind) {
    // A banner or interstitial custom event must declare its protocol; a
    // native one needs only its request method.
    const std::string message =
        kind == Kind::Native
            ? platform::format("Custom event class %@ doesn't implement method %@.",
                               {platform::FormatArg(name),
                                platform::FormatArg(std::string(kDVACustomEventNativeAdRequestCapability))})
            : platform::format("Custom Event class %@ does not conform to the %@ protocol.",
                               {platform::FormatArg(name),
                                platform::FormatArg(std::string(kind == Kind::Interstitial
                                                                    ? kDVACustomEventInterstitialProtocol
                                                                    : kDVACustomEventBannerProtocol))});
    // Logged separately from the report, so the message is still written when the connector is
    // gone and the call below does nothing.
    DVALogger::sharedInstance()->logPublicMessage(message);
    callBackToConnectorWithError(message, kind == Kind::Interstitial);
}

// Every path that returns nullptr has already reported its failure once, so callers just return.
// Reporting again there would fail the same request twice.
platform::ObjectPtr DVAMAdapterCustomEvents::customEventWithCredentials(Kind kind) {
    const bool isInterstitial = kind == Kind::Interstitial;
    auto name = credential(kDVACustomEventClassNameKey);
    if (!name) {
        callBackToConnectorWithError("No class name for the Custom Event.", isInterstitial);
        return nullptr;
    }
    // The server names a class; only a class the app registered as a custom
    // event is ever made, and only after it is known to be of the kind asked for.
    platform::ObjectPtr made;
    // A name that fails this test leaves made null and falls through to the "Cannot find" branch.
    // For example, a name missing from the registry ends there, while a banner-only class asked
    // for an interstitial enters this block and ends in failNotOfKind.
    if (isRegisteredCustomEvent(*name)) {
        const auto& registry = platform::ClassRegistry::shared();
        // A native class is judged by its request method, not by its protocol. One that declares
        // the native protocol but lacks the method passes isRegisteredCustomEvent and is turned
        // down here.
        const bool ofKind = kind == Kind::Native ? registry.respondsTo(*name, kDVACustomEventNativeAdRequestCapability)
                                                 : registry.conformsTo(*name, isInterstitial
                                                                                  ? kDVACustomEventInterstitialProtocol
                                                                                  : kDVACustomEventBannerProtocol);
        // Returning here, before createInstance, keeps the constructor of a wrong-kind class from
        // running and keeps the "Cannot find" error below from being sent as a second failure.
        if (!ofKind) {
            failNotOfKind(*name, kind);
            return nullptr;
        }
        made = registry.createInstance(*name);
    }
    // Covers both a name that is no custom event and a createInstance that returned null; the
    // connector gets the same message for either.
    if (!made) {
        const std::string message = platform::format("Cannot find Custom Event class named %@.",
                                                     {platform::FormatArg(*name)});
        DVALogger::sharedInstance()->logPublicMessage(message);
        callBackToConnectorWithError(message, isInterstitial);
    }
    return made;
}

// The local shared_ptr keeps the connector alive for the whole call, since the adapter itself
// holds it only weakly. Without a connector there is nobody to report to, so the call ends
// silently.
void DVAMAdapterCustomEvents::getBannerWithSize(DVAAdSize adSize) {
    auto connector = this->connector();
    if (!connector) return;
    auto object = customEventWithCredentials(Kind::Banner);
    if (!object) return;
    // The registry check went by the class's declared protocols, whereas this one tests the real
    // C++ type. An object whose class is declared as a banner but does not derive from
    // DVACustomEventBanner stops here with the same message.
    auto banner = std::dynamic_pointer_cast<DVACustomEventBanner>(object);
    if (!banner) {
        failNotOfKind(object->className(), Kind::Banner);
        return;
    }
    auto request = DVACustomEventRequest::createWithConnector(connector);
    // Must come before the request below: a custom event that answers at once would otherwise have
    // no delegate to call.
    banner->setDelegate(std::static_pointer_cast<DVACustomEventBannerDelegate>(selfAdapter()));
    // A replaced banner loses its delegate, so its late answers cannot pass for those of the new
    // one. The inequality test matters if the registry hands back the same object: clearing it
    // would remove the delegate set just above.
    if (customEventBanner_ && customEventBanner_ != banner) customEventBanner_->setDelegate({});
    // Stored before the request, so that a stopBeingDelegate call made while the request is
    // running finds this banner and can clear its delegate.
    customEventBanner_ = banner;
    // A missing parameter or label is passed on as nullopt and does not fail the request; only the
    // class name is required.
    banner->requestBannerAdParameterLabelRequest(adSize, credential(kDVACustomEventParameterKey),
                                                 credential(kDVACustomEventLabelKey), request);
}

// Follows the same steps and order as getBannerWithSize. The stored object is the one that
// presentInterstitialFromRootViewController later shows.
void DVAMAdapterCustomEvents::getInterstitial() {
    auto connector = this->connector();
    if (!connector) return;
    auto object = customEventWithCredentials(Kind::Interstitial);
    if (!object) return;
    auto interstitial = std::dynamic_pointer_cast<DVACustomEventInterstitial>(object);
    if (!interstitial) {
        failNotOfKind(object->className(), Kind::Interstitial);
        return;
    }
    auto request = DVACustomEventRequest::createWithConnector(connector);
    interstitial->setDelegate(std::static_pointer_cast<DVACustomEventInterstitialDelegate>(selfAdapter()));
    // Same guard as for banners: the old interstitial is cut off unless it is the very object
    // whose delegate was just set.
    if (customEventInterstitial_ && customEventInterstitial_ != interstitial) customEventInterstitial_->setDelegate({});
    customEventInterstitial_ = interstitial;
    interstitial->requestInterstitialAdWithParameterLabelRequest(credential(kDVACustomEventParameterKey),
                                                                 credential(kDVACustomEventLabelKey), request);
}

bool DVAMAdapterCustomEvents::getNativeAdWithAdTypesOptions(const std::vector<std::string>& adTypes,
                                                            const std::vector<DVAAdLoaderOptionsPtr>& options) {
    auto connector = this->connector();
    if (!connector) return true;
    // Tested before the class name is even read, so no custom event is made for a connector that
    // could not take its ad. The cast result is only a test; later calls go through the plain
    // connector pointer.
    if (!std::dynamic_pointer_cast<DVAMAdNetworkConnectorNativeAd>(connector)) {
        callBackToConnectorWithError("Connector used DVAMAdNetworkConnectorNativeAd isn't a valid connector for "
                                     "requesting native ad",
                                     false);
        return true;
    }
    auto object = customEventWithCredentials(Kind::Native);
    if (!object) return true;
    auto nativeAd = std::dynamic_pointer_cast<DVACustomEventNativeAd>(object);
    if (!nativeAd) {
        failNotOfKind(object->className(), Kind::Native);
        return true;
    }
    auto request = DVACustomEventRequest::createWithConnector(connector);
    nativeAd->setDelegate(std::static_pointer_cast<DVACustomEventNativeAdDelegate>(selfAdapter()));
    // Kept before it is asked: a custom event that answers at once is asked
    // right then whether it handles clicks and impressions.
    customEventNativeAd_ = nativeAd;
    nativeAd->requestNativeAdWithParameterRequestAdTypesOptionsRootViewController(
        credential(kDVACustomEventParameterKey), request, adTypes, options,
        connector->viewControllerForPresentingModalView());
    return true;
}

// The optional always holds a value here: the null test comes first, so an adapter that has not
// yet made a native custom event answers false and not nullopt.
std::optional<bool> DVAMAdapterCustomEvents::handlesUserClicks() const {
    return customEventNativeAd_ && customEventNativeAd_->handlesUserClicks();
}

std::optional<bool> DVAMAdapterCustomEvents::handlesUserImpressions() const {
    return customEventNativeAd_ && customEventNativeAd_->handlesUserImpressions();
}

// Only the delegates are cleared. The objects stay stored, so an interstitial can still be
// presented afterwards, but its events no longer reach the connector.
void DVAMAdapterCustomEvents::stopBeingDelegate() {
    if (customEventBanner_) customEventBanner_->setDelegate({});
    if (customEventInterstitial_) customEventInterstitial_->setDelegate({});
}

// Without a stored interstitial nothing is shown and the connector is not told.
void DVAMAdapterCustomEvents::presentInterstitialFromRootViewController(
    const platform::ViewControllerPtr& rootViewController) {
    if (customEventInterstitial_) customEventInterstitial_->presentFromRootViewController(rootViewController);
}

// ---- Banner custom event ----

void DVAMAdapterCustomEvents::customEventBannerDidReceiveAd(const DVACustomEventBanner*, const platform::ViewPtr& view) {
    // The connector is given this adapter as the sender, never the custom event, which it does not
    // know. The other callbacks below do the same.
    if (auto connector = this->connector()) connector->adapterDidReceiveAdView(this, view);
}

void DVAMAdapterCustomEvents::customEventBannerDidFailAd(const DVACustomEventBanner*, const platform::Error& error) {
    if (auto connector = this->connector()) connector->adapterDidFailAd(this, error);
}

void DVAMAdapterCustomEvents::customEventBannerWasClicked(const DVACustomEventBanner*) {
    if (auto connector = this->connector()) connector->adapterDidGetAdClick(this);
}

void DVAMAdapterCustomEvents::customEventBannerWillPresentModal(const DVACustomEventBanner*) {
    if (auto connector = this->connector()) connector->adapterWillPresentFullScreenModal(this);
}

void DVAMAdapterCustomEvents::customEventBannerWillDismissModal(const DVACustomEventBanner*) {
    if (auto connector = this->connector()) connector->adapterWillDismissFullScreenModal(this);
}

void DVAMAdapterCustomEvents::customEventBannerDidDismissModal(const DVACustomEventBanner*) {
    if (auto connector = this->connector()) connector->adapterDidDismissFullScreenModal(this);
}

void DVAMAdapterCustomEvents::customEventBannerWillLeaveApplication(const DVACustomEventBanner*) {
    if (auto connector = this->connector()) connector->adapterWillLeaveApplication(this);
}

void DVAMAdapterCustomEvents::customEventBannerClickDidOccurInAd(const DVACustomEventBanner* customEvent,
                                                                 const platform::ViewPtr&) {
    // The view is dropped, and the click takes the same route as customEventBannerWasClicked,
    // giving one adapterDidGetAdClick.
    customEventBannerWasClicked(customEvent);
}

// The result is null once the connector is gone, so a custom event asking late can get no
// controller.
platform::ViewControllerPtr DVAMAdapterCustomEvents::viewControllerForPresentingModalView() const {
    auto connector = this->connector();
    return connector ? connector->viewControllerForPresentingModalView() : nullptr;
}

// ---- Interstitial custom event ----

void DVAMAdapterCustomEvents::customEventInterstitialDidReceiveAd(const DVACustomEventInterstitial*) {
    if (auto connector = this->connector()) connector->adapterDidReceiveInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialDidFailAd(const DVACustomEventInterstitial*,
                                                               const platform::Error& error) {
    // Banner, interstitial and native failures all end in adapterDidFailAd, so the connector
    // cannot tell the format from the call itself.
    if (auto connector = this->connector()) connector->adapterDidFailAd(this, error);
}

void DVAMAdapterCustomEvents::customEventInterstitialWasClicked(const DVACustomEventInterstitial*) {
    if (auto connector = this->connector()) connector->adapterDidGetAdClick(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialWillPresent(const DVACustomEventInterstitial*) {
    // Presenting and dismissing have interstitial calls of their own on the connector, where
    // banners use the full-screen modal ones. Clicks and leaving the application share the same
    // calls for both.
    if (auto connector = this->connector()) connector->adapterWillPresentInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialWillDismiss(const DVACustomEventInterstitial*) {
    if (auto connector = this->connector()) connector->adapterWillDismissInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialDidDismiss(const DVACustomEventInterstitial*) {
    if (auto connector = this->connector()) connector->adapterDidDismissInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialWillLeaveApplication(const DVACustomEventInterstitial*) {
    if (auto connector = this->connector()) connector->adapterWillLeaveApplication(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialDidReceiveAdObject(const DVACustomEventInterstitial* customEvent,
                                                                        const platform::ObjectPtr&) {
    // The ad object is not passed on; the connector learns only that an interstitial has arrived.
    customEventInterstitialDidReceiveAd(customEvent);
}

// ---- Native custom event ----

void DVAMAdapterCustomEvents::customEventNativeAdDidReceiveMediatedNativeAd(
    const DVACustomEventNativeAd*, const std::shared_ptr<DVAMediatedNativeAdProtocol>& nativeAd) {
    auto connector = this->connector();
    if (!connector) return;
    // The connector is looked up anew when the ad arrives, so its kind is tested again and not
    // assumed from the request. A mismatch here is reported with kDVAErrorInternalError through
    // DVARequestError, unlike the request-time check, which uses the adapter's own code 1.
    if (std::dynamic_pointer_cast<DVAMAdNetworkConnectorNativeAd>(connector))
        connector->adapterDidReceiveMediatedNativeAd(this, nativeAd);
    else
        connector->adapterDidFailAd(this, DVARequestError::errorWithCodeCustomMessage(
                                              kDVAErrorInternalError,
                                              "Native ad response received for connector which can't processed "
                                              "native ad."));
}

void DVAMAdapterCustomEvents::customEventNativeAdDidFailToLoadWithError(const DVACustomEventNativeAd*,
                                                                       const platform::Error& error) {
    if (auto connector = this->connector()) connector->adapterDidFailAd(this, error);
}
