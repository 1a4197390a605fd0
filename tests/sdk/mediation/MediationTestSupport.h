#pragma once
// Shared helpers of the mediation tests: test adapters registered in the
// class registry (an ordinary one and a second ordinary one, an old-API one,
// a reward-only one, a reward-video class whose objects are no waterfall
// adapters, and a class that is no adapter), which record what
// they are asked and answer as each test scripts them; a slot owner that
// makes connectors and records the slot's events; and helpers that build
// mediation responses.
#include "tests/sdk/core/BridgeTestSupport.h"

#include "adserver/lib/AdServer.h"
#include "platform/foundation/JSON.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/TrustSettings.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/adapters/DVAMAdapterCustomEvents.h"
#include "sdk/formats/DVAMAdNetworkConnectorBanner.h"
#include "sdk/mediation/DVAAdMediationDelegate.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/mediation/DVAMAdNetworkAdapter.h"
#include "sdk/mediation/DVAMAdNetworkConnectorInterstitial.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/mediation/DVAMediatedNativeAdProtocols.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace mediationtest {

inline constexpr const char* kTestAdapter = "KestraneTestAdapter";
inline constexpr const char* kSecondTestAdapter = "KestraneSecondTestAdapter";
inline constexpr const char* kOldAPIAdapter = "KestraneOldAPIAdapter";
inline constexpr const char* kRewardOnlyAdapter = "KestraneRewardOnlyAdapter";
inline constexpr const char* kNotAnAdapter = "KestraneNotAnAdapter";
// A reward-video adapter class as a video network ships it: its objects serve
// reward-based video only, so no waterfall connector can drive them.
inline constexpr const char* kRewardVideoOnlyNetwork = "KestraneRewardVideoOnlyNetwork";

// An object of a class that is no waterfall adapter.
class PlainTestObject : public platform::Object {
public:
    explicit PlainTestObject(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

inline platform::Value json(const std::string& text) {
    auto value = platform::jsonParse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : platform::Value();
}
inline platform::Dictionary dictionary(const std::string& text) {
    auto value = json(text);
    return value.isDictionary() ? *value.asDictionary() : platform::Dictionary{};
}

class TestAdapter;

// What an adapter does when asked for an ad; nothing (the test answers later) by default.
using AdapterScript = std::function<void(TestAdapter&)>;

class TestAdapter : public platform::Object, public DVAMAdNetworkAdapter {
public:
    explicit TestAdapter(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

    void initWithDVAMAdNetworkConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) override {
        connector_ = connector;
        live().push_back(std::static_pointer_cast<TestAdapter>(shared_from_this()));
    }
    void getBannerWithSize(DVAAdSize size) override {
        calls.push_back("banner " + std::to_string(static_cast<int>(size.size.width)) + "x" +
                        std::to_string(static_cast<int>(size.size.height)));
        run();
    }
    void getInterstitial() override {
        calls.push_back("interstitial");
        run();
    }
    void stopBeingDelegate() override { calls.push_back("stop"); }
    void presentInterstitialFromRootViewController(const platform::ViewControllerPtr&) override {
        calls.push_back("present");
        if (onPresent) onPresent(*this);
    }
    bool changeAdSizeTo(DVAAdSize) override {
        calls.push_back("change size");
        return true;
    }
    // Only the classes named in nativeAdapters() fetch native ads.
    bool getNativeAdWithAdTypesOptions(const std::vector<std::string>& adTypes,
                                       const std::vector<DVAAdLoaderOptionsPtr>&) override {
        if (!nativeAdapters().count(name_)) return false;
        std::string list;
        for (const auto& type : adTypes) list += (list.empty() ? "" : ",") + type;
        calls.push_back("native " + list);
        run();
        return true;
    }
    std::optional<bool> handlesUserClicks() const override { return flag(handlesClicks()); }
    std::optional<bool> handlesUserImpressions() const override { return flag(handlesImpressions()); }

    std::shared_ptr<DVAMAdNetworkConnector> connector() const { return connector_.lock(); }
    void deliverView(const platform::ViewPtr& view) {
        if (auto connector = this->connector()) connector->adapterDidReceiveAdView(this, view);
    }
    void deliverInterstitial() {
        if (auto connector = this->connector()) connector->adapterDidReceiveInterstitial(this);
    }
    void fail(const platform::Error& error) {
        if (auto connector = this->connector()) connector->adapterDidFailAd(this, error);
    }
    void failNoFill() { fail(platform::Error("com.dovade.ads", 1)); }
    void deliverNativeAd(const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad) {
        if (auto connector = this->connector()) connector->adapterDidReceiveMediatedNativeAd(this, ad);
    }
    void deliverAppEvent(const std::string& name, const std::optional<std::string>& info) {
        if (auto connector = this->connector()) connector->adapterDidReceiveAppEventWithInfo(this, name, info);
    }

    // Adapter classes that fetch native ads, and those that say they handle clicks or impressions.
    static std::set<std::string>& nativeAdapters() {
        static auto* names = new std::set<std::string>();
        return *names;
    }
    static std::map<std::string, bool>& handlesClicks() {
        static auto* table = new std::map<std::string, bool>();
        return *table;
    }
    static std::map<std::string, bool>& handlesImpressions() {
        static auto* table = new std::map<std::string, bool>();
        return *table;
    }

    // The script of each adapter class, for the adapters made from then on.
    static std::map<std::string, AdapterScript>& scripts() {
        static auto* table = new std::map<std::string, AdapterScript>();
        return *table;
    }
    // Every adapter made, in order.
    static std::vector<std::shared_ptr<TestAdapter>>& live() {
        static auto* all = new std::vector<std::shared_ptr<TestAdapter>>();
        return *all;
    }
    static std::vector<std::shared_ptr<TestAdapter>> made(const std::string& name) {
        std::vector<std::shared_ptr<TestAdapter>> found;
        for (const auto& adapter : live())
            if (adapter->name_ == name) found.push_back(adapter);
        return found;
    }
    long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    std::vector<std::string> calls;
    AdapterScript onPresent;

private:
    std::optional<bool> flag(const std::map<std::string, bool>& table) const {
        auto found = table.find(name_);
        return found == table.end() ? std::nullopt : std::optional<bool>(found->second);
    }
    void run() {
        auto found = scripts().find(name_);
        if (found != scripts().end() && found->second) found->second(*this);
    }
    std::string name_;
    std::weak_ptr<DVAMAdNetworkConnector> connector_;
};

// Registers the test classes once per process.
inline void registerTestAdapters() {
    auto& registry = platform::ClassRegistry::shared();
    auto factory = [](const char* name) {
        return [name] { return std::static_pointer_cast<platform::Object>(std::make_shared<TestAdapter>(name)); };
    };
    for (const char* name : {kTestAdapter, kSecondTestAdapter})
        registry.registerClass({name, "Object", factory(name), {kDVAMAdNetworkAdapterProtocol},
                                {kDVAMGetBannerCapability, kDVAMGetInterstitialCapability}});
    registry.registerClass({kOldAPIAdapter, "Object", factory(kOldAPIAdapter), {kDVAMAdNetworkAdapterProtocol}, {}});
    registry.registerClass({kRewardOnlyAdapter, "Object", factory(kRewardOnlyAdapter),
                            {kDVAMRewardBasedVideoAdNetworkAdapterProtocol}, {}});
    registry.registerClass({kNotAnAdapter, "Object", factory(kNotAnAdapter), {}, {kDVAMGetBannerCapability}});
    registry.registerClass({kRewardVideoOnlyNetwork, "Object",
                            [] {
                                return std::static_pointer_cast<platform::Object>(
                                    std::make_shared<PlainTestObject>(kRewardVideoOnlyNetwork));
                            },
                            {kDVAMRewardBasedVideoAdNetworkAdapterProtocol},
                            {}});
}

// The slot's owner: makes banner or interstitial connectors and records the slot's events.
class RecordingOwner : public platform::Object,
                       public DVASlotDelegate,
                       public DVASlotAdLoadDelegate,
                       public DVASlotAdEventDelegate,
                       public DVASlotAdResponseDelegate,
                       public DVAAdMediationDelegate {
public:
    bool interstitial = false;
    bool makesConnectors = true;
    std::vector<std::string> events;
    std::vector<platform::Error> failures;
    std::vector<platform::ViewPtr> views;
    std::vector<platform::Dictionary> appEvents;
    bool listensToAppEvents = false;
    platform::ViewControllerPtr root;

    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& network) override {
        if (!makesConnectors) return nullptr;
        if (interstitial) return DVAMAdNetworkConnectorInterstitial::create(config, network);
        return DVAMAdNetworkConnectorBanner::create(config, network);
    }
    bool slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) override {
        if (makesConnectors) ad->setMediationDelegate(std::static_pointer_cast<RecordingOwner>(shared_from_this()));
        return true;
    }
    bool slotDidReceiveMediatedAdView(const DVASlotPtr&, const platform::ViewPtr& view) override {
        views.push_back(view);
        return true;
    }
    std::optional<platform::ViewControllerPtr> rootViewController() override { return root; }
    bool slotDidReceiveAppEventWithInfo(const DVASlotPtr&, const std::string& name,
                                        const std::optional<std::string>& info) override {
        if (!listensToAppEvents) return false;
        appEvents.push_back(platform::Dictionary{{"name", name}, {"info", info.value_or("(none)")}});
        return true;
    }
    bool slotFinishedLoadingAdContent(const DVASlotPtr&) override { return add("finished"); }
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) override {
        failures.push_back(error);
        return add("failed");
    }
    bool slotWillPresentScreen(const DVASlotPtr&) override { return add("will present"); }
    bool slotWillDismissScreen(const DVASlotPtr&) override { return add("will dismiss"); }
    bool slotDidDismissScreen(const DVASlotPtr&) override { return add("did dismiss"); }
    bool slotWillLeaveApplication(const DVASlotPtr&) override { return add("will leave"); }

    bool add(const char* event) {
        events.emplace_back(event);
        return true;
    }
    long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
};

// A network entry for the waterfall.
inline std::string network(const std::string& id, const std::string& adapter, const std::string& extra = "") {
    return R"({"id": ")" + id + R"(", "allocation_id": "alloc-)" + id + R"(", "adapters": [")" + adapter + "\"]" +
           (extra.empty() ? "" : ", " + extra) + "}";
}
// A network entry for the custom events adapter with `data` as its "data"
// (JSON text) and `extra` members.
inline std::string customEventNetwork(const std::string& id, const std::string& data, const std::string& extra = "") {
    return network(id, kDVAMAdapterCustomEventsClassName, R"("data": )" + data + (extra.empty() ? "" : ", " + extra));
}
inline std::string response(const std::vector<std::string>& networks, const std::string& settings = "{}") {
    std::string list;
    for (const auto& entry : networks) list += (list.empty() ? "" : ", ") + entry;
    return R"({"qdata": "q1", "settings": )" + settings + R"(, "ad_networks": [)" + list + "]}";
}

// A banner slot whose owner records everything, with the reference servers as
// the ads base URL and the test adapters registered and reset.
// A query parameter of the server's `index`th hit on the path: "(no hit)" without
// that hit, "(absent)" without the parameter.
inline std::string hitParameter(const adserver::AdServer& server, const std::string& path, const std::string& name,
                                std::size_t index = 0) {
    auto hits = server.hits(path);
    if (hits.size() <= index) return "(no hit)";
    std::smatch match;
    const std::string& query = hits[index].query;
    if (!std::regex_search(query, match, std::regex("(^|&)" + name + "=([^&]*)"))) return "(absent)";
    return match[2];
}

// Waits (the suite's bound) until the server has `count` hits on the path.
// When they do not come, the message says how far the pings got: the hits
// the server has, the pings the pinger still counts in flight, the transfers
// the network thread still holds (running or waiting for a place of their
// host) and the click trackers not yet told their ping's end. Pings still in
// the pinger but none in the network thread wait before the network; a
// transfer still held waits on the connection or the server; nothing left
// in flight means the pings ended, failed, without reaching the server.
inline ::testing::AssertionResult hitsArrive(const adserver::AdServer& server, const std::string& path,
                                             std::size_t count) {
    if (platform::testing::runMainUntil([&] { return server.hitCount(path) >= count; }, platform::testing::kEventWaitSeconds))
        return ::testing::AssertionSuccess();
    std::size_t trackersRunning = 0;
    for (const auto& tracker : DVAClickTrackerCollection::sharedInstance()->trackers())
        if (!tracker->hasTracked()) ++trackersRunning;
    auto failure = ::testing::AssertionFailure();
    failure << server.hitCount(path) << " of " << count << " hits on " << path << "; pings in flight "
            << DVAPinger::sharedInstance()->pingedURLCount() << ", network transfers "
            << platform::NetworkThread::shared().activeTransferCount() << ", click trackers running "
            << trackersRunning << "; the server's hits:";
    for (const adserver::Hit& hit : server.hits()) failure << " " << hit.path << "?" << hit.query << " (" << hit.status << ")";
    return failure;
}

// The fill-status string without the durations: "alloc.status" entries joined by "_".
inline std::string statuses(const std::string& fillStatus) {
    return std::regex_replace(fillStatus, std::regex(R"(\.(\d+)\.\d+)"), ".$1");
}

// A slot of the test's own whose waterfalls run against the reference
// servers of the bridge tests (the SDK core page serves the URL adapter's ads).
class MediationSlotTest : public bridgetest::BridgeTest {
protected:
    explicit MediationSlotTest(std::string adUnitID) : adUnitID_(std::move(adUnitID)) {}
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        registerTestAdapters();
        TestAdapter::live().clear();
        TestAdapter::scripts().clear();
        owner_ = std::make_shared<RecordingOwner>();
        slot_ = DVASlot::create({0, 0, 320, 50});
        slot_->setAdUnitID(adUnitID_);
        slot_->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        slot_->setSlotDelegate(owner_);
        slot_->setAdLoadDelegate(owner_);
        slot_->setAdEventDelegate(owner_);
        slot_->setAdResponseDelegate(owner_);
    }
    // The next test's server has this one's address: the pings this test
    // started reach this test's server before it goes.
    void TearDown() override {
        if (slot_) slot_->cancelPendingAndFutureActions();
        EXPECT_TRUE(platform::testing::runMainUntil(
            [] { return DVAClickTrackerCollection::sharedInstance()->trackers().empty(); }, 60.0))
            << "pings still in flight";
        BridgeTest::TearDown();
    }
    ::testing::AssertionResult waitForHits(const std::string& path, std::size_t count) {
        return hitsArrive(*server_, path, count);
    }

public:
    // A network whose fill pings name its fill-status string.
    std::string fillingNetwork(const std::string& id, const std::string& adapter) {
        return network(id, adapter, R"("fill_urls": [")" + server_->baseURL() +
                                        R"(/sink/fill?net=@zw_adnetid@&st=@zw_adnetstatus@"])");
    }
    // Starts a waterfall for the response, as the slot does for a mediation ad.
    std::shared_ptr<DVAMAdManager> mediate(const std::string& text) {
        platform::Error error;
        auto config = DVAMConfig::create(adUnitID_, dictionary(text), &error);
        EXPECT_TRUE(config) << error.localizedDescription();
        auto ad = DVAAd::create();
        ad->setResponseType(DVAAdResponseType::Mediation);
        ad->setMediationDelegate(owner_);
        slot_->finishedLoadingAdResponse(ad);
        auto manager = DVAMAdManager::ofSlot(*slot_);
        if (config) manager->mediateForAdTypeConfig(slot_->adType(), config);
        return manager;
    }
    // A query parameter of the `index`th hit on the path.
    std::string parameter(const std::string& path, const std::string& name, std::size_t index = 0) {
        return hitParameter(*server_, path, name, index);
    }

protected:
    std::string adUnitID_;
    std::shared_ptr<RecordingOwner> owner_;
    DVASlotPtr slot_;
};

} // namespace mediationtest
