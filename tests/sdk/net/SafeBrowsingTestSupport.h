#pragma once
// Shared pieces of the safe-browsing tests: ad views without a web view (the
// stash and the collections know ad views by identity and read only their
// ad and touch state, so these tests need no display), ads with
// safe-browsing settings, and readers of a collection's report.
#include "platform/foundation/JSON.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewResourceCollection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sbtest {

// An ad view with no web view: made without DVAAdView::create, which gives it one.
class BareAdView : public DVAAdView {
public:
    BareAdView() : DVAAdView(platform::Rect(0, 0, 320, 50)) {}
};

inline std::shared_ptr<DVAAdView> bareAdView() { return std::make_shared<BareAdView>(); }

inline std::shared_ptr<DVASafeBrowsingReporter> reporter(const std::string& reportURL, bool intercept = false,
                                                         platform::Array scrub = {}, bool renderedAd = false) {
    return DVASafeBrowsingReporter::createWithDictionary({{"click_string", "click-42"},
                                                          {"report_url", reportURL},
                                                          {"non_malicious_reporting_enabled", intercept},
                                                          {"rendered_ad_enabled", renderedAd},
                                                          {"header_to_scrub", std::move(scrub)}});
}

inline std::shared_ptr<DVAAd> adWithReporter(std::shared_ptr<DVASafeBrowsingReporter> reporter,
                                             const std::string& baseURL = "https://127.0.0.1:9/page") {
    auto ad = DVAAd::create();
    ad->setAdURL(platform::URL::create(baseURL));
    ad->setAdBaseURL(platform::URL::create(baseURL));
    ad->setAdHTML("<html>ad</html>");
    ad->setSafeBrowsingReporter(std::move(reporter));
    return ad;
}

inline platform::URLRequest request(const std::string& url, const std::string& mainDocument,
                                    platform::HTTPHeaderFields headers = {}) {
    platform::URLRequest request = platform::URLRequest::withURLString(url);
    if (!mainDocument.empty()) request.setMainDocumentURL(platform::URL::create(mainDocument));
    request.setAllHTTPHeaderFields(std::move(headers));
    return request;
}

inline bool waitFor(const std::function<bool()>& predicate, double seconds = platform::testing::kEventWaitSeconds) {
    return platform::testing::runMainUntil(predicate, seconds);
}

// The "resources" of a report.
inline platform::Array resources(const platform::Dictionary& report) {
    const platform::Array* list = report.get("resources").asArray();
    return list ? *list : platform::Array{};
}

inline std::shared_ptr<DVAAdViewResourceCollection> collectionOf(const std::shared_ptr<DVAAdView>& adView) {
    return DVAAdURLStash::sharedInstance()->collectionForAdViewKey(adView);
}

} // namespace sbtest
