// DVASlot request parameters: the dictionary the SDK core page builds the ad
// URL from: the loading request's parameters with the slot's own keys over
// them. Main thread.
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/foundation/DVALocationService.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/foundation/DVAViewUtilities.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/telemetry/DVACrashReporter.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVACorrelator.h"

#include <cmath>
#include <limits>

namespace {

// Builds the parameters in one pass when the core page's job asks the slot for them, reading the
// slot's fields, its delegates and the application-wide services. The dictionary starts as the
// loading request's own, so a later set replaces an earlier value of the same key. The pass also
// has effects: it moves the application's pending ad statistics into pendingAdStatistics_, stores
// the content fingerprint in the user defaults and logs an analytics event. The statistics are
// settled by the state transitions, which clear them on a valid ad and return them on a failure.
constexpr const char* kContentURLFingerprintKey = "/dovade/ads/content_url_fingerprint";
constexpr const char* kPrefetchEnabledKey = "/dovade/ads/prefetch_enabled";

// "WIDTHxHEIGHT" of the concrete size, each dimension as a whole number.
std::string sizeString(const DVAAdSize& size) {
    platform::Size concrete = DVACGSizeFromAdSize(size);
    auto whole = [](double value) -> unsigned long {
        // Converting a double outside the integer's range is undefined in C++, so both ends are
        // caught first. NaN, infinity and negatives give 0, huge values stop at 4294967295, and
        // 320.9 becomes 320.
        if (!std::isfinite(value) || value <= 0) return 0;
        if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
        return static_cast<unsigned long>(value);
    };
    return std::to_string(whole(concrete.width)) + "x" + std::to_string(whole(concrete.height));
}

} // namespace

platform::Dictionary DVASlot::requestParameters() {
    platform::Dictionary parameters = loadingRequest_ ? loadingRequest_->parameters() : platform::Dictionary();
    if (correlator_) {
        // An ID of 0 counts as no ID. The cast to 64 bits keeps values above 2147483647 positive.
        if (std::uint32_t id = correlator_->correlationID()) parameters.set("correlation_id", static_cast<std::int64_t>(id));
    }

    // Collects up to four groups (app, slots, request, ads). Each is added only when it has
    // content, and quality_signals is left out when none has.
    platform::Dictionary quality;
    if (applicationStatistics_ && !applicationStatistics_->empty()) quality.set("app", *applicationStatistics_);
    if (platform::Dictionary slots = slotStats_->statistics(); !slots.empty()) quality.set("slots", slots);
    if (loadingRequest_ && loadingRequest_->privateMediationExtras() && !loadingRequest_->privateMediationExtras()->empty())
        quality.set("request", *loadingRequest_->privateMediationExtras());
    // Taken for this request; given back when the load does not succeed.
    givePendingAdStatisticsBack();
    // Whatever an earlier build took went back in the step above, so this assignment cannot drop
    // statistics that were never sent.
    pendingAdStatistics_ = DVAApplication::sharedInstance()->pendingAdStatistics();
    platform::Array ads;
    for (const auto& statistics : pendingAdStatistics_) {
        // Null entries are left out of the array, but the set itself stays whole, since it is what
        // gets cleared or given back.
        if (statistics) ads.push_back(statistics->dictionary());
    }
    if (!ads.empty()) quality.set("ads", ads);
    if (!quality.empty()) parameters.set("quality_signals", quality);

    if (adUnitID_ && !adUnitID_->empty()) parameters.set("slotname", *adUnitID_);

    // A slot without a type gets the invalid size and then follows the banner branch below.
    DVAAdSize adSize = adType_ ? adType_->adSize() : kDVAAdSizeInvalid;
    if (adType_ && adType_->isInterstitial()) {
        parameters.set("format", "interstitial_mb");
    } else {
        auto delegate = slotDelegate();
        std::string joined;
        platform::Array sizes;
        // No delegate and a delegate without an answer both mean no list of sizes.
        if (auto valid = delegate ? delegate->validAdSizes() : std::nullopt) {
            for (const platform::Value& boxed : *valid) {
                DVAAdSize size = DVAAdSizeFromValue(boxed);
                if (DVAAdSizeEqualToAdSize(size, kDVAAdSizeInvalid)) continue;
                // Both lists skip the same invalid entries and keep the delegate's order: 320x50
                // and 300x250 give sz "320x50|300x250" and two sz_array entries. A fluid size
                // appears as "fluid" in the array but as its concrete numbers in sz.
                joined += (joined.empty() ? "" : "|") + sizeString(size);
                sizes.push_back(DVAAdSizeIsFluid(size) ? "fluid" : sizeString(size));
            }
        }
        if (!joined.empty()) parameters.set("sz", joined);
        if (!sizes.empty()) parameters.set("sz_array", sizes);
        // Applies only when the delegate listed no usable size; otherwise the list alone describes
        // the slot, even if its type is fluid.
        if (sizes.empty() && DVAAdSizeIsFluid(adSize)) {
            parameters.set("format", "320x50_mb");
            parameters.set("fluid", "height");
        }
        // The delegate's frame wins, then the ad view's, then an empty rectangle, which also
        // covers an invalidated slot whose view is gone. The bounds follow the same order.
        platform::Rect frame = delegate && delegate->frame() ? *delegate->frame() : adView_ ? adView_->frame() : platform::Rect{};
        platform::Rect bounds =
            delegate && delegate->bounds() ? *delegate->bounds() : adView_ ? adView_->bounds() : platform::Rect{};
        parameters.set("ad_frame", DVADictionaryFromRect(frame));
        parameters.set("ad_bounds", DVADictionaryFromRect(bounds));
    }
    // Stands outside the branch above, so it covers interstitial sizes too. An automatic height is
    // reported only together with full width.
    if (DVAAdSizeIsFullWidth(adSize)) {
        parameters.set("smart_w", "full");
        if (DVAAdSizeIsAutoHeight(adSize)) parameters.set("smart_h", "auto");
    }
    if (auto id = requestID()) parameters.set("request_id", *id);
    if (auto position = DVAViewUtilities::positionOfViewInScreen(adView_, platform::Screen::mainScreen()))
        parameters.set("ad_pos", *position);
    if (manualImpressionsEnabled_) parameters.set("d_imp_hdr", "1");
    if (inAppPurchaseDelegate()) parameters.set("iap_set", "1");
    auto defaults = platform::UserDefaults::standard();
    // A preference that was never stored counts as on, and only a stored false omits the key. The
    // null test is needed because boolForKey alone reads a missing key as false.
    if (defaults->objectForKey(kDVAUseHTTPSDefaultsKey).isNull() || defaults->boolForKey(kDVAUseHTTPSDefaultsKey))
        parameters.set("force_https", "1");

    // The best recent content's fingerprint, or the last one sent when there is none now.
    std::optional<std::string> fingerprint =
        DVAContentHashing::sharedInstance()->fingerprintWithServedPenaltyDeduction();
    if (fingerprint) defaults->setObjectForKey(*fingerprint, kContentURLFingerprintKey);
    else fingerprint = defaults->stringForKey(kContentURLFingerprintKey);
    // With neither a current nor a stored fingerprint, content_info is left out.
    if (fingerprint) parameters.set("content_info", platform::Dictionary{{"fingerprint", *fingerprint}, {"v", 1}});

    // loadNextRequestWithAutoRefresh asked this same delegate to cache the hierarchy before the
    // load began.
    if (auto keyDelegate = adKeyDelegate()) {
        if (auto hierarchy = keyDelegate->viewHierarchyInformationForSlot(selfSlot()); hierarchy && !hierarchy->isNull())
            parameters.set("view_hierarchy", *hierarchy);
    }
    if (auto experiments = defaults->stringForKey(kDVAExperimentIDStringKey)) parameters.set("eid", *experiments);
    if (platform::Value(defaults->stringForKey(kPrefetchEnabledKey).value_or("")).boolValue())
        parameters.set("_forcePrefetch", "1");
    // Sent only when a reporter exists and its reporting is off; a missing reporter sends nothing.
    if (auto reporter = DVACrashReporter::sharedInstance(); reporter && !reporter->reportingEnabled())
        parameters.set("cre", "0");
    if (auto service = DVALocationService::sharedInstance()) {
        if (auto location = service->location()) {
            if (auto dictionary = location->dictionaryRepresentation()) parameters.set("zule", *dictionary);
        }
    }
    if (auto analytics = DVAAnalytics::sharedInstance()) {
        DVAAnalyticsRequestParameters(parameters);
        // Looked up after the analytics call has been given the dictionary, so the logged event
        // carries the same ID as the request.
        if (const platform::Value* eventID = parameters.find("zbs_aeid"))
            analytics->logEventWithNameAdEventID(kDVAAnalyticsAdRequestEvent, eventID->stringValue());
    }
    return parameters;
}
