/*
 * Runs an app's own ad class as one network of the mediation waterfall. The credentials name the
 * class; the adapter checks it against the class registry, creates it, becomes its delegate and
 * asks it for a banner or an interstitial, passing on the parameter and label from the same
 * credentials. The event's callbacks are then translated into connector calls, or dropped once the
 * weakly held connector is gone. The connector must be set before a get call, which otherwise
 * returns without a report.
 */
#include "sdk/mediation/DVAMAdapterCustomEvents.h"

#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/mediation/DVACustomEventExtras.h"
#include "sdk/mediation/DVACustomEventRequest.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/request/DVARequest.h"

// A second name for kDVACustomEventParameterKey, so a lookup by either one finds the same
// credential.
const char* const DVACustomEventServerParameterKey = kDVACustomEventParameterKey;

namespace {

// Accepts a class of either kind on purpose. The kind actually asked for is tested later, so that
// a banner class requested as an interstitial is reported as not conforming and not as missing.
bool isRegisteredCustomEvent(const std::string& name) {
    const auto& registry = platform::ClassRegistry::shared();
    return registry.hasClass(name) && (registry.conformsTo(name, kDVACustomEventBannerProtocol) ||
                                       registry.conformsTo(name, kDVACustomEventInterstitialProtocol));
}

} // namespace

std::shared_ptr<DVAMAdapterCustomEvents> DVAMAdapterCustomEvents::create() {
    return std::shared_ptr<DVAMAdapterCustomEvents>(new DVAMAdapterCustomEvents());
}

DVAMAdapterCustomEvents::~DVAMAdapterCustomEvents() {
    // Only the adapter's own custom events are touched: their delegates are cleared.
    if (customEventBanner_) customEventBanner_->setDelegate({});
    if (customEventInterstitial_) customEventInterstitial_->setDelegate({});
}

void DVAMAdapterCustomEvents::initWithDVAMAdNetworkConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    connector_ = connector;
}

// The adapter has no version of its own and reports the SDK's.
std::optional<std::string> DVAMAdapterCustomEvents::adapterVersion() const { return DVARequest::sdkVersion(); }

std::optional<std::string> DVAMAdapterCustomEvents::networkExtrasClass() const {
    return std::string(kDVACustomEventExtrasClassName);
}

// A missing connector, a missing key and a value that is not a string all read as absent. A number
// such as 42 is therefore absent too, unlike in DVAMStringFromValue, which would return its text.
std::optional<std::string> DVAMAdapterCustomEvents::credential(const char* key) const {
    auto connector = connector_.lock();
    if (!connector) return std::nullopt;
    const platform::Value* value = connector->credentials().find(key);
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

// The flag is unused because the connector takes failures of both kinds through the same call. The
// code is 1 each time, so only the message tells the causes apart.
void DVAMAdapterCustomEvents::callBackToConnectorWithError(const std::string& message, bool) {
    if (auto connector = connector_.lock())
        connector->adapterDidFailAd(this, platform::Error::withDescription(kDVACustomEventErrorDomain, 1, message));
}

// The message goes to the public log as well as to the connector, so an app developer can see
// which class and which protocol do not match.
void DVAMAdapterCustomEvents::failNotConforming(const std::string& name, bool isInterstitial) {
    const std::string message =
        platform::format("Custom Event class %@ does not conform to the %@ protocol.",
                         {platform::FormatArg(name), platform::FormatArg(std::string(
                                                         isInterstitial ? kDVACustomEventInterstitialProtocol
                                                                        : kDVACustomEventBannerProtocol))});
    DVALogger::sharedInstance()->logPublicMessage(message);
    callBackToConnectorWithError(message, isInterstitial);
}

// Returns the new event, or null after the failure has already been reported. Callers must
// therefore just return on null; a second report would fail the same request twice.
platform::ObjectPtr DVAMAdapterCustomEvents::customEventWithCredentials(bool isInterstitial) {
    auto name = credential(kDVACustomEventClassNameKey);
    if (!name) {
        callBackToConnectorWithError("No class name for the Custom Event.", isInterstitial);
        return nullptr;
    }
    // The server names a class; only a class the app registered as a custom
    // event is ever made, and only after it is known to be of the kind asked for.
    platform::ObjectPtr made;
    if (isRegisteredCustomEvent(*name)) {
        const char* protocol = isInterstitial ? kDVACustomEventInterstitialProtocol : kDVACustomEventBannerProtocol;
        // Tested before createInstance, so no constructor of a class of the wrong kind is run.
        if (!platform::ClassRegistry::shared().conformsTo(*name, protocol)) {
            failNotConforming(*name, isInterstitial);
            return nullptr;
        }
        made = platform::ClassRegistry::shared().createInstance(*name);
    }
    // Reached with null in two cases, which share one message: the name is not registered as a
    // custom event, or the registry made no instance of it.
    if (!made) {
        const std::string message = platform::format("Cannot find Custom Event class named %@.",
                                                     {platform::FormatArg(*name)});
        DVALogger::sharedInstance()->logPublicMessage(message);
        callBackToConnectorWithError(message, isInterstitial);
    }
    return made;
}

// A repeated call is allowed, unlike in DVAMAdURLAdapter: the new event takes the place of the
// earlier one.
void DVAMAdapterCustomEvents::getBannerWithSize(DVAAdSize adSize) {
    auto connector = connector_.lock();
    if (!connector) return;
    auto object = customEventWithCredentials(false);
    if (!object) return;
    // The registry check goes by declared protocol names, while this cast tests the real C++ type.
    // A class registered as conforming that does not derive from DVACustomEventBanner is caught
    // here.
    auto banner = std::dynamic_pointer_cast<DVACustomEventBanner>(object);
    if (!banner) {
        failNotConforming(object->className(), false);
        return;
    }
    auto request = DVACustomEventRequest::createWithConnector(connector);
    // The delegate and the member are both set before the request goes out, because an event may
    // answer from within the request call itself.
    banner->setDelegate(std::static_pointer_cast<DVACustomEventBannerDelegate>(selfAdapter()));
    // A replaced event loses its delegate so that its late answer is not taken for the new one's.
    // The comparison matters if the registry hands out the same object again: clearing it then
    // would undo the line above.
    if (customEventBanner_ && customEventBanner_ != banner) customEventBanner_->setDelegate({});
    customEventBanner_ = banner;
    // A parameter or label missing from the credentials is passed as nullopt and does not stop the
    // request.
    banner->requestBannerAdParameterLabelRequest(adSize, credential(kDVACustomEventParameterKey),
                                                 credential(kDVACustomEventLabelKey), request);
}

// Follows the same steps as getBannerWithSize, with the interstitial protocol and type. The two
// kinds are stored apart, so this leaves a banner event in place.
void DVAMAdapterCustomEvents::getInterstitial() {
    auto connector = connector_.lock();
    if (!connector) return;
    auto object = customEventWithCredentials(true);
    if (!object) return;
    auto interstitial = std::dynamic_pointer_cast<DVACustomEventInterstitial>(object);
    if (!interstitial) {
        failNotConforming(object->className(), true);
        return;
    }
    auto request = DVACustomEventRequest::createWithConnector(connector);
    interstitial->setDelegate(std::static_pointer_cast<DVACustomEventInterstitialDelegate>(selfAdapter()));
    // Has to come after the new delegate is set and before the member is overwritten, as the old
    // event can no longer be reached afterwards.
    if (customEventInterstitial_ && customEventInterstitial_ != interstitial) customEventInterstitial_->setDelegate({});
    customEventInterstitial_ = interstitial;
    interstitial->requestInterstitialAdWithParameterLabelRequest(credential(kDVACustomEventParameterKey),
                                                                 credential(kDVACustomEventLabelKey), request);
}

// The events themselves are kept. An interstitial that has loaded can still be presented after
// this, but its callbacks no longer reach the adapter.
void DVAMAdapterCustomEvents::stopBeingDelegate() {
    if (customEventBanner_) customEventBanner_->setDelegate({});
    if (customEventInterstitial_) customEventInterstitial_->setDelegate({});
}

void DVAMAdapterCustomEvents::presentInterstitialFromRootViewController(
    const platform::ViewControllerPtr& rootViewController) {
    // With no interstitial event the call does nothing and reports nothing.
    if (customEventInterstitial_) customEventInterstitial_->presentFromRootViewController(rootViewController);
}

// ---- Banner custom event ----

void DVAMAdapterCustomEvents::customEventBannerDidReceiveAd(const DVACustomEventBanner*, const platform::ViewPtr& view) {
    // The view is the one the event supplies; the adapter keeps no reference to it here.
    if (auto connector = connector_.lock()) connector->adapterDidReceiveAdView(this, view);
}

void DVAMAdapterCustomEvents::customEventBannerDidFailAd(const DVACustomEventBanner*, const platform::Error& error) {
    if (auto connector = connector_.lock()) connector->adapterDidFailAd(this, error);
}

void DVAMAdapterCustomEvents::customEventBannerWasClicked(const DVACustomEventBanner*) {
    if (auto connector = connector_.lock()) connector->adapterDidGetAdClick(this);
}

void DVAMAdapterCustomEvents::customEventBannerWillPresentModal(const DVACustomEventBanner*) {
    if (auto connector = connector_.lock()) connector->adapterWillPresentFullScreenModal(this);
}

void DVAMAdapterCustomEvents::customEventBannerWillDismissModal(const DVACustomEventBanner*) {
    if (auto connector = connector_.lock()) connector->adapterWillDismissFullScreenModal(this);
}

void DVAMAdapterCustomEvents::customEventBannerDidDismissModal(const DVACustomEventBanner*) {
    if (auto connector = connector_.lock()) connector->adapterDidDismissFullScreenModal(this);
}

void DVAMAdapterCustomEvents::customEventBannerWillLeaveApplication(const DVACustomEventBanner*) {
    if (auto connector = connector_.lock()) connector->adapterWillLeaveApplication(this);
}

// The clicked view is dropped, and the connector hears the same click as from
// customEventBannerWasClicked.
void DVAMAdapterCustomEvents::customEventBannerClickDidOccurInAd(const DVACustomEventBanner* customEvent,
                                                                 const platform::ViewPtr&) {
    customEventBannerWasClicked(customEvent);
}

// Null once the connector is gone, so an event that asks late must be ready for it.
platform::ViewControllerPtr DVAMAdapterCustomEvents::viewControllerForPresentingModalView() const {
    auto connector = connector_.lock();
    return connector ? connector->viewControllerForPresentingModalView() : nullptr;
}

// ---- Interstitial custom event ----

void DVAMAdapterCustomEvents::customEventInterstitialDidReceiveAd(const DVACustomEventInterstitial*) {
    if (auto connector = connector_.lock()) connector->adapterDidReceiveInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialDidFailAd(const DVACustomEventInterstitial*,
                                                               const platform::Error& error) {
    if (auto connector = connector_.lock()) connector->adapterDidFailAd(this, error);
}

void DVAMAdapterCustomEvents::customEventInterstitialWasClicked(const DVACustomEventInterstitial*) {
    if (auto connector = connector_.lock()) connector->adapterDidGetAdClick(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialWillPresent(const DVACustomEventInterstitial*) {
    // The interstitial connector counts the impression at presentation, so an event that never
    // makes this callback gets no impression ping.
    if (auto connector = connector_.lock()) connector->adapterWillPresentInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialWillDismiss(const DVACustomEventInterstitial*) {
    if (auto connector = connector_.lock()) connector->adapterWillDismissInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialDidDismiss(const DVACustomEventInterstitial*) {
    if (auto connector = connector_.lock()) connector->adapterDidDismissInterstitial(this);
}

void DVAMAdapterCustomEvents::customEventInterstitialWillLeaveApplication(const DVACustomEventInterstitial*) {
    if (auto connector = connector_.lock()) connector->adapterWillLeaveApplication(this);
}

// The ad object is not passed on: the connector learns only that an interstitial is ready, and
// presenting goes through the stored event.
void DVAMAdapterCustomEvents::customEventInterstitialDidReceiveAdObject(const DVACustomEventInterstitial* customEvent,
                                                                        const platform::ObjectPtr&) {
    customEventInterstitialDidReceiveAd(customEvent);
}
