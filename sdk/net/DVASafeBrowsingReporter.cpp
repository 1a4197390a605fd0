/*
 * Builds a reporter from a settings dictionary and posts its reports as JSON. Creation fixes the
 * destination, the switches and the header names to leave out; sending checks the destination,
 * then builds, serialises and posts the report on a background queue. Callers get no result,
 * whatever becomes of a report.
 */
#include "sdk/net/DVASafeBrowsingReporter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "sdk/foundation/DVAJSONAdditions.h"

const DVAExcludedHeaders& DVASafeBrowsingAlwaysExcludedHeaders() {
    // Never destroyed: reports are written on background queues that may
    // still run while the process exits.
    static const auto* headers = new DVAExcludedHeaders{"authorization", "cookie", "set-cookie"};
    return *headers;
}

std::shared_ptr<DVASafeBrowsingReporter> DVASafeBrowsingReporter::createWithDictionary(const platform::Dictionary& settings) {
    const std::string* clickString = settings.get("click_string").asString();
    const std::string* reportURLText = settings.get("report_url").asString();
    // Both strings are required, but an empty click string still passes.
    if (!clickString || !reportURLText) return nullptr;
    platform::URLPtr reportURL = platform::URL::create(*reportURLText);
    if (!reportURL) return nullptr;
    auto reporter = std::shared_ptr<DVASafeBrowsingReporter>(new DVASafeBrowsingReporter());
    reporter->clickString_ = *clickString;
    reporter->reportURL_ = std::move(reportURL);
    reporter->shouldSendRenderedAd_ = settings.get("rendered_ad_enabled").boolValue();
    reporter->shouldInterceptRequests_ = settings.get("non_malicious_reporting_enabled").boolValue();
    // Starting from the fixed names means that settings can only add to the exclusions.
    reporter->excludedHeaders_ = DVASafeBrowsingAlwaysExcludedHeaders();
    // Names are stored in lower case, so "X-Token" becomes "x-token" and a lookup must use that
    // form; entries that are not strings are skipped.
    if (const platform::Array* scrub = settings.get("header_to_scrub").asArray())
        for (const platform::Value& name : *scrub)
            if (const std::string* text = name.asString()) reporter->excludedHeaders_.insert(platform::asciiLowercased(*text));
    return reporter;
}

void DVASafeBrowsingReporter::sendReport(ReportBuilder buildReport) const {
    // A record of nothing is not worth a report; nor is a report worth
    // sending where others could read it on the way.
    if (!buildReport || !reportURL_ || platform::asciiLowercased(reportURL_->scheme().value_or("")) != "https") return;
    // The block takes the URL rather than the reporter, which may therefore be gone before it
    // runs. The builder runs there too, so whatever it captures must stay valid until then and be
    // usable off the caller's thread.
    platform::DispatchQueue::global()->async([buildReport = std::move(buildReport), reportURL = reportURL_] {
        platform::Dictionary report = buildReport();
        platform::Error error;
        std::optional<std::string> json = dva_JSONStringPretty(report, false, &error);
        if (!json) return;
        platform::URLRequest request(reportURL);
        request.setHTTPMethod("POST");
        request.setValueForHTTPHeaderField("application/json", "Content-Type");
        request.setHTTPBody(platform::Data(json->begin(), json->end()));
        platform::URLResponsePtr response;
        // Blocks the background worker, not the caller, and is tried once.
        platform::URLConnection::sendSynchronousRequest(request, &response, &error);  // answer and failure ignored
    });
}
