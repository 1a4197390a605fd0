#pragma once
// Shared pieces of the native ad tests: the web engine and the reference
// servers (BridgeTest), a loader delegate that adopts both native protocols
// and records what it hears, loaders made the usual way, the support page's
// own record of the script calls it received, and the captured log. The
// tests run on a manual clock, so that the SDK's own time limits (the support
// page's five seconds) pass only when a test advances it, never because the
// machine is busy. Under xvfb-run; without a display the tests are skipped.
#include "../core/BridgeTestSupport.h"

#include "adserver/lib/NativeAds.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/native/DVANativeAppInstallAd.h"
#include "sdk/native/DVANativeContentAd.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/web/DVAUIKitWebView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nativetest {

// Adopts both native protocols.
class RecordingLoaderDelegate : public DVANativeContentAdLoaderDelegate, public DVANativeAppInstallAdLoaderDelegate {
public:
    bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    bool adLoaderDidReceiveNativeContentAd(const std::shared_ptr<DVAAdLoader>&,
                                           const std::shared_ptr<DVANativeContentAd>& ad) override {
        contentAds.push_back(ad);
        return true;
    }
    bool adLoaderDidReceiveNativeAppInstallAd(const std::shared_ptr<DVAAdLoader>&,
                                              const std::shared_ptr<DVANativeAppInstallAd>& ad) override {
        appInstallAds.push_back(ad);
        return true;
    }
    std::size_t calls() const { return failures.size() + contentAds.size() + appInstallAds.size(); }

    std::vector<platform::Error> failures;
    std::vector<std::shared_ptr<DVANativeContentAd>> contentAds;
    std::vector<std::shared_ptr<DVANativeAppInstallAd>> appInstallAds;
};

// Adopts only the content protocol.
class ContentOnlyDelegate : public DVANativeContentAdLoaderDelegate {
public:
    bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    std::vector<platform::Error> failures;
};

class NativeTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DVADevice::sharedInstance()->cacheStaticParameters();
    }
    // The settings a test gave the SDK go with it: the next test of the
    // process loads the support pages from its own server.
    void TearDown() override {
        auto defaults = platform::UserDefaults::standard();
        for (const char* key : {kDVANativeAdSupportURLKey, kDVANativeVideoSupportURLKey, kDVANativeVideoLoadTimeoutKey,
                                kDVADebugSignalDataURLKey, kDVADebugDeviceIdentifierKey})
            defaults->removeObjectForKey(key);
        BridgeTest::TearDown();
    }

    std::shared_ptr<DVAAdLoader> makeLoader(const std::vector<std::string>& types,
                                            const std::vector<platform::ObjectPtr>& options = {},
                                            const std::string& adUnit = "unit/native") {
        auto loader = DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions(adUnit, root_, types, options);
        loader->setDelegate(delegate_);
        return loader;
    }
    // Loads one request and waits for the delegate's one answer.
    bool loadAndWait(const std::shared_ptr<DVAAdLoader>& loader) {
        const std::size_t before = delegate_->calls();
        loader->loadRequest(nullptr);
        return waitFor([&] { return delegate_->calls() > before; });
    }
    // The support page of an ad's slot: its record of one list, as a value.
    static platform::Value pageRecord(const std::shared_ptr<DVANativeAd>& ad, const std::string& list) {
        auto view = std::static_pointer_cast<DVAUIKitWebView>(ad->slot()->adView()->webView())->platformWebView();
        return bridgetest::json(
            view->stringByEvaluatingJavaScriptFromString("JSON.stringify(window.KestraneNativeAds.state." + list + ")"));
    }
    std::string imageURL(int width, int height, const std::string& extra = "") const {
        return server_->baseURL() + adserver::kNativeImagePath + "?w=" + std::to_string(width) +
               "&h=" + std::to_string(height) + extra;
    }
    // What the SDK logged since captureLog.
    static void captureLog() { ::testing::internal::CaptureStderr(); }
    static std::string loggedText() {
        DVALogger::sharedInstance()->waitForLogging();
        return ::testing::internal::GetCapturedStderr();
    }

    platform::testing::ManualClockScope clock_;
    platform::ViewControllerPtr root_ = std::make_shared<platform::ViewController>();
    std::shared_ptr<RecordingLoaderDelegate> delegate_ = std::make_shared<RecordingLoaderDelegate>();
};

} // namespace nativetest
