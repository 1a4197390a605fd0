/*
 * Carries one product offer and reports how the purchase ended. reportPurchaseStatus stores the
 * status, expands each URL template on the calling thread, then moves to the main thread to close
 * the ad's screen on success and send the pings. Expansion reads the stored status as well as app,
 * device and session values, so the status has to be stored first.
 */
#include "sdk/render/DVAInAppPurchase.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAReplaceContentAdditions.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/render/DVAViewController.h"

std::shared_ptr<DVAInAppPurchase> DVAInAppPurchase::createWithViewController(
    const std::shared_ptr<DVAViewController>& controller) {
    std::shared_ptr<DVAInAppPurchase> purchase(new DVAInAppPurchase());
    purchase->adViewController_ = controller;
    return purchase;
}

std::string DVAInAppPurchase::stringForStatus(DVAInAppPurchaseStatus status) {
    switch (status) {
    // There is no default case: Error and any value outside the enum both reach the final return.
    case DVAInAppPurchaseStatus::Successful: return "success";
    case DVAInAppPurchaseStatus::Cancel: return "cancel";
    case DVAInAppPurchaseStatus::InvalidProduct: return "invalid product";
    case DVAInAppPurchaseStatus::Error: break;
    }
    return "error";
}

std::string DVAInAppPurchase::description() const {
    return platform::format("<%@: %p>(\n  productID: %@,\n  quantity: %ld)",
                            {platform::FormatArg(className()), platform::FormatArg(static_cast<const void*>(this)),
                             platform::FormatArg(productID_), platform::FormatArg(static_cast<long>(quantity_))});
}

void DVAInAppPurchase::reportPurchaseStatus(DVAInAppPurchaseStatus status) {
    // Stored before the loop below because the expansion reads purchaseStatus() for @status@; the
    // other way round, the URLs would carry the previous outcome.
    purchaseStatus_ = status;
    std::vector<std::string> reports;
    for (const auto& format : reportingURLStringFormats_)
        if (auto expanded = expandedURLStringForURLStringFormat(format)) reports.push_back(std::move(*expanded));
    // The block takes copies and a weak controller rather than this object, so the purchase may be
    // released before the main thread gets to it, and a waiting report does not keep the ad's
    // screen alive.
    std::weak_ptr<DVAViewController> controller = adViewController_;
    // The screen closes first, then the pings go: both belong to the main thread.
    DVARunOnMainThread([controller, status, reports = std::move(reports)] {
        // Other outcomes leave the ad on screen; the pings go out for every status.
        if (status == DVAInAppPurchaseStatus::Successful)
            if (auto screen = controller.lock()) screen->relinquishScreenWithCompletion(nullptr);
        pingReportingURLStrings(reports);
    });
}

// With product "a&b" and quantity 2, the template "?sku=@sku@&q=@quantity@" becomes
// "?sku=a%26b&q=2". A result is returned for every template, even one without placeholders.
std::optional<std::string> DVAInAppPurchase::expandedURLStringForURLStringFormat(const std::string& format) const {
    // Every value is escaped as a URL parameter, so a product ID holding "&",
    // "#", "@" or spaces stays one parameter's value (escaping also leaves no
    // "@" that could open a placeholder).
    platform::Dictionary values;
    auto put = [&values](const char* name, const std::string& value) {
        values.set(name, dva_stringByEscapingAsURLParameter(value));
    };
    // A value that is not known is left out of the dictionary rather than set to an empty string;
    // its placeholder is then removed from the URL.
    if (!productID_.empty()) put("sku", productID_);
    // A quantity that setQuantity refused is sent as 0.
    put("quantity", std::to_string(quantity_));
    // The number is sent, not the text of stringForStatus: Cancel goes out as 2.
    put("status", std::to_string(static_cast<std::int32_t>(purchaseStatus())));
    auto application = DVAApplication::sharedInstance();
    if (auto session = application->currentSession()) put("sessionid", session->uniqueID());
    if (const auto& bundle = application->mainBundleIdentifier(); bundle && !bundle->empty()) put("appid", *bundle);
    if (!application->version().empty()) put("appversion", application->version());
    if (auto os = DVADevice::sharedInstance()->systemVersion(); !os.empty()) put("osversion", os);
    if (!DVARequest::sdkVersion().empty()) put("sdkversion", DVARequest::sdkVersion());
    // Known once the app has made its first ad request.
    if (!application->statistics()->objectForKeyedSubscript("basets").isNull())
        put("timestamp", std::to_string(application->timeSinceFirstAdRequestInMilliseconds()));
    // The substitution edits its string in place, so it works on a copy and the stored template
    // can be expanded again for a later report.
    std::string expanded = format;
    dva_substituteAtQuotedKeywordsWithExpansionDictionary(expanded, values);
    return expanded;
}

void DVAInAppPurchase::pingReportingURLStrings(const std::vector<std::string>& URLStrings) {
    // The trackers take a platform array, so the strings are repacked without filtering.
    platform::Array strings;
    for (const auto& text : URLStrings) strings.emplace_back(text);
    DVAClickTrackerCollection::sharedInstance()->trackURLs(strings);
}
