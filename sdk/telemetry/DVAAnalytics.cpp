/*
 * Connects the SDK to an analytics framework that is looked up by class name at run time, so
 * nothing here needs it at link time. create probes the class registry and builds the bridge, and
 * sharedInstance puts a settings flag and a one-time creation in front of it. The free functions
 * at the end fetch the bridge through sharedInstance and use it to add identifiers to request
 * parameters and to tag and log ping URLs. When the bridge is null, they leave the parameters
 * alone and add no tags.
 */
#include "sdk/telemetry/DVAAnalytics.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/telemetry/DVAStubsForDVXAnalytics.h"

#include <mutex>
#include <set>

namespace {

constexpr const char* kIdentifiersClass = "DVXAIdentifiers";
constexpr const char* kAnalyticsClass = "DVXAnalytics";
constexpr const char* kAdExposureReporterClass = "DVXAAdExposureReporter";
constexpr const char* kScreenViewReporterClass = "DVXAScreenViewReporter";

// The framework class's shared object, when the class exists, answers
// "sharedInstance" and every one of `calls`.
std::shared_ptr<DVAStubsForDVXAnalytics> sharedObjectAnswering(const std::string& className,
                                                               std::initializer_list<const char*> calls) {
    // Each name is checked before an object is made, so a class that lacks one of the calls counts
    // as absent. The result is also null when the registry's object is not a
    // DVAStubsForDVXAnalytics.
    auto& registry = platform::ClassRegistry::shared();
    if (!registry.respondsTo(className, "sharedInstance")) return nullptr;
    for (const char* call : calls)
        if (!registry.respondsTo(className, call)) return nullptr;
    return std::dynamic_pointer_cast<DVAStubsForDVXAnalytics>(registry.createInstance(className));
}

} // namespace

// The identifiers and the event log are required, and without either there is no bridge. The
// exposure and screen reporters may stay null, which is why the methods using them test the
// pointer first.
std::shared_ptr<DVAAnalytics> DVAAnalytics::create() {
    auto bridge = std::shared_ptr<DVAAnalytics>(new DVAAnalytics());
    bridge->analyticsIdentifiers_ = sharedObjectAnswering(kIdentifiersClass, {"dovadeAppID", "appInstanceID", "adEventID"});
    if (!bridge->analyticsIdentifiers_) return nullptr;
    bridge->analytics_ = sharedObjectAnswering(kAnalyticsClass, {"logInternalEventWithOrigin:name:parameters:"});
    if (!bridge->analytics_) return nullptr;
    bridge->adExposureReporter_ = sharedObjectAnswering(kAdExposureReporterClass, {"beginAdUnitExposure:", "endAdUnitExposure:"});
    bridge->screenViewReporter_ = sharedObjectAnswering(kScreenViewReporterClass, {"setScreenName:screenClass:"});
    return bridge;
}

std::shared_ptr<DVAAnalytics> DVAAnalytics::sharedInstance() {
    // The flag is read before call_once, so calls made while it is off do not use up the single
    // attempt, and switching it off later hides a bridge that already exists. Once an attempt has
    // run, its result stays, even when that is null.
    if (!platform::UserDefaults::standard()->boolForKey(kDVAAnalyticsEnabledKey)) return nullptr;
    static std::once_flag once;
    static std::shared_ptr<DVAAnalytics>* instance = nullptr;
    std::call_once(once, [] { instance = new std::shared_ptr<DVAAnalytics>(create()); });  // kept for the process
    return *instance;
}

// analyticsIdentifiers_ is used unchecked here because create returns no bridge without it; the
// same holds for analytics_ in the event log.
std::optional<std::string> DVAAnalytics::dovadeAppID() const { return analyticsIdentifiers_->dovadeAppID(); }
std::optional<std::string> DVAAnalytics::appInstanceID() const { return analyticsIdentifiers_->appInstanceID(); }
std::optional<std::string> DVAAnalytics::adEventID() const { return analyticsIdentifiers_->adEventID(); }

void DVAAnalytics::logEventWithNameAdEventID(const std::string& name, const std::optional<std::string>& adEventID) const {
    if (!adEventID) return;
    platform::Dictionary parameters{{"_aeid", *adEventID}};
    if (name == kDVAAnalyticsClickEvent) parameters.set("_r", "1");
    analytics_->logInternalEventWithOriginNameParameters("am", name, parameters);
}

void DVAAnalytics::getScreenNameScreenClass(std::optional<std::string>* screenName,
                                            std::optional<std::string>* screenClass) const {
    // Without a screen reporter, both outputs keep whatever the caller put in them.
    if (screenViewReporter_) screenViewReporter_->getScreenNameScreenClass(screenName, screenClass);
}

void DVAAnalytics::setScreenNameScreenClass(const std::optional<std::string>& screenName,
                                            const std::optional<std::string>& screenClass) const {
    if (screenViewReporter_) screenViewReporter_->setScreenNameScreenClass(screenName, screenClass);
}

void DVAAnalytics::beginAdUnitExposure(const std::optional<std::string>& adUnitID) const {
    if (adUnitID && adExposureReporter_) adExposureReporter_->beginAdUnitExposure(*adUnitID);
}

void DVAAnalytics::endAdUnitExposure(const std::optional<std::string>& adUnitID) const {
    if (adUnitID && adExposureReporter_) adExposureReporter_->endAdUnitExposure(*adUnitID);
}

void DVAAnalyticsRequestParameters(platform::Dictionary& parameters) {
    auto analytics = DVAAnalytics::sharedInstance();
    if (!analytics) return;
    auto appID = analytics->dovadeAppID();
    auto instanceID = analytics->appInstanceID();
    auto eventID = analytics->adEventID();
    // The three values go in together or not at all, so a request carries no partial set.
    if (!appID || !instanceID || !eventID) return;
    parameters.set("zmp_app_id", *appID);
    parameters.set("zbs_aiid", *instanceID);
    parameters.set("zbs_aeid", *eventID);
}

std::vector<platform::URLPtr> DVAAnalyticsPingURL(const std::vector<platform::URLPtr>& urls, const std::string& eventName) {
    std::vector<std::string> patterns;
    // An event name other than impression or click gets no key, which leaves the pattern list
    // empty. A setting that is not an array does the same, and entries that are not strings are
    // skipped.
    const char* key = eventName == kDVAAnalyticsImpressionEvent ? kDVAAnalyticsImpressionPingSchemaKey
                      : eventName == kDVAAnalyticsClickEvent    ? kDVAAnalyticsClickPingSchemaKey
                                                                : nullptr;
    const platform::Value list = key ? platform::UserDefaults::standard()->objectForKey(key) : platform::Value();
    if (const platform::Array* entries = list.asArray())
        for (const platform::Value& pattern : *entries)
            if (const std::string* text = pattern.asString()) patterns.push_back(*text);
    std::vector<platform::URLPtr> result;
    std::set<std::string> seen;
    for (const platform::URLPtr& url : urls) {
        if (!url) continue;
        platform::URLPtr pinged = url;
        if (DVAURLMatchesAnyPattern(url, patterns)) {
            auto analytics = DVAAnalytics::sharedInstance();
            // The id is fetched afresh for each matching URL, and the same id goes into both the
            // logged event and the URL, so the two can be paired. If the parameter cannot be
            // appended, the URL is still returned in its untagged form.
            std::optional<std::string> eventID = analytics ? analytics->adEventID() : std::nullopt;
            if (eventID) {
                analytics->logEventWithNameAdEventID(eventName, eventID);
                if (auto tagged = dva_URLByAppendingQueryParameters(url, {{"zbs_aeid", *eventID}})) pinged = tagged;
            }
        }
        // Duplicates are judged on the final text, after tagging, and the first occurrence is
        // kept. With no pattern matching, the input A, A, null, B gives A, B.
        if (seen.insert(pinged->absoluteString()).second) result.push_back(pinged);
    }
    return result;
}

std::vector<std::string> DVAAnalyticsPingURLString(const std::vector<std::string>& urlStrings, const std::string& eventName) {
    // A conversion that yields no list is treated as an empty one, so the caller gets an empty
    // vector back.
    std::vector<platform::URLPtr> urls = DVAURLsFromStrings(urlStrings).value_or(std::vector<platform::URLPtr>{});
    return DVAStringsFromURLs(DVAAnalyticsPingURL(urls, eventName)).value_or(std::vector<std::string>{});
}
