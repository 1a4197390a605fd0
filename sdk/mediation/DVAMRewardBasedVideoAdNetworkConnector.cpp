/*
 * Drives one video network's adapter for the reward-based video ad: it creates the adapter from
 * the configured class name, starts its set-up, forwards ad requests and presentation to it, and
 * relays its events to the delegate. The configurations have to be set before setUpAdapter() and
 * before pings, which are silently dropped without them. Events pass the isOwnAdapter() check,
 * then send any tracking ping, then reach the delegate. The pings end in pingURLs(), which adds
 * the network's and the mediation response's values.
 */
#include "sdk/mediation/DVAMRewardBasedVideoAdNetworkConnector.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/mediation/DVAMAdNetworkAdapter.h"
#include "sdk/mediation/DVAMUtilities.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/values/DVARequestError.h"

// The object must be owned by a shared_ptr from the start, since selfConnector() relies on
// shared_from_this(). The private constructor rules out make_shared, hence the plain new.
DVAMRewardBasedVideoAdNetworkConnectorPtr DVAMRewardBasedVideoAdNetworkConnector::create() {
    return DVAMRewardBasedVideoAdNetworkConnectorPtr(new DVAMRewardBasedVideoAdNetworkConnector());
}

// Shared ownership has already ended here, so selfConnector() can't be used any more; the adapter
// is called directly. The flag keeps an adapter that was already told to stop from being told
// twice.
DVAMRewardBasedVideoAdNetworkConnector::~DVAMRewardBasedVideoAdNetworkConnector() {
    // The adapter is the connector's own: telling it to let go touches nothing else.
    if (adapter_ && !adapterToldToStop_) adapter_->stopBeingDelegate();
}

void DVAMRewardBasedVideoAdNetworkConnector::setAdNetworkConfig(const std::shared_ptr<DVAMAdNetworkConfig>& config) {
    // A connector stays bound to the adapter class it was made for.
    if (adNetworkConfig_ && config && adNetworkConfig_->adapterClass() != config->adapterClass()) return;
    adNetworkConfig_ = config;
    // Credentials are taken again with each accepted configuration, so they match
    // adNetworkConfig_. A configuration refused above leaves both as they were.
    takeCredentialsOf(config.get());
}

void DVAMRewardBasedVideoAdNetworkConnector::setRequest(const std::shared_ptr<DVARequest>& request) {
    // nullptr clears the request, after which the targeting answers fall back to their empty
    // values (false, 0 or nullopt).
    request_ = request ? request->copy() : nullptr;
}

std::optional<std::string> DVAMRewardBasedVideoAdNetworkConnector::adapterClassName() const {
    return adNetworkConfig_ ? adNetworkConfig_->adapterClass() : std::nullopt;
}

// ---- Set-up, requests, presentation

void DVAMRewardBasedVideoAdNetworkConnector::failSetUp(std::int64_t code, const std::string& message) {
    // The delegate is held weakly; if it is gone, the failure is dropped without a trace. Callers
    // return right after this call, because the delegate may have reacted by changing or releasing
    // the connector.
    if (auto delegate = this->delegate())
        delegate->connectorDidFailToSetUpRewardBasedVideoAdWithError(
            selfConnector(), DVARequestError::errorWithCodeCustomMessage(code, message));
}

void DVAMRewardBasedVideoAdNetworkConnector::setUpAdapter() {
    platform::assertIsMainThread();
    // The checks run from the cheapest to the one that creates an object, and each failure reports
    // once and ends the set-up. A missing configuration is a data error; a missing or unsuitable
    // class is an adapter error.
    if (!adNetworkConfig_) {
        failSetUp(kDVAErrorMediationDataError, "No network config to initialize adapter.");
        return;
    }
    const auto& className = adNetworkConfig_->adapterClass();
    if (!className || className->empty()) {
        failSetUp(kDVAErrorMediationAdapterError, "Adapter class is empty.");
        return;
    }
    // Shared by two failures: the class isn't registered with the protocol, or it is but its
    // instance doesn't derive from the adapter interface.
    const std::string wrongClass = std::string("Adapter class doesn't conform to protocol ") +
                                   kDVAMRewardBasedVideoAdNetworkAdapterProtocol + ".";
    // Asked before createInstance(), so a class without the protocol is never instantiated.
    if (!platform::ClassRegistry::shared().conformsTo(*className, kDVAMRewardBasedVideoAdNetworkAdapterProtocol)) {
        failSetUp(kDVAErrorMediationAdapterError, wrongClass);
        return;
    }
    // A repeated call keeps the existing adapter and skips its initialisation, but still starts
    // the set-up again below.
    if (!adapter_) {
        auto object = platform::ClassRegistry::shared().createInstance(*className);
        auto adapter = std::dynamic_pointer_cast<DVAMRewardBasedVideoAdNetworkAdapter>(object);
        if (!adapter) {
            // Registered with the protocol but not built on it: it cannot be driven.
            failSetUp(kDVAErrorMediationAdapterError, wrongClass);
            return;
        }
        adapterObject_ = object;
        // Stored before the adapter is initialised: isOwnAdapter() compares against adapter_, so
        // an event the adapter raises from within its initialisation would otherwise be ignored.
        adapter_ = adapter;
        adapterToldToStop_ = false;
        adapter_->initWithRewardBasedVideoAdNetworkConnector(selfConnector());
    }
    // Held across the call: the adapter may answer at once, and the answer may drop this connector.
    auto keep = selfConnector();
    auto adapter = adapter_;
    // setUp() returning false means the adapter lacks the newer entry point, not that set-up
    // failed; the user ID variant is then tried with no ID. Success and failure arrive later, or
    // during this call, through the adapter events.
    if (!adapter->setUp()) adapter->setUpWithUserID(std::nullopt);
}

void DVAMRewardBasedVideoAdNetworkConnector::requestRewardBasedVideoAdWithToken(std::uint64_t token) {
    // Stored before the adapter is asked, because it may answer within the call, and the delegate
    // must then see the new token rather than the previous one.
    requestToken_ = token;
    if (!adapter_) return;
    // Keeps the connector alive until the call returns, in case an immediate answer makes its
    // owner release it.
    auto keep = selfConnector();
    auto adapter = adapter_;
    adapter->requestRewardBasedVideoAd();
}

void DVAMRewardBasedVideoAdNetworkConnector::presentRewardBasedVideoAdFromRootViewController(
    const platform::ViewControllerPtr& rootViewController) {
    // The impression is counted when presentation is asked for, not when the adapter reports
    // opening; adapterDidOpenRewardBasedVideoAd() therefore sends no ping.
    pingImpressionURLs();
    if (adapter_) adapter_->presentRewardBasedVideoAdWithRootViewController(rootViewController);
}

void DVAMRewardBasedVideoAdNetworkConnector::askAdapterToStopBeingDelegate() {
    if (!adapter_ || adapterToldToStop_) return;
    // Set before the call, so a nested call from the adapter returns at the check above, and the
    // destructor doesn't repeat the message.
    adapterToldToStop_ = true;
    adapter_->stopBeingDelegate();
}

// ---- Pings

void DVAMRewardBasedVideoAdNetworkConnector::pingURLs(const std::optional<platform::Array>& templates,
                                                      const std::optional<std::string>& defaultTemplate,
                                                      const std::optional<std::string>& fillStatus) {
    // Both configurations are dereferenced below. The meaning of templates matters here: nullopt
    // lets defaultTemplate be used, while an empty array sends nothing. No durations or exit codes
    // are known for this format, so those two go as nullopt.
    if (!adNetworkConfig_ || !mediationConfig_) return;
    DVAClickTrackerCollectionTrackMediationURLs(*DVAClickTrackerCollection::sharedInstance(), templates,
                                                defaultTemplate, adNetworkConfig_->networkID(),
                                                adNetworkConfig_->allocationID(), mediationConfig_->qdata(),
                                                mediationConfig_->appKey(), false, std::nullopt, std::nullopt,
                                                fillStatus);
}

void DVAMRewardBasedVideoAdNetworkConnector::pingClickURLs() {
    if (!adNetworkConfig_ || !mediationConfig_) return;
    // The response's and the network's templates are merged. With two from the response and one
    // from the network, the three are used and the default is not; with none at all,
    // pingTemplates() gives nullopt and the single default is pinged.
    pingURLs(DVAMUtilities::pingTemplates(mediationConfig_->clickURLs(), adNetworkConfig_->clickURLs(),
                                          kDVAAnalyticsClickEvent),
             DVAMUtilities::defaultTemplate(kDVAMClickPingPathAndQuery), std::nullopt);
}

void DVAMRewardBasedVideoAdNetworkConnector::pingImpressionURLs() {
    // Checked here as well as in pingURLs(), because the arguments below already dereference both
    // configurations.
    if (!adNetworkConfig_ || !mediationConfig_) return;
    pingURLs(DVAMUtilities::pingTemplates(mediationConfig_->impressionURLs(), adNetworkConfig_->impressionURLs(),
                                          kDVAAnalyticsImpressionEvent),
             DVAMUtilities::defaultTemplate(kDVAMImpressionPingPathAndQuery), std::nullopt);
}

void DVAMRewardBasedVideoAdNetworkConnector::pingVideoStartPlayingURLs() {
    if (!adNetworkConfig_) return;
    // A missing list becomes an empty array instead of nullopt, and there is no default template,
    // so a network without video start URLs gets no ping.
    pingURLs(adNetworkConfig_->videoStartURLs().value_or(platform::Array{}), std::nullopt, std::nullopt);
}

void DVAMRewardBasedVideoAdNetworkConnector::pingRewardedUserURLs() {
    if (!adNetworkConfig_) return;
    pingURLs(adNetworkConfig_->rewardedUserURLs().value_or(platform::Array{}), std::nullopt, std::nullopt);
}

void DVAMRewardBasedVideoAdNetworkConnector::pingFillURLsWithFillStatus(const std::optional<std::string>& fillStatus) {
    if (!adNetworkConfig_) return;
    // Of the pings here, only this one carries a fill status; the others pass nullopt, which is
    // written into the URL as an empty value.
    pingURLs(adNetworkConfig_->fillURLs().value_or(platform::Array{}), std::nullopt, fillStatus);
}

// ---- Targeting

std::optional<std::string> DVAMRewardBasedVideoAdNetworkConnector::publisherId() const {
    return adNetworkConfig_ ? adNetworkConfig_->publisherID() : std::nullopt;
}

std::shared_ptr<DVAAdNetworkExtras> DVAMRewardBasedVideoAdNetworkConnector::networkExtras() const {
    // No adapter and an adapter that names no extras class are treated alike: both are logged and
    // give nullptr. A missing request also gives nullptr, but without a log entry.
    auto extrasClass = adapter_ ? adapter_->networkExtrasClass() : std::nullopt;
    if (!extrasClass) {
        // Prefers the live object's class name, then the configured one, then the text "(null)".
        const std::string name = adapterObject_ ? adapterObject_->className() : adapterClassName().value_or("(null)");
        DVALogger::sharedInstance()->logPublicMessage("Adapter class " + name +
                                                      " does not respond to networkExtrasClass. Unable to retrieve "
                                                      "network extras.");
        return nullptr;
    }
    return request_ ? request_->adNetworkExtrasFor(*extrasClass) : nullptr;
}

std::optional<platform::Dictionary> DVAMRewardBasedVideoAdNetworkConnector::inlineAd() const {
    if (!adNetworkConfig_ || !adNetworkConfig_->ad()) return std::nullopt;
    // A copy, so that the flag added below doesn't end up in the shared network configuration.
    platform::Dictionary ad = *adNetworkConfig_->ad();
    // True only when the ad exists, has protection settings and they are enabled; otherwise the
    // key is still set, to false.
    const bool protection = ad_ && ad_->autoClickProtection() && ad_->autoClickProtection()->enabled();
    ad.set("_native_sdk_auto_protection", protection);
    return ad;
}

const std::optional<platform::Dictionary>& DVAMRewardBasedVideoAdNetworkConnector::extras() const {
    // Static because the function returns a reference, which must stay valid after the call when
    // there is no configuration.
    static const std::optional<platform::Dictionary> none;
    return adNetworkConfig_ ? adNetworkConfig_->extras() : none;
}

std::vector<std::vector<std::string>> DVAMRewardBasedVideoAdNetworkConnector::adapterNames() const {
    std::vector<std::vector<std::string>> names;
    if (!mediationConfig_) return names;
    // One inner list per network in the mediation configuration, in its order, not just for the
    // network this connector serves.
    for (const auto& network : mediationConfig_->adNetworkConfigs()) names.push_back(network->adapterList());
    return names;
}

std::optional<std::string> DVAMRewardBasedVideoAdNetworkConnector::currentAdapterName() const {
    return adapterClassName();
}

// ---- Adapter events

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidSetUpRewardBasedVideoAd(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter) {
    // Drops a null adapter or one that isn't this connector's, by pointer identity.
    if (!isOwnAdapter(adapter)) return;
    if (auto delegate = this->delegate()) delegate->connectorDidSetUpRewardBasedVideoAd(selfConnector());
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidFailToSetUpRewardBasedVideoAdWithError(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter, const platform::Error& error) {
    if (!isOwnAdapter(adapter)) return;
    if (auto delegate = this->delegate()) delegate->connectorDidFailToSetUpRewardBasedVideoAdWithError(selfConnector(), error);
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidGetAdClick(const DVAMRewardBasedVideoAdNetworkAdapter* adapter) {
    if (!isOwnAdapter(adapter)) return;
    // Pinged before the delegate is told, since the delegate may hand over other configurations in
    // response and the ping reads the current ones. It goes out even if the delegate is gone.
    pingClickURLs();
    if (auto delegate = this->delegate()) delegate->connectorDidReceiveClick(selfConnector());
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidReceiveRewardBasedVideoAd(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter) {
    // The request token isn't compared here; the delegate can read requestToken() to recognise a
    // stale answer.
    if (!isOwnAdapter(adapter)) return;
    if (auto delegate = this->delegate()) delegate->connectorDidReceiveRewardBasedVideoAd(selfConnector());
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidOpenRewardBasedVideoAd(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter) {
    if (!isOwnAdapter(adapter)) return;
    if (auto delegate = this->delegate()) delegate->connectorDidOpenRewardBasedVideoAd(selfConnector());
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidStartPlayingRewardBasedVideoAd(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter) {
    if (!isOwnAdapter(adapter)) return;
    // Uses only the network's own video start URLs, and is sent again each time the adapter
    // reports a start.
    pingVideoStartPlayingURLs();
    if (auto delegate = this->delegate()) delegate->connectorDidStartPlayingRewardBasedVideoAd(selfConnector());
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidCloseRewardBasedVideoAd(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter) {
    if (!isOwnAdapter(adapter)) return;
    if (auto delegate = this->delegate()) delegate->connectorDidCloseRewardBasedVideoAd(selfConnector());
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidRewardUserWithReward(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter, const std::shared_ptr<DVAAdReward>& reward) {
    if (!isOwnAdapter(adapter)) return;
    // The ping doesn't depend on the reward, so it is sent even when reward is nullptr, which is
    // passed on as it is.
    pingRewardedUserURLs();
    if (auto delegate = this->delegate()) delegate->connectorDidRewardUserWithReward(selfConnector(), reward);
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterWillLeaveApplication(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter) {
    if (!isOwnAdapter(adapter)) return;
    if (auto delegate = this->delegate()) delegate->connectorWillLeaveApplication(selfConnector());
}

void DVAMRewardBasedVideoAdNetworkConnector::adapterDidFailToLoadRewardBasedVideoAdwithError(
    const DVAMRewardBasedVideoAdNetworkAdapter* adapter, const platform::Error& error) {
    // Concerns loading an ad; set-up failures take a separate path to the delegate. No ping is
    // sent from here.
    if (!isOwnAdapter(adapter)) return;
    if (auto delegate = this->delegate()) delegate->connectorDidFailToReceiveRewardBasedVideoAdWithError(selfConnector(), error);
}
