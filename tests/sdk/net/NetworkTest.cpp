// The network type: reachability reports become "net"/"net_last", and those
// reach every ad request's parameters.
#include "platform/net/Reachability.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVANetwork.h"

#include <gtest/gtest.h>

namespace {

using platform::ReachabilityFlagIsWWAN;
using platform::ReachabilityFlagReachable;

// Type changes arrive through the main run loop, so this pumps it until the wanted type shows;
// false means the wait timed out.
bool waitForType(const std::shared_ptr<DVANetwork>& network, DVANetworkType type) {
    return platform::testing::runMainUntil([&] { return network->networkType() == type; });
}

std::string describe(const platform::Dictionary& dictionary) {
    std::string text;
    // Each pair ends with a space, which is why the expected strings below do too.
    for (const auto& [key, value] : dictionary) text += key + "=" + value.stringValue() + " ";
    return text;
}

class NetworkTest : public ::testing::Test {
protected:
    // The flags are process-wide; restoring plain reachability gives the next test the Wi-Fi state
    // that the disabling test waits for without setting it.
    void TearDown() override { platform::Reachability::setNetworkFlags(ReachabilityFlagReachable); }
};

TEST_F(NetworkTest, BeforeTheFirstReportBothKeysAreAbsent) {
    auto network = DVANetwork::create();
    EXPECT_EQ(network->networkType(), DVANetworkType::Unknown);
    EXPECT_TRUE(network->requestDictionary().empty());
}

TEST_F(NetworkTest, ReportedFlagsGiveTheCurrentAndTheLastKnownType) {
    struct Step {
        std::uint32_t flags;
        DVANetworkType type;
        // "net" is there only while a connection exists, and "net_last" holds the latest connected
        // type: going from Wi-Fi to no network leaves "net_last=wi", and cellular then sets both
        // to "ed".
        const char* keys;
    };
    // One watcher through a sequence of network changes.
    const Step steps[] = {
        {ReachabilityFlagReachable, DVANetworkType::WiFi, "net=wi net_last=wi "},
        {0, DVANetworkType::NotReachable, "net_last=wi "},
        {ReachabilityFlagReachable | ReachabilityFlagIsWWAN, DVANetworkType::Cellular, "net=ed net_last=ed "},
        {ReachabilityFlagIsWWAN, DVANetworkType::Cellular, "net=ed net_last=ed "},  // the WWAN flag wins alone
        {0, DVANetworkType::NotReachable, "net_last=ed "},
    };
    auto network = DVANetwork::create();
    // Set before checking starts, so the first report already matches the first step and not flags
    // left from elsewhere.
    platform::Reachability::setNetworkFlags(steps[0].flags);
    network->enableNetworkChecking();
    for (const Step& step : steps) {
        platform::Reachability::setNetworkFlags(step.flags);
        // The dictionary is read only after the type has changed, since it would otherwise still
        // describe the previous step.
        ASSERT_TRUE(waitForType(network, step.type)) << step.keys;
        EXPECT_EQ(describe(network->requestDictionary()), step.keys);
    }
}

TEST_F(NetworkTest, DisablingForgetsTheTypeButKeepsTheLastKnownOne) {
    auto network = DVANetwork::create();
    network->enableNetworkChecking();
    network->enableNetworkChecking();  // a second call changes nothing
    ASSERT_TRUE(waitForType(network, DVANetworkType::WiFi));
    network->disableNetworkChecking();
    // Checked without waiting: the type is forgotten by the time the disabling call returns.
    EXPECT_EQ(network->networkType(), DVANetworkType::Unknown);
    EXPECT_EQ(describe(network->requestDictionary()), "net_last=wi ");
    // No report reaches a watcher that stopped.
    platform::Reachability::setNetworkFlags(ReachabilityFlagReachable | ReachabilityFlagIsWWAN);
    network->setNetworkType(DVANetworkType::NotReachable);  // a queued change after the stop still applies in order
    ASSERT_TRUE(waitForType(network, DVANetworkType::NotReachable));
    // Had the cellular report got through, this would be Cellular; NotReachable itself never
    // replaces the last known type.
    EXPECT_EQ(network->lastKnownNetworkType(), DVANetworkType::WiFi);
}

TEST_F(NetworkTest, TheDeviceNetworkReachesTheRequestParameters) {
    // Cellular has to be seen before the network goes away, as that is what leaves "ed" as the
    // last known type.
    platform::Reachability::setNetworkFlags(ReachabilityFlagReachable | ReachabilityFlagIsWWAN);
    // The shared device's watcher is used as it comes, with no enabling call here.
    auto network = DVADevice::sharedInstance()->network();
    ASSERT_TRUE(network);
    ASSERT_TRUE(waitForType(network, DVANetworkType::Cellular));
    platform::Reachability::setNetworkFlags(0);
    ASSERT_TRUE(waitForType(network, DVANetworkType::NotReachable));
    // With no connection, the request carries only the last known type.
    platform::Dictionary parameters = DVARequest::request()->threadSafeParameters();
    EXPECT_FALSE(parameters.contains("net"));
    EXPECT_EQ(parameters.get("net_last").stringValue(), "ed");
}

} // namespace
