#pragma once
// Shared pieces of the bridge tests: a fixture that starts the web engine and
// the reference ad servers (the SDK is pointed at them and trusts their
// certificate), and a recording request delegate. The tests run under
// xvfb-run; without a display they are skipped.
#include "adserver/lib/AdServer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/TrustSettings.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/core/DVASDKCoreWebView.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/telemetry/DVACSIConfiguration.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAWebKitWebView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridgetest {

inline platform::Value json(const std::string& text) {
    platform::Error error;
    auto value = platform::jsonParse(text, &error);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : platform::Value();
}

// The script's value as text in the ad view's page, in either web view flavour;
// "" without a web view or an answer. Either flavour waits for the answer as
// long as any event: on a busy machine the page may answer after the older
// flavour's own bound, which would also count its process as unresponsive.
inline std::string evaluateInAdView(const std::shared_ptr<DVAAdView>& adView, const std::string& script) {
    auto view = adView->webView();
    if (auto uiKit = std::dynamic_pointer_cast<DVAUIKitWebView>(view)) {
        auto webView = uiKit->platformWebView();
        const double bound = webView->synchronousEvaluationTimeout();
        webView->setSynchronousEvaluationTimeout(platform::testing::kEventWaitSeconds);
        std::string text = webView->stringByEvaluatingJavaScriptFromString(script);
        webView->setSynchronousEvaluationTimeout(bound);
        return text;
    }
    auto webKit = std::dynamic_pointer_cast<DVAWebKitWebView>(view);
    if (!webKit) return "";
    auto result = std::make_shared<std::optional<std::string>>();
    webKit->platformWebView()->evaluateJavaScriptCompletionHandler(
        "String(" + script + ")",
        [result](platform::Value value, std::optional<platform::Error>) { *result = value.stringValue(); });
    platform::testing::runMainUntil([&] { return result->has_value(); });
    return result->value_or("");
}

// The script's JSON answer in the ad view's page, parsed; null while the page
// gives none (its process has just gone, or it is between documents).
inline platform::Value jsonInAdView(const std::shared_ptr<DVAAdView>& adView, const std::string& script) {
    const std::string text = evaluateInAdView(adView, script);
    return text.empty() ? platform::Value() : json(text);
}

// A relaunched process of a test (set by the test before it relaunches):
// it finds what its first run saved.
inline constexpr const char* kRelaunchedVariable = "KESTRANE_BRIDGE_RELAUNCHED";

// Each test gets fresh reference servers, always at the address the first
// test of the process had: the deployment's ad server is one address for a
// process's whole life. On the SDK core side each test starts as a new
// process would: the process-wide controller is a new one, whose page loads
// (lazily) from this test's server with this test's scenario, and no state
// an earlier page saved is handed to it.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
        DVASDKCoreController::resetSharedInstanceForTesting();
        if (!std::getenv(kRelaunchedVariable)) platform::UserDefaults::standard()->removeObjectForKey(kDVASDKCoreStateDefaultsKey);
        // No load's timings are sampled for a report unless a test asks: a
        // sampled load (one in twenty by default) sends its timing variables
        // to the server and clears them from its recorder.
        platform::UserDefaults::standard()->setDoubleForKey(0, kDVACSIReportingProbabilityKey);
        static adserver::AdServer::Options address;
        server_ = adserver::AdServer::start(address, &error);
        if (!server_) server_ = adserver::AdServer::start({}, &error);  // the address is taken: a new one
        ASSERT_TRUE(server_) << error.description();
        address.httpsPort = server_->httpsPort();
        address.httpPort = server_->httpPort();
        platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM());
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, server_->baseURL());
    }
    // The pings the test started (impressions, clicks, reports) reach its own
    // server, not the next test's at the same address.
    void TearDown() override {
        platform::testing::runMainUntil([] { return DVAPinger::sharedInstance()->pingedURLCount() == 0; });
        platform::UserDefaults::standard()->removeObjectForKey(kDVACSIReportingProbabilityKey);
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt);
    }

    // A base URL on which nothing listens (platform::testing::closedLoopbackPort).
    static std::string closedBaseURL() {
        return "https://127.0.0.1:" + std::to_string(platform::testing::closedLoopbackPort());
    }

    std::size_t pageLoads() const { return server_->hitCount(kDVASDKCorePagePath); }

    // The page's own record (window.KestraneSDKCore.state) of one list, as JSON text.
    static std::string pageState(const std::shared_ptr<DVASDKCoreWebView>& webView, const std::string& list) {
        return evaluate(webView, "JSON.stringify(window.KestraneSDKCore.state." + list + ")");
    }
    // The script's value as text, in either web view flavour (the experiment draw may pick either).
    static std::string evaluate(const std::shared_ptr<DVASDKCoreWebView>& webView, const std::string& script) {
        return evaluateInAdView(webView->adView(), script);
    }
    static bool waitFor(const std::function<bool()>& predicate, double seconds = 60.0) {
        return platform::testing::runMainUntil(predicate, seconds);
    }
    // Sends the replies the controller's SDK core page holds under `key` (the
    // scenario's "reply_hold"), once it holds one.
    static bool releaseHeldReplies(const std::string& key, const std::shared_ptr<DVASDKCoreController>& controller =
                                                               DVASDKCoreController::sharedInstance()) {
        return waitFor([&] {
            auto page = controller->activeSDKCoreWebView();
            if (!page) return false;
            const std::string sent =
                evaluate(page, "window.KestraneSDKCore ? KestraneSDKCore.release('" + key + "') : 0");
            return !sent.empty() && sent != "0";
        });
    }

    std::unique_ptr<adserver::AdServer> server_;
};

// Records what the controller tells it.
class RecordingRequestDelegate : public DVASDKCoreControllerDelegate {
public:
    explicit RecordingRequestDelegate(platform::Dictionary parameters = {{"slotname", "unit/banner"}},
                                      int adType = 1)
        : parameters_(std::move(parameters)), adType_(adType) {}

    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return recorder; }
    std::optional<platform::Dictionary> requestParameters() override {
        platform::Dictionary parameters = parameters_;
        parameters.set("request_id", requestID);
        return parameters;
    }
    DVARequestedAdType requestedAdType() override { return static_cast<DVARequestedAdType>(adType_); }
    void setRequestID(const std::string& id) override { requestID = id; }
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override { adURLs.push_back(parameters); }
    void loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>&) override {
        ads.push_back(ad);
    }
    void invalidJavaScriptRequest() override { ++invalid; }
    void failedJavaScriptFile() override { ++failed; }

    int answers() const { return static_cast<int>(adURLs.size() + ads.size()) + invalid + failed; }

    std::shared_ptr<DVACSITimeRecorder> recorder = DVACSITimeRecorder::createWithAction("load_ad_ios");
    std::string requestID;
    std::vector<platform::Dictionary> adURLs;
    std::vector<std::shared_ptr<DVAAd>> ads;
    int invalid = 0;
    int failed = 0;

private:
    platform::Dictionary parameters_;
    int adType_;
};

} // namespace bridgetest
