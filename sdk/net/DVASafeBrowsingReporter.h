#pragma once
// DVASafeBrowsingReporter: one ad's safe-browsing settings (from the ad's
// "safe_browsing" entry or its "x-zoro-safe-browsing" header) and the sender
// of its reports: the report dictionary (an ad view's resource collection,
// built by its caller's builder) as JSON, POSTed to the report URL on a
// background queue, once, without retry.
//
// Reports go to https report URLs only, and never carry the "cookie",
// "set-cookie" or "authorization" header of a recorded request or response,
// whatever the settings say. Immutable after creation; any thread.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/net/DVAAdViewResourceRequest.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class DVASafeBrowsingReporter : public platform::Object {
public:
    // nullptr without a "click_string" text or a "report_url" that is a URL.
    static std::shared_ptr<DVASafeBrowsingReporter> createWithDictionary(const platform::Dictionary& settings);

    const platform::URLPtr& reportURL() const { return reportURL_; }
    // Whether the SDK's URL protocol may take over the ad's requests.
    bool shouldInterceptRequests() const { return shouldInterceptRequests_; }
    // Whether a picture of the rendered ad goes into the report.
    bool shouldSendRenderedAd() const { return shouldSendRenderedAd_; }
    const std::string& clickString() const { return clickString_; }
    // The "header_to_scrub" names, lower-cased, with the three always left out.
    const DVAExcludedHeaders& excludedHeaders() const { return excludedHeaders_; }

    // Builds the report dictionary; runs on the background queue.
    using ReportBuilder = std::function<platform::Dictionary()>;
    // Returns at once; the report is built and sent on a background queue.
    // Nothing is sent without a builder or to a report URL that is not https.
    void sendReport(ReportBuilder buildReport) const;

    std::string className() const override { return "DVASafeBrowsingReporter"; }

private:
    DVASafeBrowsingReporter() = default;

    platform::URLPtr reportURL_;
    bool shouldInterceptRequests_ = false;
    bool shouldSendRenderedAd_ = false;
    std::string clickString_;
    DVAExcludedHeaders excludedHeaders_;
};

// Header names no report carries: credentials and cookies.
const DVAExcludedHeaders& DVASafeBrowsingAlwaysExcludedHeaders();
