/*
 * Makes one network's adapter by class name, lets it read targeting looked up live from the slot,
 * and turns clicks, impressions and fills into tracking pings. setUpAdapter has to run before an
 * ad is requested, since the request and failure paths look at adapter_ to choose how a failure is
 * reported. The slot is reached through the weakly held manager at each call, so the getters built
 * on it have an answer for a missing slot. The three report methods gather their templates and
 * statistics and meet in pingMediationURLs. clicked_ and adapterToldToStop_ keep the click ping
 * and the stop call from repeating.
 */
#include "sdk/mediation/DVAMAdNetworkConnector.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequestObject.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAValueStrings.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/mediation/DVAMUtilities.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/net/DVAURLConnection.h"
#include "sdk/request/DVASlot.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/values/DVARequestError.h"

namespace {

// The made-up load step of an ad inlined in a mediation response.
constexpr int kInlinedAdStatusCode = 399;
constexpr const char* kFakeRequestHeader = "x-zoro-fake-request";
constexpr const char* kInlinedAdFakeRequestValue = "inlined in mediation response";

} // namespace

std::shared_ptr<DVAMAdNetworkConnector> DVAMAdNetworkConnector::create(std::shared_ptr<DVAMConfig> config,
                                                                       std::shared_ptr<DVAMAdNetworkConfig> networkConfig) {
    // The constructor is protected, out of reach of std::make_shared, hence the plain new. A
    // shared_ptr must own the object because selfConnector relies on shared_from_this.
    return std::shared_ptr<DVAMAdNetworkConnector>(new DVAMAdNetworkConnector(std::move(config), std::move(networkConfig)));
}

DVAMAdNetworkConnector::DVAMAdNetworkConnector(std::shared_ptr<DVAMConfig> config,
                                               std::shared_ptr<DVAMAdNetworkConfig> networkConfig)
    : mediationConfig_(std::move(config)), networkConfig_(std::move(networkConfig)) {
    // Reads the member, as the parameter has been moved from by now.
    takeCredentialsOf(networkConfig_.get());
}

DVAMAdNetworkConnector::~DVAMAdNetworkConnector() {
    // The adapter is the connector's own: telling it to let go touches nothing else.
    if (adapter_ && !adapterToldToStop_) adapter_->stopBeingDelegate();
}

// Leaves the connector without an adapter when the network has no adapter class, or when the class
// yields no object that is a DVAMAdNetworkAdapter. Nothing is reported here; the failure surfaces
// at the ad request, through requireAdapterFor. A second call keeps the existing adapter.
void DVAMAdNetworkConnector::setUpAdapter() {
    platform::assertIsMainThread();
    if (adapter_ || !networkConfig_ || !networkConfig_->adapterClass()) return;
    auto object = platform::ClassRegistry::shared().createInstance(*networkConfig_->adapterClass());
    auto adapter = std::dynamic_pointer_cast<DVAMAdNetworkAdapter>(object);
    if (!adapter) return;
    // Both pointers refer to the same object and are set together, only after the cast succeeded:
    // one gives the class name, the other the adapter calls.
    adapterObject_ = object;
    adapter_ = adapter;
    // Comes last, so that an adapter calling back during its init already passes isOwnAdapter. It
    // can't move to the constructor, where shared_from_this has no owner yet.
    adapter_->initWithDVAMAdNetworkConnector(selfConnector());
}

void DVAMAdNetworkConnector::getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>&) {
    failWithInternalError("Instantiated connector " + className() + " can't request an ad.");
}

// With an adapter, the error takes the same virtual callback as a failure the adapter reports
// itself; passing the own adapter's pointer gets it through the isOwnAdapter check of an override.
void DVAMAdNetworkConnector::failWithInternalError(const std::string& message) {
    const platform::Error error = DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError, message);
    if (adapter_)
        adapterDidFailAd(adapter_.get(), error);
    else
        failWithoutAdapter(error);
}

// The manager is held weakly: once it is gone, the failure is dropped.
void DVAMAdNetworkConnector::failWithoutAdapter(const platform::Error& error) {
    if (auto manager = adManager()) manager->adRequestFailedFromConnectorWithError(selfConnector(), error);
}

// Tests only that an adapter exists; adKind merely fills the message. On false the failure is
// already reported, so the caller must return without reporting again.
bool DVAMAdNetworkConnector::requireAdapterFor(const char* adKind) {
    if (adapter_) return true;
    failWithInternalError(adapterClassName() + " adapter doesn't implement protocol for fetching " + adKind + " ad.");
    return false;
}

// Falls back to the configured name so that an error can still name the class that gave no
// adapter, whereas currentAdapterName answers nullopt in that case.
std::string DVAMAdNetworkConnector::adapterClassName() const {
    if (adapterObject_) return adapterObject_->className();
    return networkConfig_ && networkConfig_->adapterClass() ? *networkConfig_->adapterClass() : std::string("(null)");
}

void DVAMAdNetworkConnector::askAdapterToStopBeingDelegate() {
    // Once is enough: the adapter hears nothing from this connector afterwards.
    if (!adapter_ || adapterToldToStop_) return;
    // Set before the call, so a nested call made from within stopBeingDelegate returns at the
    // check above. A connector sharing another's adapter has this flag set from the start and
    // never gets past that check.
    adapterToldToStop_ = true;
    adapter_->stopBeingDelegate();
}

// An adapter that gives no version yields, for example, "adapter: DVAMAdapterCustomEvents,
// version: unknown"; with no adapter at all the name reads "(null)".
std::string DVAMAdNetworkConnector::adapterVersion() const {
    const std::string name = currentAdapterName().value_or("(null)");
    std::string version = "unknown";
    if (adapter_)
        if (auto own = adapter_->adapterVersion()) version = *own;
    return "adapter: " + name + ", version: " + version;
}

std::shared_ptr<DVASlot> DVAMAdNetworkConnector::slot() const {
    auto manager = adManager();
    return manager ? manager->slot() : nullptr;
}

std::shared_ptr<DVARequest> DVAMAdNetworkConnector::request() const {
    auto slot = this->slot();
    return slot ? slot->loadingRequest() : nullptr;
}

// ---- Pings ----

void DVAMAdNetworkConnector::reportClick() {
    // Adapters can signal one tap through several callbacks; the flag lets the first one ping and
    // drops the rest until it is cleared for a newly received ad.
    if (clicked_) return;
    clicked_ = true;
    auto templates = DVAMUtilities::pingTemplates(mediationConfig_->clickURLs(), networkConfig_->clickURLs(),
                                                  kDVAAnalyticsClickEvent);
    pingMediationURLs(templates, DVAMUtilities::defaultTemplate(kDVAMClickPingPathAndQuery), std::nullopt,
                      std::nullopt, std::nullopt);
}

// Without a slot the ping still goes out, just without durations and exit codes.
void DVAMAdNetworkConnector::reportImpression() {
    std::optional<std::string> durations, exitCodes;
    if (auto slot = this->slot()) {
        durations = slot->slotStats()->adapterDurationsParameter();
        exitCodes = slot->slotStats()->adapterExitCodesParameter();
        // Must follow both reads, which would otherwise find the statistics already cleared. The
        // reset keeps the next impression from sending the same values again.
        slot->slotStats()->resetTimingAdapters();
    }
    auto templates = DVAMUtilities::pingTemplates(mediationConfig_->impressionURLs(),
                                                  networkConfig_->impressionURLs(), kDVAAnalyticsImpressionEvent);
    pingMediationURLs(templates, DVAMUtilities::defaultTemplate(kDVAMImpressionPingPathAndQuery), durations,
                      exitCodes, std::nullopt);
}

void DVAMAdNetworkConnector::reportFillOfSlot(const std::shared_ptr<DVASlot>& slot) {
    std::optional<std::string> fillStatus;
    if (slot) {
        fillStatus = slot->slotStats()->adapterFillStatusParameter();
        slot->slotStats()->resetFillStatus();
    }
    // Fill has no default URL, unlike click and impression: a network without fill URLs passes an
    // empty list and nullopt.
    pingMediationURLs(networkConfig_->fillURLs().value_or(platform::Array{}), std::nullopt, std::nullopt,
                      std::nullopt, fillStatus);
}

void DVAMAdNetworkConnector::pingMediationURLs(const std::optional<platform::Array>& templates,
                                               const std::optional<std::string>& defaultURL,
                                               const std::optional<std::string>& durations,
                                               const std::optional<std::string>& exitCodes,
                                               const std::optional<std::string>& fillStatus) {
    // Both configurations are dereferenced here, so neither may be null once a ping is reported.
    DVAClickTrackerCollectionTrackMediationURLs(*DVAClickTrackerCollection::sharedInstance(), templates, defaultURL,
                                                networkConfig_->networkID(), networkConfig_->allocationID(),
                                                mediationConfig_->qdata(), mediationConfig_->appKey(),
                                                didNetworkRefresh_, durations, exitCodes, fillStatus);
}

void DVAMAdNetworkConnector::adapterDidGetAdClick(const DVAMAdNetworkAdapter* adapter) {
    if (isOwnAdapter(adapter)) reportClick();
}

// ---- Targeting ----

std::optional<std::string> DVAMAdNetworkConnector::publisherId() const { return networkConfig_->publisherID(); }

std::shared_ptr<DVAAdNetworkExtras> DVAMAdNetworkConnector::networkExtras() const {
    auto request = this->request();
    auto extrasClass = adapter_ ? adapter_->networkExtrasClass() : std::nullopt;
    // No class can mean no adapter or an adapter that names none; only the latter is logged,
    // because only then is adapterObject_ set.
    if (!extrasClass) {
        if (adapterObject_)
            DVALogger::sharedInstance()->logPublicMessage("Adapter class " + adapterObject_->className() +
                                                          " does not respond to networkExtrasClass. Unable to "
                                                          "retrieve network extras.");
        return nullptr;
    }
    return request ? request->adNetworkExtrasFor(*extrasClass) : nullptr;
}

std::optional<platform::Dictionary> DVAMAdNetworkConnector::inlineAd() const {
    if (!networkConfig_->ad()) return std::nullopt;
    // A copy, so the keys added below stay out of the network configuration and each call starts
    // from the dictionary as it was parsed.
    platform::Dictionary ad = *networkConfig_->ad();
    auto slot = this->slot();
    auto slotAd = slot ? slot->ad() : nullptr;
    const DVAAdSize size = adSize();
    ad.set("_native_sdk_auto_protection", autoClickProtectionEnabled());
    ad.set("_native_interstitial_size_width", DVAStringFromFloat(size.size.width));
    ad.set("_native_interstitial_size_height", DVAStringFromFloat(size.size.height));
    ad.set("_native_cropped_content_threshold", DVAStringFromFloat(croppedContentThreshold()));
    if (slotAd && slotAd->originalRequest())
        ad.set("_native_original_request", platform::URLRequestObject::create(*slotAd->originalRequest()));

    // The loads that brought the mediation response, then one made-up step
    // from the response to the ad inlined in it, so that the ad's record of
    // requests shows where it came from.
    platform::Array redirects;
    if (slotAd)
        for (const auto& redirect : slotAd->redirects())
            if (redirect) redirects.push_back(redirect);
    platform::HTTPHeaderFields headers;
    if (slotAd && slotAd->responseHeaders())
        for (const auto& [name, value] : *slotAd->responseHeaders()) headers.set(name, value.stringValue());
    // The made-up response carries the slot ad's base URL and headers, as if the mediation
    // response itself had redirected to the inlined ad. Without a slot ad, the URL is null and the
    // headers are empty.
    auto response = platform::HTTPURLResponse::create(slotAd ? slotAd->adBaseURL() : nullptr, kInlinedAdStatusCode, "",
                                                      std::move(headers));
    const std::string* inlinedBaseURL = ad.get("ad_base_url").asString();
    platform::URLRequest request(inlinedBaseURL ? platform::URL::create(*inlinedBaseURL) : nullptr);
    // The header marks this request as one that was never sent.
    request.setValueForHTTPHeaderField(std::string(kInlinedAdFakeRequestValue), kFakeRequestHeader);
    // Has to be appended last to keep the steps in order: two real redirects give a list of three,
    // and none still gives a list of one.
    redirects.push_back(DVAURLConnectionRedirect::createWithResponseRequest(response, std::move(request)));
    ad.set("_native_request_redirects", std::move(redirects));
    return ad;
}

const std::optional<platform::Dictionary>& DVAMAdNetworkConnector::extras() const { return networkConfig_->extras(); }

// A network with no adapters contributes an empty list, so positions match those of
// adNetworkConfigs.
std::vector<std::vector<std::string>> DVAMAdNetworkConnector::adapterNames() const {
    std::vector<std::vector<std::string>> names;
    for (const auto& network : mediationConfig_->adNetworkConfigs()) names.push_back(network->adapterList());
    return names;
}

std::optional<std::string> DVAMAdNetworkConnector::currentAdapterName() const {
    if (!adapterObject_) return std::nullopt;
    return adapterObject_->className();
}

platform::ViewControllerPtr DVAMAdNetworkConnector::viewControllerForPresentingModalView() const {
    auto slot = this->slot();
    return slot ? slot->viewControllerForPresentingModalView() : nullptr;
}

bool DVAMAdNetworkConnector::autoClickProtectionEnabled() const {
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    // A slot ad without a protection object counts as not enabled.
    return ad && ad->autoClickProtection() && ad->autoClickProtection()->enabled();
}

DVAAdSize DVAMAdNetworkConnector::adSize() const {
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    return ad ? DVAAdSizeFromCGSize(ad->size()) : DVAAdSizeFromCGSize({});
}

float DVAMAdNetworkConnector::croppedContentThreshold() const {
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    return ad ? ad->croppedContentThreshold() : 0;
}
