#pragma once
// Shared pieces of the interstitial and ad manager tests: the bridge fixture
// (web engine, reference ad servers) on a manual clock, with an app window
// whose root controller presents, a publisher delegate that records what it
// hears, and helpers to read the ad page, capture the log and write
// screenshots. Loads run on real time (runUntil); presentations and their
// transitions run on the clock (settle). The tests make web views and run
// under xvfb-run; without a display they are skipped.
#include "tests/sdk/core/BridgeTestSupport.h"
#include "tests/sdk/net/PingTestSupport.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Window.h"
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/formats/DVAInterstitialCache.h"
#include "sdk/formats/DVAInterstitialPool.h"
#include "sdk/formats/DVAInterstitialPoolRefilling.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAInterstitialViewController.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAWebKitWebView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace interstitialtest {

using namespace std::chrono_literals;

// Whether `text` holds `part`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The pool and cache settings (as the server sets them, in the user
// defaults) and the keys a launch saved: each test starts without what an
// earlier test of the process left there.
inline void removeInterstitialCacheSettings() {
    auto defaults = platform::UserDefaults::standard();
    for (const char* key : {kDVAInterstitialPoolEnabledKey, kDVAInterstitialPoolMaxPoolDepthKey,
                            kDVAInterstitialPoolTimeLimitKey, kDVAInterstitialPoolRefillPolicyKey,
                            kDVAInterstitialCacheMaxPoolsKey, kDVAInterstitialCacheSchemaKey,
                            kDVAInterstitialCacheFieldNamesKey, kDVAInterstitialCacheAllowedSchemaPatternsKey,
                            kDVAInterstitialCacheAdUnitExclusionsKey, kDVAInterstitialRequestsToPreloadKey})
        defaults->removeObjectForKey(key);
}

// Every publisher call, by short name, in order.
class RecordingInterstitialDelegate : public DVAInterstitialDelegate, public DVAInterstitialAdClickDelegate {
public:
    bool interstitialDidReceiveAdClick(const std::shared_ptr<DVAInterstitial>&) override { return add("click"); }
    bool interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) override { return add("did receive"); }
    bool interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&,
                                                 const platform::Error& error) override {
        failures.push_back(error);
        return add("did fail to receive");
    }
    bool interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) override { return add("will present"); }
    bool interstitialWillDismissScreen(const std::shared_ptr<DVAInterstitial>&) override { return add("will dismiss"); }
    bool interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) override { return add("did dismiss"); }
    bool interstitialWillLeaveApplication(const std::shared_ptr<DVAInterstitial>&) override { return add("will leave"); }

    bool add(const char* event) {
        events.emplace_back(event);
        onMainThread = onMainThread && platform::RunLoop::isMainThread();
        return true;
    }
    long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }

    std::vector<std::string> events;
    std::vector<platform::Error> failures;
    bool onMainThread = true;
};

class InterstitialTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        removeInterstitialCacheSettings();
        DVADevice::sharedInstance()->cacheStaticParameters();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        server_->setScenario(bridgetest::json(R"({"ad": {"type": "interstitial", "text": "Kestrane night light",
            "subline": "Soft light for the whole night", "cta": "Get it", "colors": ["#0d47a1", "#26a69a"]}})"));
    }

    // An interstitial that has received its ad (or the test fails).
    template <typename Interstitial = DVAInterstitial>
    std::shared_ptr<Interstitial> loadedInterstitial(const std::string& adUnit = "unit/interstitial") {
        auto interstitial = Interstitial::createWithAdUnitID(adUnit);
        interstitial->setDelegate(delegate_);
        interstitial->loadRequest(nullptr);
        const bool ended = waitFor([&] { return delegate_->count("did receive") + delegate_->count("did fail to receive") > 0; });
        EXPECT_TRUE(ended) << "the load never ended";
        EXPECT_TRUE(delegate_->failures.empty())
            << (delegate_->failures.empty() ? "" : delegate_->failures[0].localizedDescription());
        return interstitial;
    }

    void TearDown() override {
        // The switches a test turned on end with it.
        auto defaults = platform::UserDefaults::standard();
        for (const char* key : {kDVAViewControllerOnlySupportsApplicationOrientationKey,
                                kDVAApplicationSupportsSplitScreenKey})
            defaults->removeObjectForKey(key);
        BridgeTest::TearDown();
    }

    // Presents the interstitial from the root controller and waits until it has appeared.
    bool presentAndSettle(const std::shared_ptr<DVAInterstitial>& interstitial) {
        interstitial->presentFromRootViewController(root_);
        const auto controller = interstitial->viewController();
        return controller && settle([&] {
                   return root_->presentedViewController() == controller && controller->isRetainingItself() &&
                          controller->view()->isUserInteractionEnabled();
               });
    }

    // Moves the clock on in small steps until the predicate holds (transitions run on it).
    bool settle(const std::function<bool()>& predicate) { return clock_.settle(predicate); }
    // Lets everything scheduled within `seconds` of the clock run.
    void pass(double seconds) { ASSERT_TRUE(clock_.pass(platform::Seconds(seconds))); }

    // The value of a script expression in the ad's page, as text.
    static std::string page(const std::shared_ptr<DVAAdView>& adView, const std::string& expression) {
        if (!adView) return "";
        if (auto webKit = std::dynamic_pointer_cast<DVAWebKitWebView>(adView->webView())) {
            auto result = std::make_shared<std::optional<std::string>>();
            webKit->platformWebView()->evaluateJavaScriptCompletionHandler(
                "String(" + expression + ")",
                [result](platform::Value value, std::optional<platform::Error>) { *result = value.stringValue(); });
            platform::testing::runMainUntil([&] { return result->has_value(); });
            return result->value_or("");
        }
        auto view = std::static_pointer_cast<DVAUIKitWebView>(adView->webView())->platformWebView();
        return view->stringByEvaluatingJavaScriptFromString("String(" + expression + ")");
    }

    static void captureLog() { ::testing::internal::CaptureStderr(); }
    static std::string loggedText() {
        DVALogger::sharedInstance()->waitForLogging();
        return ::testing::internal::GetCapturedStderr();
    }
    static void screenshot(const std::string& name) { platform::testing::saveKeyWindowPicture(name); }

    platform::testing::ManualClockScope clock_;
    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = platform::ViewController::create();
    std::shared_ptr<RecordingInterstitialDelegate> delegate_ = std::make_shared<RecordingInterstitialDelegate>();
};

} // namespace interstitialtest
