#pragma once
// Shared set-up of the request tests: a device with cached static values
// (as the SDK's start-up leaves it), no settings of an earlier ad server's
// answers, and the signals library answering nothing unless a test says
// otherwise.
#include "FetchTestSupport.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/foundation/DVADevice.h"

#include <gtest/gtest.h>

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        DVADevice::sharedInstance()->cacheStaticParameters();
        fetchtest::forgetAdServerSettings();
        DVASignalsSetRequestSignalWriterForTesting([](std::string&, bool) { return 0; });
    }
    void TearDown() override { DVASignalsSetRequestSignalWriterForTesting({}); }
};

// An extras class of another network.
class OtherNetworkExtras : public DVAAdNetworkExtras {
public:
    std::string className() const override { return "OtherNetworkExtras"; }
    DVAAdNetworkExtrasPtr copyExtras() const override { return std::make_shared<OtherNetworkExtras>(); }
};

inline std::shared_ptr<DVAExtras> extrasWith(platform::Dictionary parameters) {
    auto extras = DVAExtras::create();
    extras->setAdditionalParameters(std::move(parameters));
    return extras;
}
