#pragma once
// Shared pieces of the fetch tests: loopback servers standing for the SDK's
// own ad server (127.0.0.1, named by the deployment settings) and a foreign
// host (the same machine reached as "localhost"), and a delegate that records
// the fetcher's one report.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVAAdFetcher.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVANSURLRequestUtilities.h"
#include "sdk/net/DVAURLConnection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace fetchtest {

using platform::testing::LoopbackServer;
using platform::testing::Route;

// Removes the process-wide settings that the own ad server's answers store
// in the user defaults, as a process that has fetched no ad yet has none.
inline void forgetAdServerSettings() {
    auto defaults = platform::UserDefaults::standard();
    for (const char* key : {kDVAContentURLEnabledDefaultsKey, kDVARenderInBrowserDefaultsKey, kDVAUseHTTPSDefaultsKey})
        defaults->removeObjectForKey(key);
}

struct RecordingFetcherDelegate : DVAAdFetcherDelegate {
    int calls = 0;
    std::shared_ptr<DVAAd> ad;
    std::optional<DVARequestError> error;
    std::int64_t responseCode = 0;

    void adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>&, const std::shared_ptr<DVAAd>& fetched) override {
        ++calls;
        ad = fetched;
    }
    void adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>&,
                                                        const std::shared_ptr<DVAAd>& failed, const DVARequestError& e,
                                                        std::int64_t code) override {
        ++calls;
        ad = failed;
        error = e;
        responseCode = code;
    }
};

class FetchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        forgetAdServerSettings();
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, own_.baseURL());
        DVADevice::sharedInstance()->setUserAgentString("KestraneSDK-Test/1.0");
    }
    void TearDown() override {
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt);
        DVAURLConnection::clearCache();
    }

    std::string foreignURL(const std::string& path) const {
        return "http://localhost:" + std::to_string(foreign_.port()) + path;
    }

    // Fetches the URL with a fresh fetcher and waits for its report.
    std::shared_ptr<RecordingFetcherDelegate> fetch(const std::string& url) {
        auto delegate = std::make_shared<RecordingFetcherDelegate>();
        fetcher_ = DVAAdFetcher::create();
        auto request = dva_requestForURL(platform::URL::create(url), std::nullopt, std::nullopt, std::nullopt);
        EXPECT_TRUE(request);
        platform::Error error;
        EXPECT_TRUE(fetcher_->fetchRequestURLDelegateError(*request, delegate, &error));
        EXPECT_TRUE(platform::testing::runMainUntil([&] { return delegate->calls > 0; }));
        platform::testing::spinMain();
        EXPECT_EQ(delegate->calls, 1);
        return delegate;
    }

    static platform::Value defaultValue(const char* key) { return platform::UserDefaults::standard()->objectForKey(key); }

    LoopbackServer own_;
    LoopbackServer foreign_;
    std::shared_ptr<DVAAdFetcher> fetcher_;
};

} // namespace fetchtest
