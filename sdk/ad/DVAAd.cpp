/*
 * Turns a loosely typed dictionary into a filled ad, then sends that ad's click, impression and
 * debug pings. The dictionary is read in numbered steps whose order matters: a later step may fill
 * what an earlier one left empty or replace what it set. A value of the wrong type is skipped, so
 * the field keeps its default. The URLs gathered in the last part of reading sit in three sets
 * until a ping method hands them to the shared click tracker, and two of those sets are emptied on
 * the way.
 */
#include "sdk/ad/DVAAd.h"

#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLRequestObject.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/net/DVAURLConnection.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/values/DVAAdReward.h"
#include "sdk/values/DVAAdSize.h"

namespace {

// Keeps the text elements in their order and drops the others: ["a", 3, "b"] gives "a", "b". A
// value that is no array gives an empty list.
std::vector<std::string> stringsOf(const platform::Value& value) {
    std::vector<std::string> strings;
    if (const platform::Array* array = value.asArray()) {
        for (const auto& element : *array) {
            if (const std::string* text = element.asString()) strings.push_back(*text);
        }
    }
    return strings;
}

// A failed conversion becomes an empty list, so callers can add the result without a check.
std::vector<platform::URLPtr> urlsOf(const platform::Value& value) {
    return DVAURLsFromStrings(stringsOf(value)).value_or(std::vector<platform::URLPtr>());
}

// Null when the value is not text, which callers store as "no URL".
platform::URLPtr urlOf(const platform::Value& value) {
    const std::string* text = value.asString();
    return text ? platform::URL::create(*text) : nullptr;
}

} // namespace

// The masks are bit sets: 6 | 24 = 30, so "any" is exactly portrait plus landscape. Other text,
// "Portrait" included, gives nullopt, which lets the caller keep its current mask.
std::optional<unsigned> DVAAdOrientationMaskFromString(std::string_view text) {
    if (text == "any") return 30u;
    if (text == "portrait") return 6u;
    if (text == "landscape") return 24u;
    return std::nullopt;
}

// Every ad gets a statistics dictionary here, whichever factory makes it, with the shared
// application as its delegate.
DVAAd::DVAAd() : statistics_(DVAStatisticDictionary::createWithDelegate(DVAApplication::sharedInstance())) {}

std::shared_ptr<DVAAd> DVAAd::create() { return std::shared_ptr<DVAAd>(new DVAAd()); }

std::shared_ptr<DVAAd> DVAAd::createWithDictionary(const platform::Dictionary& dictionary) {
    return createFromDictionary(std::shared_ptr<DVAAd>(new DVAAd()), dictionary);
}

void DVAAd::setSize(platform::Size size) {
    // The casts round each dimension to float precision: 320.1 becomes about 320.100006, so
    // comparing the result with an unrounded double can fail.
    size_ = {static_cast<float>(size.width), static_cast<float>(size.height)};
}

void DVAAd::setCroppedContentThreshold(float threshold) {
    // The tolerance, in points, by which the content may differ from the
    // window. Fitting needs a difference strictly below it: zero or less would
    // refuse every window and, on a resize, close the ad at once; not a number
    // would refuse every window and never close; infinite is no number the
    // server meant.
    if (auto usable = DVABoundedNumber(threshold, {})) croppedContentThreshold_ = static_cast<float>(*usable);
}

// Runs once on a freshly built ad. Fields whose key is absent keep the defaults given in the
// class.
void DVAAd::initWithDictionary(const platform::Dictionary& dictionary) {
    // 1. Inline HTML needs its base URL; otherwise the ad is fetched from its URL.
    platform::URLPtr baseURL = urlOf(dictionary.get("ad_base_url"));
    // Base URL and non-empty HTML are needed together. If either is missing, the HTML is dropped
    // and "ad_url" is read instead; if both are there, "ad_url" is not read at all.
    const std::string* html = dictionary.get("ad_html").asString();
    if (baseURL && html && !html->empty()) {
        adHTML_ = *html;
        adBaseURL_ = baseURL;
    } else {
        adURL_ = urlOf(dictionary.get("ad_url"));
    }
    // 2. JSON content (mediation or native) stands in for missing HTML.
    if (const platform::Value* json = dictionary.find("ad_json")) {
        // Text is taken as it stands and an object is serialised; any other type leaves this
        // empty. Inline HTML from step 1 wins, since the result is stored only while adHTML_ is
        // unset. An ad URL read in step 1 stays set beside the JSON.
        std::optional<std::string> text;
        if (const std::string* string = json->asString()) text = *string;
        else if (const platform::Dictionary* object = json->asDictionary()) text = dva_JSONStringPretty(*object, false, nullptr);
        if (!adHTML_) adHTML_ = text;
    }
    // 3. "WxH".
    if (const std::string* sizeText = dictionary.get("ad_size").asString()) {
        // Rewrites the text into the braced form the size parser reads: "320x50" becomes
        // "{320x50}", then "{320,50}". Only a lower-case x is replaced.
        std::string braced = "{" + *sizeText + "}";
        for (char& c : braced) {
            if (c == 'x') c = ',';
        }
        // A size that is negative or no finite number ("1e999x50") is no size.
        setSize(DVAUsableSize(platform::sizeFromString(braced)));
    }
    // 4.
    if (const std::string* orientation = dictionary.get("orientation").asString()) {
        // Unknown text leaves the mask as it was, 30 for a new ad.
        if (auto mask = DVAAdOrientationMaskFromString(*orientation)) supportedOrientations_ = *mask;
    }
    // 5.
    if (const platform::Value& javaScript = dictionary.get("ad_is_javascript"); javaScript.isNumber()) {
        // Only a number counts here; the text "1" leaves the flag false. The passback URL is read
        // only when the flag is true.
        hasAdNetworkJavaScript_ = javaScript.boolValue();
        if (hasAdNetworkJavaScript_) adNetworkPassbackURL_ = urlOf(dictionary.get("ad_passback_url"));
    }
    // 6.
    if (const std::string* dialog = dictionary.get("debug_dialog").asString()) debugDialogString_ = *dialog;
    // 7.
    if (const platform::Dictionary* activeView = dictionary.get("active_view").asDictionary())
        activeViewConfigurations_ = *activeView;
    // 8.
    if (const platform::Value& displayed = dictionary.get("use_displayed_impression");
        displayed.isNumber() || displayed.isString()) {
        // A false value changes nothing, so the definition stays at ad-loaded. Text is accepted
        // here too, unlike in step 5.
        if (displayed.boolValue()) impressionDefinition_ = DVAImpressionDefinitionVisible;
    }
    // 9.
    if (const platform::Dictionary* swipe = dictionary.get("swipe_to_viewcontroller").asDictionary(); swipe && !swipe->empty()) {
        swipeToViewControllerConfigurations_ = DVASwipeToViewControllerConfigurations::createWithSwipeConfigurations(*swipe);
    }
    // 10.
    addClickURLsFromArray(urlsOf(dictionary.get("click_urls")));
    // Absent keys add nothing, because urlsOf then returns an empty list.
    addImpressionURLsFromArray(urlsOf(dictionary.get("impression_urls")));
    addManualImpressionURLsFromArray(urlsOf(dictionary.get("manual_impression_urls")));
    // 11. Every ad made from a dictionary has a protection object.
    if (const platform::Dictionary* protection = dictionary.get("auto_protection_configuration").asDictionary())
        autoClickProtection_ = DVAAutoClickProtection::createWithDictionary(*protection);
    else
        autoClickProtection_ = DVAAutoClickProtection::createWithAutoClickProtectionEnabled(
            dictionary.get("_native_sdk_auto_protection").boolValue());
    // 12. Both native interstitial dimensions replace the size.
    const platform::Value& width = dictionary.get("_native_interstitial_size_width");
    const platform::Value& height = dictionary.get("_native_interstitial_size_height");
    // Must come after step 3 to win over "ad_size". With "320x50" there, width 300 and height 250
    // give 300 by 250, while width 300 alone leaves 320 by 50.
    if ((width.isNumber() || width.isString()) && (height.isNumber() || height.isString()))
        setSize(DVAUsableSize({width.floatValue(), height.floatValue()}));
    // 13.
    if (const platform::Dictionary* safeBrowsing = dictionary.get("safe_browsing").asDictionary())
        safeBrowsingReporter_ = DVASafeBrowsingReporter::createWithDictionary(*safeBrowsing);
    // 14.
    if (const platform::Value& threshold = dictionary.get("_native_cropped_content_threshold");
        threshold.isNumber() || threshold.isString())
        setCroppedContentThreshold(threshold.floatValue());
    // 15.
    if (auto request = dictionary.get("_native_original_request").asObjectOf<platform::URLRequestObject>())
        originalRequest_ = request->request();
    // 16.
    if (const platform::Array* redirects = dictionary.get("_native_request_redirects").asArray()) {
        for (const auto& entry : *redirects) {
            // Entries holding another kind of object are skipped; the rest keep their order.
            if (auto redirect = entry.asObjectOf<DVAURLConnectionRedirect>()) redirects_.push_back(redirect);
        }
    }
    // 17.
    if (const platform::Array* rewards = dictionary.get("rewards").asArray(); rewards && !rewards->empty()) {
        // Only the first reward is used. If it is not a dictionary, the ad has no reward, even if
        // later entries are valid.
        if (const platform::Dictionary* first = rewards->front().asDictionary())
            reward_ = DVAAdReward::createWithRewardDictionary(*first);
    }
}

void DVABannerAd::initWithDictionary(const platform::Dictionary& dictionary) {
    // The shared keys are read first, then the banner's own. A refresh rate given as text is
    // ignored and leaves hasReloadInterval() false.
    DVAAd::initWithDictionary(dictionary);
    if (const platform::Value& refreshRate = dictionary.get("refresh_rate"); refreshRate.isNumber())
        setReloadInterval(refreshRate.doubleValue());
}

void DVAAd::addURLs(URLSet& set, const std::vector<platform::URLPtr>& urls) {
    for (const auto& url : urls) {
        // Null must be kept out because the set's ordering dereferences both URLs. Inserting a URL
        // whose text is already present keeps the earlier object.
        if (url) set.insert(url);
    }
}

void DVAAd::addClickURLsFromArray(const std::vector<platform::URLPtr>& urls) { addURLs(clickURLs_, urls); }
void DVAAd::addImpressionURLsFromArray(const std::vector<platform::URLPtr>& urls) { addURLs(impressionURLs_, urls); }
void DVAAd::addManualImpressionURLsFromArray(const std::vector<platform::URLPtr>& urls) {
    addURLs(manualImpressionURLs_, urls);
}

// The set is left intact, so the next click pings the same URLs again. The list passes through the
// analytics step with "_ac" before it is tracked.
void DVAAd::pingClickURLs() {
    if (clickURLs_.empty()) return;
    const std::vector<platform::URLPtr> urls = DVAAnalyticsPingURL(urlList(clickURLs_), "_ac");
    DVAClickTrackerCollection::sharedInstance()->trackURLs(urls);
}

void DVAAd::pingImpressionURLs() {
    if (impressionURLs_.empty()) return;
    const std::vector<platform::URLPtr> urls = DVAAnalyticsPingURL(urlList(impressionURLs_), "_ai");
    // Emptied before the URLs are handed over, so a second call stops at the check above, even one
    // made during tracking. URLs added afterwards go out with the next call.
    impressionURLs_.clear();
    DVAClickTrackerCollection::sharedInstance()->trackURLs(urls);
}

// Works like pingImpressionURLs, but the URLs go to the tracker without the analytics step.
void DVAAd::pingManualImpressionURLs() {
    if (manualImpressionURLs_.empty()) return;
    std::vector<platform::URLPtr> urls = urlList(manualImpressionURLs_);
    manualImpressionURLs_.clear();
    DVAClickTrackerCollection::sharedInstance()->trackURLs(urls);
}

void DVAAd::pingDebugSignal() {
    auto defaults = platform::UserDefaults::standard();
    std::optional<std::string> dataURLText = defaults->stringForKey(kDVADebugSignalDataURLKey);
    // All four conditions must hold. Returning here leaves debugSignalSent_ false, so a later call
    // can still send once debug mode, the data URL and the signal text are in place.
    if (!dataURLText || !DVAApplication::sharedInstance()->debugModeEnabled() || debugSignalSent_ ||
        !debugSignalInformation_)
        return;
    platform::URLPtr dataURL = platform::URL::create(*dataURLText);
    if (!dataURL) return;
    platform::Dictionary parameters;
    // Device identifier and ad unit are optional: each parameter is left out when its value is
    // missing, and the signal is still sent.
    if (auto device = defaults->stringForKey(kDVADebugDeviceIdentifierKey)) parameters.set("linkedDeviceId", *device);
    if (adUnitID_) parameters.set("adSlotPath", *adUnitID_);
    parameters.set("debugData", *debugSignalInformation_);
    platform::URLPtr url = dva_URLByAppendingQueryParameters(dataURL, parameters);
    // Set before the ping is handed over, and no completion block is passed, so a ping that fails
    // is not repeated.
    debugSignalSent_ = true;
    DVAPinger::sharedInstance()->pingURLStringQueueCompletionBlock(url->absoluteString(), nullptr, nullptr);
}
