// Native custom events: an app's class registered with the native request
// method serves a native network through DVAMAdapterCustomEvents. The
// adapter asks it with the loader's ad types and options, passes its native
// ad and its failures to the native connector, and answers for it whether
// clicks and impressions are the network's to count. Names that are no
// native custom event fail the network without anything being made. End to
// end, an ad loader whose mediation response comes from the reference server
// receives the custom event's ad as a native ad of the SDK. The end-to-end
// test makes web views: under xvfb-run.
#include "tests/sdk/mediation/AdapterTestSupport.h"
#include "tests/sdk/mediation/MediatedNativeAdSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"
#include "tests/sdk/native/NativeTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/adapters/DVAMAdapterCustomEvents.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/mediation/DVACustomEvent.h"
#include "sdk/mediation/DVACustomEventRequest.h"
#include "sdk/mediation/DVAMediatedNativeAdNotificationSource.h"
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/native/DVAMediatedNativeAd.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"
#include "sdk/values/DVARequestError.h"

using namespace mediationtest;

namespace {

// The tests write these class names out again inside their JSON and their expected messages, so a
// renamed constant needs the same change there.
constexpr const char* kNativeEvent = "KestraneNativeEvent";
// A banner custom event: it has no native request method.
constexpr const char* kBannerOnlyEvent = "KestraneBannerOnlyEvent";
// Registered with the native request method, but its objects are no native custom events.
constexpr const char* kMisregisteredNativeEvent = "KestraneMisregisteredNativeEvent";

// Counts the objects made per class name, written by the factories in registerNativeEvents(). This
// lets a test tell a class refused by its registration from one whose object was made and then
// dropped. The table is allocated once and not freed, so it does not depend on the order of
// destruction at exit.
std::map<std::string, int>& nativeConstructions() {
    static auto* table = new std::map<std::string, int>();
    return *table;
}

// Plays the app's custom event. The adapter creates it through the class registry, so a test has
// no object to prepare beforehand: behaviour is set through the static onRequest(),
// handlesClicks() and handlesImpressions(), and the object is found afterwards through last(). The
// arguments of the request are kept in the asked fields for comparison.
class NativeEvent : public platform::Object, public DVACustomEventNativeAd {
public:
    std::string className() const override { return kNativeEvent; }
    void requestNativeAdWithParameterRequestAdTypesOptionsRootViewController(
        const std::optional<std::string>& parameter, const std::shared_ptr<DVACustomEventRequest>& request,
        const std::vector<std::string>& adTypes, const std::vector<DVAAdLoaderOptionsPtr>& options,
        const platform::ViewControllerPtr& rootViewController) override {
        askedParameter = parameter;
        askedRequest = request;
        askedTypes = adTypes;
        askedOptions = options;
        askedRoot = rootViewController;
        // The arguments and last() are set before the script runs, so a script may deliver or fail
        // at once and still leave a complete record. shared_from_this() needs an object owned by a
        // shared pointer, which the registered factory provides.
        last() = std::static_pointer_cast<NativeEvent>(shared_from_this());
        if (onRequest()) onRequest()(*this);
    }
    // The switch is read at the time of the call, so a test can change the answer after the event
    // has been made.
    bool handlesUserClicks() const override { return handlesClicks(); }
    bool handlesUserImpressions() const override { return handlesImpressions(); }
    void setDelegate(const std::shared_ptr<DVACustomEventNativeAdDelegate>& delegate) override { delegate_ = delegate; }
    // Null once the delegate has been destroyed, since the event holds it weakly. deliver() and
    // fail() then do nothing.
    std::shared_ptr<DVACustomEventNativeAdDelegate> delegate() const { return delegate_.lock(); }

    void deliver(const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad) {
        if (auto delegate = this->delegate()) delegate->customEventNativeAdDidReceiveMediatedNativeAd(this, ad);
    }
    void fail(const platform::Error& error) {
        if (auto delegate = this->delegate()) delegate->customEventNativeAdDidFailToLoadWithError(this, error);
    }

    // A strong reference: the last event asked stays alive after its adapter is gone, until
    // registerNativeEvents() clears it.
    static std::shared_ptr<NativeEvent>& last() {
        static auto* event = new std::shared_ptr<NativeEvent>();
        return *event;
    }
    // Empty by default, in which case the request is recorded and left unanswered. The caller
    // tests it first because calling an empty std::function throws.
    static std::function<void(NativeEvent&)>& onRequest() {
        static auto* script = new std::function<void(NativeEvent&)>();
        return *script;
    }
    static bool& handlesClicks() {
        static bool value = false;
        return value;
    }
    static bool& handlesImpressions() {
        static bool value = false;
        return value;
    }

    std::optional<std::string> askedParameter;
    std::shared_ptr<DVACustomEventRequest> askedRequest;
    std::vector<std::string> askedTypes;
    std::vector<DVAAdLoaderOptionsPtr> askedOptions;
    platform::ViewControllerPtr askedRoot;

private:
    // The adapter holds the event and is also its delegate, so a strong pointer here would form a
    // cycle and neither would be freed.
    std::weak_ptr<DVACustomEventNativeAdDelegate> delegate_;
};

// Registers the three custom event classes and resets the state they share. That state is static
// and outlives a test, so both fixtures call this from SetUp(); otherwise a script or a switch set
// by one test would still act in the next.
void registerNativeEvents() {
    DVACategories::registerClasses();
    registerTestAdapters();
    auto& registry = platform::ClassRegistry::shared();
    // Wraps a factory so that the count goes up before the object is made. The inner lambda
    // captures by value because the registry calls it long after this function has returned.
    auto counted = [](const char* name, std::function<platform::ObjectPtr()> make) {
        return [name, make] {
            ++nativeConstructions()[name];
            return make();
        };
    };
    // What makes this class usable for native ads is the request capability in the last list; the
    // protocol list before it stays empty.
    registry.registerClass({kNativeEvent, "NSObject",
                            counted(kNativeEvent, [] { return platform::ObjectPtr(std::make_shared<NativeEvent>()); }),
                            {},
                            {kDVACustomEventNativeAdRequestCapability}});
    // The reverse case: a banner protocol and no native capability, so the adapter can refuse it
    // from its registration without making an object.
    registry.registerClass({kBannerOnlyEvent, "NSObject", counted(kBannerOnlyEvent, [] {
                                return platform::ObjectPtr(std::make_shared<PlainTestObject>(kBannerOnlyEvent));
                            }),
                            {kDVACustomEventBannerProtocol}, {}});
    // The registration promises the native request but the factory makes a plain object. The check
    // of the registration therefore passes, and the mistake shows only when the object itself is
    // examined.
    registry.registerClass({kMisregisteredNativeEvent, "NSObject", counted(kMisregisteredNativeEvent, [] {
                                return platform::ObjectPtr(
                                    std::make_shared<PlainTestObject>(kMisregisteredNativeEvent));
                            }),
                            {}, {kDVACustomEventNativeAdRequestCapability}});
    // Cleared after the registrations, so a test starts from zero whatever was made before.
    nativeConstructions().clear();
    NativeEvent::last() = nullptr;
    NativeEvent::onRequest() = nullptr;
    NativeEvent::handlesClicks() = false;
    NativeEvent::handlesImpressions() = false;
}

// The ad loader's connector, recording what the adapter reports.
class RecordingNativeConnector : public DVAMAdNetworkConnectorNativeAd {
public:
    // Builds a real configuration from a response with one custom event network and takes that
    // network's entry, so the adapter reads its class name and parameter as it would in use.
    // setUpAdapter() then makes the adapter, which customEvents() returns.
    static std::shared_ptr<RecordingNativeConnector> create(const std::string& data) {
        platform::Error error;
        auto config = DVAMConfig::create("unit", dictionary(response({customEventNetwork("a", data)})), &error);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a connector.
        EXPECT_TRUE(config) << error.description();
        std::shared_ptr<RecordingNativeConnector> connector(
            new RecordingNativeConnector(config, config->adNetworkConfigs().at(0)));
        connector->setUpAdapter();
        return connector;
    }
    // The two overrides replace the connector's own handling: a report ends in these lists and
    // goes no further towards a loader.
    void adapterDidFailAd(const DVAMAdNetworkAdapter*, const platform::Error& error) override {
        errors.push_back(error);
    }
    void adapterDidReceiveMediatedNativeAd(const DVAMAdNetworkAdapter*,
                                           const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad) override {
        ads.push_back(ad);
    }
    // Null if the configured network was given some other adapter, so callers assert the result
    // before using it.
    std::shared_ptr<DVAMAdapterCustomEvents> customEvents() const {
        return std::dynamic_pointer_cast<DVAMAdapterCustomEvents>(adapter());
    }

    std::vector<platform::Error> errors;
    std::vector<std::shared_ptr<DVAMediatedNativeAdProtocol>> ads;

private:
    using DVAMAdNetworkConnectorNativeAd::DVAMAdNetworkConnectorNativeAd;
};

class CustomEventsNativeAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { registerNativeEvents(); }
};

TEST_F(CustomEventsNativeAdapterTest, TheEventIsAskedWithTheLoadersTypesAndOptionsAndItsCallsReachTheConnector) {
    auto connector =
        RecordingNativeConnector::create(R"({"class_name": "KestraneNativeEvent", "parameter": "p", "label": "L"})");
    auto adapter = connector->customEvents();
    ASSERT_TRUE(adapter);
    // Before a request there is no event to ask, and the adapter answers false rather than an
    // empty optional.
    EXPECT_EQ(adapter->handlesUserClicks(), std::optional<bool>(false)) << "no native custom event yet";
    auto option = DVANativeAdImageAdLoaderOptions::create();
    EXPECT_TRUE(
        adapter->getNativeAdWithAdTypesOptions({kDVAAdLoaderTypeContent, kDVAAdLoaderTypeAppInstall}, {option}));
    auto event = NativeEvent::last();
    ASSERT_TRUE(event);
    EXPECT_EQ(adapter->customEventNativeAd(), event);
    EXPECT_EQ(event->askedParameter, std::optional<std::string>("p"));
    EXPECT_TRUE(event->askedRequest);
    EXPECT_EQ(event->askedTypes, (std::vector<std::string>{kDVAAdLoaderTypeContent, kDVAAdLoaderTypeAppInstall}));
    ASSERT_EQ(event->askedOptions.size(), 1u);
    // The very same option object is expected, not an equal copy.
    EXPECT_EQ(event->askedOptions[0], option);
    // The adapter makes itself the event's delegate, and this is the path by which deliver() and
    // fail() below reach the connector.
    EXPECT_EQ(event->delegate(), std::static_pointer_cast<DVACustomEventNativeAdDelegate>(adapter));

    // Who counts clicks and impressions is the event's to say.
    for (const auto& [clicks, impressions] : {std::pair{true, false}, std::pair{false, true}}) {
        NativeEvent::handlesClicks() = clicks;
        NativeEvent::handlesImpressions() = impressions;
        EXPECT_EQ(adapter->handlesUserClicks(), std::optional<bool>(clicks));
        EXPECT_EQ(adapter->handlesUserImpressions(), std::optional<bool>(impressions));
    }

    auto ad = std::make_shared<NetworkAppInstallAd>();
    event->deliver(ad);
    ASSERT_EQ(connector->ads.size(), 1u);
    EXPECT_EQ(connector->ads[0], std::static_pointer_cast<DVAMediatedNativeAdProtocol>(ad));
    // The event's own error passes unchanged.
    event->fail(platform::Error("network.own", 42));
    ASSERT_EQ(connector->errors.size(), 1u);
    EXPECT_EQ(connector->errors[0].domain, "network.own");
    EXPECT_EQ(connector->errors[0].code, 42);

    // The native event keeps its delegate: its ad may still report through it.
    adapter->stopBeingDelegate();
    EXPECT_TRUE(event->delegate());
}

// The rows follow the adapter's checks from the outside in: the kind of connector, the class name,
// the class, its native request method, and last the object made. Each failure must reach the
// connector once, with the same domain and code but its own message.
TEST_F(CustomEventsNativeAdapterTest, WhatCannotServeANativeAdFailsWithoutMakingAnything) {
    struct Case {
        const char* data;
        bool nativeConnector;
        const char* message;
        bool logged;
        bool makesOne;
    };
    const std::string noMethod =
        std::string(" doesn't implement method ") + kDVACustomEventNativeAdRequestCapability + ".";
    // Cases hold bare pointers into this string and the next one, so both must stay alive and
    // unchanged until the loop has ended.
    const std::string bannerOnly = "Custom event class KestraneBannerOnlyEvent" + noMethod;
    const std::string misregistered = "Custom event class KestraneMisregisteredNativeEvent" + noMethod;
    // The first row's class is a good one, so its failure is due to the connector alone.
    // DVARequest is the name of an SDK type that is no custom event, and it gets the same answer
    // as a name that does not exist.
    const Case cases[] = {
        {R"({"class_name": "KestraneNativeEvent"})", false,
         "Connector used DVAMAdNetworkConnectorNativeAd isn't a valid connector for requesting native ad", false,
         false},
        {R"({"parameter": "p"})", true, "No class name for the Custom Event.", false, false},
        {R"({"class_name": "NoSuchClass"})", true, "Cannot find Custom Event class named NoSuchClass.", true, false},
        {R"({"class_name": "DVARequest"})", true, "Cannot find Custom Event class named DVARequest.", true, false},
        {R"({"class_name": "KestraneBannerOnlyEvent"})", true, bannerOnly.c_str(), true, false},
        // Made, found wanting, and dropped without being asked for anything.
        {R"({"class_name": "KestraneMisregisteredNativeEvent"})", true, misregistered.c_str(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        nativeConstructions().clear();
        std::vector<platform::Error> errors;
        std::shared_ptr<DVAMAdapterCustomEvents> adapter;
        // The connectors of the two branches have different types and end with their branch; this
        // shared base pointer keeps the one in use alive while the adapter is examined below.
        std::shared_ptr<DVAMAdNetworkConnector> keep;
        ::testing::internal::CaptureStderr();
        if (c.nativeConnector) {
            auto connector = RecordingNativeConnector::create(c.data);
            adapter = connector->customEvents();
            ASSERT_TRUE(adapter);
            // The call returns true although the request fails: the failure is told through the
            // connector, so the return value says nothing about success.
            EXPECT_TRUE(adapter->getNativeAdWithAdTypesOptions({kDVAAdLoaderTypeAppInstall}, {}));
            errors = connector->errors;
            keep = connector;
        } else {
            auto connector = RecordingAdapterConnector::create(customEventNetwork("a", c.data));
            connector->setUpAdapter();
            adapter = std::dynamic_pointer_cast<DVAMAdapterCustomEvents>(connector->adapter());
            ASSERT_TRUE(adapter);
            EXPECT_TRUE(adapter->getNativeAdWithAdTypesOptions({kDVAAdLoaderTypeAppInstall}, {}));
            errors = connector->errors;
            keep = connector;
        }
        // The logger may still be writing when the adapter returns. Without this wait the captured
        // text could lack the message, and the rows that expect it would fail at random.
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].domain, "ad_mediation");
        EXPECT_EQ(errors[0].code, 1);
        EXPECT_EQ(errors[0].localizedDescription(), c.message);
        // Works in both directions: rows that are not meant to log fail if their message turns up.
        EXPECT_EQ(log.find(c.message) != std::string::npos, c.logged) << log;
        // Only the misregistered class gets as far as its factory. Even then the adapter must not
        // keep the object, as the next check shows.
        EXPECT_EQ(nativeConstructions().empty(), !c.makesOne);
        EXPECT_FALSE(adapter->customEventNativeAd());
        EXPECT_FALSE(NativeEvent::last());
    }
}

// A native ad that reaches an adapter serving another kind of connector fails the network.
TEST_F(CustomEventsNativeAdapterTest, ANativeAdForAnotherKindOfConnectorFailsWithCodeEleven) {
    auto connector =
        RecordingAdapterConnector::create(customEventNetwork("a", R"({"class_name": "KestraneNativeEvent"})"));
    connector->setUpAdapter();
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterCustomEvents>(connector->adapter());
    ASSERT_TRUE(adapter);
    // The delegate method is called directly, because a request through this connector would
    // already fail for its kind, as the first row of the test above shows. No event is needed for
    // this answer, so null is passed.
    adapter->customEventNativeAdDidReceiveMediatedNativeAd(nullptr, std::make_shared<NetworkContentAd>());
    ASSERT_EQ(connector->errors.size(), 1u);
    EXPECT_EQ(connector->errors[0].code, kDVAErrorInternalError);
    // The text is compared letter for letter, including its grammar, so it has to change together
    // with the adapter's message.
    EXPECT_EQ(connector->errors[0].localizedDescription(),
              "Native ad response received for connector which can't processed native ad.");
}

// ---- End to end: an ad loader, the SDK core page and the reference server ----

class CustomEventsNativeEndToEndTest : public nativetest::NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        // A skip or a fatal failure in the base SetUp() returns from that function alone, so this
        // one has to check before it goes on.
        if (IsSkipped() || HasFatalFailure()) return;
        registerNativeEvents();
    }
    // The loader's ad unit answers with a mediation response of one custom event network.
    void serve(const std::string& data) {
        const std::string mediation = response({customEventNetwork("ce", data)});
        // The scenario is assembled as text around the mediation JSON; the four closing braces end
        // the ad, the ad unit, ad_units and the whole object. The ad unit's name must match the
        // one given to makeLoader().
        server_->setScenario(bridgetest::json(R"({"ad_units": {"unit/custom-native": {"ad": {"type": "mediation", )"
                                              R"("mediation": )" + mediation + "}}}}"));
    }
    // The network's mediation pings on a path (other pings of the ad share the paths).
    std::size_t networkHits(const std::string& path) const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < server_->hitCount(path); ++i)
            if (hitParameter(*server_, path, "ad_network_id", i) == "ce") ++count;
        return count;
    }
};

TEST_F(CustomEventsNativeEndToEndTest, TheCustomEventsNativeAdReachesThePublisherAsANativeAd) {
    // The network counts its own clicks; impressions are the SDK's to count.
    NativeEvent::handlesClicks() = true;
    std::shared_ptr<NetworkAppInstallAd> network;
    // Set before the load starts, because the event is made and asked somewhere inside it.
    NativeEvent::onRequest() = [&network](NativeEvent& event) {
        // As a network's SDK would: the answer comes on a later turn.
        auto weak = std::weak_ptr<NativeEvent>(std::static_pointer_cast<NativeEvent>(event.shared_from_this()));
        // The block holds the event weakly, so it does not keep alive an event that was dropped
        // meanwhile. It writes to `network` by reference, which works because the test stays in
        // this frame while loadAndWait() runs the queue.
        platform::DispatchQueue::main()->async([weak, &network] {
            auto event = weak.lock();
            if (!event) return;
            network = std::make_shared<NetworkAppInstallAd>();
            network->headlineText = "From the app's network";
            event->deliver(network);
        });
    };
    serve(R"({"class_name": "KestraneNativeEvent", "parameter": "zone=7"})");
    // Both ad types are requested and the network answers with an app-install ad, so the result
    // must arrive in the delegate's appInstallAds.
    auto loader = makeLoader({kDVAAdLoaderTypeContent, kDVAAdLoaderTypeAppInstall}, {}, "unit/custom-native");
    ASSERT_TRUE(loadAndWait(loader));
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].description();
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u);
    auto ad = delegate_->appInstallAds[0];
    EXPECT_EQ(ad->headline(), std::optional<std::string>("From the app's network"));
    // The network class reported is the SDK's custom events adapter, not the app's event class
    // that it made.
    EXPECT_EQ(ad->adNetworkClassName(), kDVAMAdapterCustomEventsClassName);
    EXPECT_EQ(ad->adUnitID(), "unit/custom-native");
    ASSERT_TRUE(ad->mediatedNativeAd());
    // The publisher's ad wraps the network's own object. The click report at the end depends on
    // this, since it names the ad by that object.
    EXPECT_EQ(ad->mediatedNativeAd()->ad(), std::static_pointer_cast<DVAMediatedNativeAdProtocol>(network));
    EXPECT_TRUE(ad->mediatedNativeAd()->adapterHandlesUserClicks());
    EXPECT_FALSE(ad->mediatedNativeAd()->adapterHandlesUserImpressions());
    auto event = NativeEvent::last();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->askedParameter, std::optional<std::string>("zone=7"));
    EXPECT_EQ(event->askedRoot, root_);

    // The SDK counts the impression: the network's impression ping goes out.
    ad->recordImpressionWithEnvironment({});
    ASSERT_TRUE(waitFor([&] { return networkHits("/imp") == 1; }));
    // A click on an asset is the network's to count; the network's own report sends the click ping.
    ad->performClickOnViewAssetNameEnvironment(platform::View::create({0, 0, 10, 10}), std::string("headline"), {});
    // Gives an unwanted click ping time to arrive before the count is taken as zero.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(networkHits("/clk"), 0u);
    // The network reports the click itself, and now the same ad sends the ping that the SDK's own
    // click did not.
    DVAMediatedNativeAdNotificationSource::mediatedNativeAdDidRecordClick(network);
    ASSERT_TRUE(waitFor([&] { return networkHits("/clk") == 1; }));
}

} // namespace
