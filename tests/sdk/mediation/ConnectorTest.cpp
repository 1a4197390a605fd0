// Connectors without web views: the banner size asked for, type mismatches,
// full-screen and leave-application callbacks, one impression ping per view
// and one click ping per ad, the app-event queue, location sharing, and a
// mediation response handed to the slot.
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "adserver/lib/AdServer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/TrustSettings.h"
#include "sdk/ad/DVARequest+Mediation.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/adapters/DVAMAdapterDovadeZiZadAds.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALocation.h"
#include "sdk/net/DVAURLConnection.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/values/DVARequestError.h"

#include <cstdlib>

using namespace mediationtest;

namespace {

// Puts a hand-made mediation response straight into the slot, with no fetch before it. By the time
// process() returns, the manager has made the network's connector and adapter, so a test can look
// the adapter up on the next line without running the main loop. The test then plays the network
// by calling the adapter's connector, and checks what reaches owner_ and the pings that reach
// server_.
class ConnectorTest : public MediationSlotTest {
protected:
    ConnectorTest() : MediationSlotTest("unit/connector") {}
    // Hands a mediation response to the slot as its fetcher would.
    // `adSize` is the response's "x-zoro-ad-size", as the fetcher reads it.
    void process(const std::string& body, platform::Dictionary headers = {}, std::optional<std::string> adSize = {}) {
        auto ad = DVAAd::create();
        ad->setResponseType(DVAAdResponseType::Mediation);
        ad->setAdHTML(body);
        ad->setResponseHeaders(std::move(headers));
        // The size travels as the ad's own string and is not added to `headers`, so a test can set
        // it apart from X-Zoro-Ad-Slot-Size.
        ad->setCustomAdSizeString(std::move(adSize));
        slot_->processMediationAdResponse(ad);
    }

};

// A usable entry in the network's slot_sizes wins over the slot size header; without either, the
// response's ad size answers, and last the slot's type. In the first row 320x50 beats the header's
// 300x250; in the fourth -320x-50 is passed over and the header's 300x250 is asked for. No row
// sets both the header and the ad size, so the order between those two is not fixed here.
TEST_F(ConnectorTest, BannerSizeComesFromSlotSizesThenTheDefaultSlotSizeThenTheType) {
    struct Case {
        const char* extra;
        std::optional<std::string> slotSizeHeader;
        const char* expected;
        std::optional<std::string> adSize = {};
    };
    // A negative or not finite size is no size: the next source answers.
    const Case cases[] = {
        {R"("slot_sizes": ["320x50"])", "300x250", "banner 320x50"},
        {"", "300x250", "banner 300x250"},
        {"", std::nullopt, "banner 320x50"},
        {R"("slot_sizes": ["-320x-50"])", "300x250", "banner 300x250"},
        {R"("slot_sizes": ["1e999x50"])", std::nullopt, "banner 320x50"},
        {"", "-320x-50", "banner 320x50"},
        {"", "1e999x50", "banner 320x50"},
        {"", std::nullopt, "banner 300x250", "300x250"},
        {"", std::nullopt, "banner 320x50", "-320x-50"},
        {"", std::nullopt, "banner 320x50", "1e999x50"},
    };
    slot_->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeMediumRectangle));
    // 1e999 is past the largest double, so it stands for the size that is not finite. Those rows
    // must fall through just as the negative ones do.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        // The previous row's adapter has to go first, or the count of one and live()[0] below
        // would include it.
        TestAdapter::live().clear();
        platform::Dictionary headers;
        // A row with no value leaves the header out altogether, which is a different input from a
        // header that holds an unusable size.
        if (test.slotSizeHeader) headers.set("X-Zoro-Ad-Slot-Size", *test.slotSizeHeader);
        slot_->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        process(response({network("a", kTestAdapter, test.extra)}), headers, test.adSize);
        ASSERT_EQ(TestAdapter::live().size(), 1u);
        // The adapter records its request as text that includes the size it was given, so the
        // first call shows which source won.
        EXPECT_EQ(TestAdapter::live()[0]->calls.at(0), test.expected);
        slot_->mediationManager()->cancel();
    }
}

// Three refusals that share kDVAErrorMediationDataError: an owner that makes no connectors, a body
// that is not JSON, and a body whose ad_networks is a string and not a list. The first row differs
// from the others by the owner's switch, so its message speaks of the class and not of the data.
// Where `message` is null, the code alone is checked.
TEST_F(ConnectorTest, SlotRejectsResponsesItCannotMediate) {
    struct Case {
        const char* body;
        bool mediates;
        const char* message;
    };
    const Case cases[] = {
        {R"({"ad_networks": []})", false, "Current class not set up for processing mediation."},
        {"not json", true, nullptr},
        {R"({"ad_networks": "none"})", true, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        // Without this the wait below would be satisfied at once by the previous row's failure.
        owner_->failures.clear();
        owner_->makesConnectors = test.mediates;
        process(test.body);
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return !owner_->failures.empty(); }));
        EXPECT_EQ(owner_->failures[0].code, kDVAErrorMediationDataError);
        if (test.message) {
            EXPECT_EQ(owner_->failures[0].localizedDescription(), test.message);
        }
    }
}

TEST_F(ConnectorTest, TypeMismatchFailsTheNetworkWithCodeElevenAndTheNextOneIsAsked) {
    // An interstitial slot whose owner makes banner connectors.
    slot_->setAdType(DVAAdType::interstitialAdType());
    // Two networks are needed to show that the first one's mismatch moves mediation on. The slot
    // itself fails once, after both, and with the no-fill code rather than the networks' own code.
    process(response({network("a", kTestAdapter), network("b", kSecondTestAdapter)}));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("failed") == 1; }));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorMediationNoFill);
    // Neither adapter was asked for an ad; each failed at once (code 11, counted as an error).
    for (const char* name : {kTestAdapter, kSecondTestAdapter})
        EXPECT_EQ(TestAdapter::made(name).at(0)->calls, std::vector<std::string>{"stop"}) << name;
    ASSERT_TRUE(waitForHits("/nofill", 1));
    // The ping lists one result per network in aec: a and b both ended in an error, hence 2,2. A
    // single 2 would mean that the second network had not been tried.
    EXPECT_NE(server_->hits("/nofill")[0].query.find("aec=2,2"), std::string::npos) << server_->hits("/nofill")[0].query;
}

// Two ads pass through one connector here. The first gets a leave-application and a click
// callback, the second gets two click callbacks: four signals in all, which must come out as two
// click pings, one for each ad.
TEST_F(ConnectorTest, BannerCallbacksReachTheSlotWithOneClickPingPerAd) {
    int willPresent = 0, didDismiss = 0;
    auto center = platform::NotificationCenter::defaultCenter();
    // The full-screen callbacks are expected in two places, as notifications to the whole process
    // and as calls on the slot's owner. The counters are captured by reference, so both observers
    // have to be removed before this test's locals go away.
    auto presentObserver = center->addObserverForName(kDVAAdModalViewControllerWillPresentFullScreenNotification, nullptr,
                                                      nullptr, [&](const platform::Notification&) { ++willPresent; });
    auto dismissObserver = center->addObserverForName(kDVAAdModalViewControllerDidDismissFullScreenNotification, nullptr,
                                                      nullptr, [&](const platform::Notification&) { ++didDismiss; });
    process(response({network("a", kTestAdapter)}));
    auto adapter = TestAdapter::made(kTestAdapter).at(0);
    adapter->deliverView(platform::View::create({0, 0, 320, 50}));
    // Waiting for the first impression here ties it to the first view. The second one, further
    // down, can then come from the second view alone.
    ASSERT_TRUE(waitForHits("/imp", 1));

    // The callbacks come in the order a network would make them: present, the two halves of the
    // dismissal, then leaving the application and the click that caused it.
    adapter->connector()->adapterWillPresentFullScreenModal(adapter.get());
    adapter->connector()->adapterWillDismissFullScreenModal(adapter.get());
    adapter->connector()->adapterDidDismissFullScreenModal(adapter.get());
    adapter->connector()->adapterWillLeaveApplication(adapter.get());
    adapter->connector()->adapterClickDidOccurInBanner(adapter.get(), nullptr);
    EXPECT_EQ(willPresent, 1);
    EXPECT_EQ(didDismiss, 1);
    EXPECT_EQ(owner_->count("will present"), 1);
    EXPECT_EQ(owner_->count("will dismiss"), 1);
    EXPECT_EQ(owner_->count("did dismiss"), 1);
    EXPECT_EQ(owner_->count("will leave"), 1);
    // A new view from the network is a new ad: one more click ping, one more impression ping.
    adapter->deliverView(platform::View::create({0, 0, 320, 50}));
    adapter->connector()->adapterDidGetAdClick(adapter.get());
    adapter->connector()->adapterDidGetAdClick(adapter.get());
    ASSERT_TRUE(waitForHits("/clk", 2));
    ASSERT_TRUE(waitForHits("/imp", 2));
    // Waiting for two hits cannot show that there is no third, so the main loop runs a little
    // longer before the exact counts are compared.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(server_->hitCount("/clk"), 2u);
    EXPECT_EQ(server_->hitCount("/imp"), 2u);
    // The blocks refer to willPresent and didDismiss on this stack frame; a notification posted
    // after the test would otherwise write to dead variables.
    center->removeObserver(presentObserver.get());
    center->removeObserver(dismissObserver.get());
}

TEST_F(ConnectorTest, InterstitialDismissWithoutWillDismissStillReportsBoth) {
    slot_->setAdType(DVAAdType::interstitialAdType());
    // The owner must make interstitial connectors to match the slot's type. Otherwise the network
    // fails for a type mismatch, as in the test with the interstitial slot and banner connectors.
    owner_->interstitial = true;
    // The script runs while the adapter is being asked for its ad, so "finished" is already
    // recorded when process() returns.
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) { adapter.deliverInterstitial(); };
    process(response({network("a", kTestAdapter)}));
    auto adapter = TestAdapter::made(kTestAdapter).at(0);
    auto connector = adapter->connector();
    // For an interstitial the impression ping follows from being presented.
    connector->adapterWillPresentInterstitial(adapter.get());
    ASSERT_TRUE(waitForHits("/imp", 1));
    // The network skips its will-dismiss call. The connector supplies the missing step, so the
    // owner sees "will dismiss" before "did dismiss", and sees it once.
    connector->adapterDidDismissInterstitial(adapter.get());
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"finished", "will present", "will dismiss", "did dismiss"}));
    // A banner's click means nothing here; leaving the application is the click.
    connector->adapterClickDidOccurInBanner(adapter.get(), nullptr);
    // A ping that must not be sent cannot be waited for, so the test gives it time to arrive and
    // then checks that the count is still zero.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(server_->hitCount("/clk"), 0u);
    connector->adapterWillLeaveApplication(adapter.get());
    ASSERT_TRUE(waitForHits("/clk", 1));
}

// The queue keeps the oldest events and drops the new ones once it is full. 101 events are sent,
// "no-info" and then e1 to e100: "no-info" takes index 0, e99 takes index 99, and e100 finds no
// room.
TEST_F(ConnectorTest, AppEventsQueueUpToAHundredWhenNobodyListens) {
    process(response({network("a", kTestAdapter)}));
    auto adapter = TestAdapter::made(kTestAdapter).at(0);
    // The queue is read through the banner connector's own type, so the connector is cast first; a
    // null result means that the slot made another kind.
    auto connector = std::dynamic_pointer_cast<DVAMAdNetworkConnectorBanner>(adapter->connector());
    ASSERT_TRUE(connector);
    connector->adapterDidReceiveAppEventWithInfo(adapter.get(), "no-info", std::nullopt);
    for (int i = 1; i <= 100; ++i) connector->adapterDidReceiveAppEventWithInfo(adapter.get(), "e" + std::to_string(i), "i");
    ASSERT_EQ(connector->queuedAppEvents().size(), kDVAMMaximumQueuedAppEvents);
    EXPECT_EQ(connector->queuedAppEvents()[0]["name"].stringValue(), "no-info");
    // An event sent without info is queued with empty text, so a reader of the queue finds a value
    // under "info".
    EXPECT_EQ(connector->queuedAppEvents()[0]["info"], platform::Value(""));
    EXPECT_EQ(connector->queuedAppEvents()[99]["name"].stringValue(), "e99");

    owner_->listensToAppEvents = true;
    // With a listener the event goes straight to the owner, even though the queue is full. The
    // owner has exactly one event afterwards, so this call does not replay the hundred that were
    // queued.
    connector->adapterDidReceiveAppEventWithInfo(adapter.get(), "heard", std::nullopt);
    ASSERT_EQ(owner_->appEvents.size(), 1u);
    EXPECT_EQ(owner_->appEvents[0].get("name").stringValue(), "heard");
}

// The publisher's request holds a location in all three rows, so what differs is the network's
// zmed_share_location. Both "0" and a missing key keep the location back.
TEST_F(ConnectorTest, LocationIsSharedOnlyWhenTheCredentialsSayOne) {
    auto request = DVARequest::request();
    request->setLocationWithLatitudeLongitudeAccuracy(52.5f, 13.4f, 20.0f);
    // The connector reads the publisher's targeting from the slot's loading request, so this has
    // to be set before a response is processed.
    slot_->setLoadingRequest(request);
    struct Case {
        const char* data;
        bool shared;
    };
    const Case cases[] = {
        {R"({"pubid": "p", "zmed_share_location": "1"})", true},
        {R"({"pubid": "p", "zmed_share_location": "0"})", false},
        {R"({"pubid": "p"})", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data);
        TestAdapter::live().clear();
        process(response({network("a", kTestAdapter, std::string(R"("data": )") + test.data)}));
        auto connector = TestAdapter::made(kTestAdapter).at(0)->connector();
        // The sharing key is an instruction to the SDK and is taken out of what the adapter sees:
        // the three rows end with the same credentials.
        EXPECT_EQ(connector->credentials(), dictionary(R"({"pubid": "p"})"));
        EXPECT_EQ(connector->publisherId(), "p");
        EXPECT_EQ(connector->userHasLocation(), test.shared);
        // A location held back reads as 0, 0, which is also a real place, so an adapter has to ask
        // userHasLocation() first.
        EXPECT_FLOAT_EQ(connector->userLatitude(), test.shared ? 52.5f : 0.0f);
        EXPECT_FLOAT_EQ(connector->userLongitude(), test.shared ? 13.4f : 0.0f);
        EXPECT_EQ(connector->userLocationDescription().has_value(), test.shared);
        slot_->mediationManager()->cancel();
    }
}

// The request an adapter loading through the SDK sends carries the publisher's targeting and the mediation keys.
TEST_F(ConnectorTest, MediationRequestCarriesTheTargetingAndTheMediationKeys) {
    const std::string device = DVADevice::sharedInstance()->deviceIdentifier();
    auto request = DVARequest::request();
    request->setTestDevices(platform::Array{device});
    request->tagForChildDirectedTreatment(true);
    request->setGender(2);
    request->setKeywords(platform::Array{"lens"});
    request->setRequestAgent(std::string("agent/1"));
    slot_->setLoadingRequest(request);
    // Network "a" brings one input for each thing checked below: credentials, extras of two types,
    // and an ad of its own. Network "b" is there so that the list of networks has a second entry.
    process(response({network("a", kTestAdapter,
                              R"("data": {"pubid": "p", "mad_hac": "hac1"}, "extras": {"color": "blue", "count": 3},)"
                              R"( "ad": {"ad_html": "<p>x</p>"})"),
                      network("b", kSecondTestAdapter)}));
    auto connector = TestAdapter::made(kTestAdapter).at(0)->connector();
    ASSERT_TRUE(connector);

    auto built = requestWithMediationAdRequest(connector);
    // The publisher named one device, yet the built request has "Simulator" twice in front of it.
    // The entries are compared in order and duplicates are kept.
    EXPECT_EQ(built->testDevices(), (std::optional<platform::Array>(platform::Array{"Simulator", "Simulator", device})));
    EXPECT_EQ(built->childDirectedTreatment(), std::optional<bool>(true));
    EXPECT_EQ(built->gender(), 2);
    EXPECT_EQ(built->keywords(), (std::optional<platform::Array>(platform::Array{"lens"})));
    EXPECT_EQ(built->requestAgent(), std::optional<std::string>("agent/1"));
    auto parameters = built->networkExtrasAdditionalParameters();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->get("zw"), platform::Value("1"));
    // This value comes from the network's "data", while "color" below comes from its "extras";
    // both end up side by side in one dictionary.
    EXPECT_EQ(parameters->get("mad_hac"), platform::Value("hac1"));
    EXPECT_EQ(parameters->get("color"), platform::Value("blue"));
    EXPECT_FALSE(parameters->contains("count")) << "only text extras are passed on";
    const platform::Dictionary* inlineAd = parameters->get("_ad").asDictionary();
    ASSERT_TRUE(inlineAd) << "the network's ad is handed over inline";
    EXPECT_EQ(inlineAd->get("ad_html"), platform::Value("<p>x</p>"));
    EXPECT_TRUE(inlineAd->contains("_native_sdk_auto_protection"));
    ASSERT_TRUE(built->privateMediationExtras());
    // The first key names the adapter now being served. The second lists the adapters of the whole
    // response, with one inner array for each network in the order given.
    EXPECT_EQ(built->privateMediationExtras()->get("mcan"), platform::Value(kTestAdapter));
    EXPECT_EQ(built->privateMediationExtras()->get("man"),
              platform::Value(platform::Array{platform::Array{kTestAdapter}, platform::Array{kSecondTestAdapter}}));
    slot_->mediationManager()->cancel();

    // Without a connector: a plain request.
    auto plain = requestWithMediationAdRequest(nullptr);
    EXPECT_FALSE(plain->testDevices());
    EXPECT_FALSE(plain->networkExtrasAdditionalParameters());
    EXPECT_FALSE(plain->privateMediationExtras());
}

// The network's inline ad carries what the mediation response's ad knows: the
// ad made from it has the response's original request and its redirects,
// then a made-up step from the response to the inlined ad's base URL.
TEST_F(ConnectorTest, TheInlineAdCarriesTheResponsesRequestAndRedirectsAndAMadeUpLastStep) {
    // The ad is built by hand because process() sets neither a base URL nor an original request
    // nor redirects, and those are what has to be carried over.
    auto mediation = DVAAd::create();
    mediation->setResponseType(DVAAdResponseType::Mediation);
    mediation->setAdHTML(response(
        {network("a", kTestAdapter, R"("ad": {"ad_html": "<p>x</p>", "ad_base_url": "https://inline.example/"})")}));
    mediation->setAdBaseURL(platform::URL::create("https://ads.example/mediation"));
    mediation->setResponseHeaders(platform::Dictionary{{"x-zoro-mediation", "1"}, {"X-Trace", "t1"}});
    mediation->setCroppedContentThreshold(12.5f);
    platform::URLRequest original(platform::URL::create("https://ads.example/ad?slot=1"));
    original.setValueForHTTPHeaderField(std::string("v"), "x-original");
    mediation->setOriginalRequest(original);
    // One real step is recorded: a 302 from the original address to the address the mediation
    // response came from. The made-up step has to be appended after it.
    mediation->mutableRedirects().push_back(DVAURLConnectionRedirect::createWithResponseRequest(
        platform::HTTPURLResponse::create(platform::URL::create("https://ads.example/ad?slot=1"), 302, "HTTP/1.1", {}),
        platform::URLRequest(platform::URL::create("https://ads.example/mediation"))));
    slot_->processMediationAdResponse(mediation);
    auto connector = DVAMAdManager::ofSlot(*slot_)->requestingConnector();
    ASSERT_TRUE(connector);

    auto inlineAd = connector->inlineAd();
    ASSERT_TRUE(inlineAd);
    for (const char* key : {"_native_sdk_auto_protection", "_native_interstitial_size_width",
                            "_native_interstitial_size_height", "_native_cropped_content_threshold",
                            "_native_original_request", "_native_request_redirects"})
        EXPECT_TRUE(inlineAd->contains(key)) << key;
    EXPECT_EQ(inlineAd->get("_native_cropped_content_threshold"), platform::Value("12.5"));

    // Turning the dictionary back into an ad shows that the keys can be read again, not merely
    // that they are present.
    auto ad = DVAAd::createWithDictionary(*inlineAd);
    ASSERT_TRUE(ad->originalRequest());
    EXPECT_EQ(ad->originalRequest()->URLString(), "https://ads.example/ad?slot=1");
    EXPECT_EQ(ad->originalRequest()->valueForHTTPHeaderField("x-original"), std::optional<std::string>("v"));
    EXPECT_FLOAT_EQ(ad->croppedContentThreshold(), 12.5f);
    ASSERT_EQ(ad->redirects().size(), 2u);
    EXPECT_EQ(ad->redirects()[0], mediation->redirects()[0]);
    const auto& madeUp = ad->redirects()[1];
    auto madeUpResponse = platform::asHTTPResponse(madeUp->response());
    ASSERT_TRUE(madeUpResponse);
    // The made-up step joins the two ads: its response has the mediation ad's URL and headers, its
    // request has the inline ad's base URL. The status 399, the empty HTTP version and the
    // x-zoro-fake-request header tell it from a redirect that took place.
    EXPECT_EQ(madeUpResponse->statusCode(), 399);
    EXPECT_EQ(madeUpResponse->HTTPVersion(), "");
    EXPECT_EQ(madeUpResponse->URL()->absoluteString(), "https://ads.example/mediation");
    EXPECT_EQ(madeUpResponse->valueForHTTPHeaderField("X-Trace"), std::optional<std::string>("t1"));
    EXPECT_EQ(madeUp->request().URLString(), "https://inline.example/");
    EXPECT_EQ(madeUp->request().valueForHTTPHeaderField("x-zoro-fake-request"),
              std::optional<std::string>("inlined in mediation response"));
    // The response's own record is left as it was.
    EXPECT_EQ(mediation->redirects().size(), 1u);
    slot_->mediationManager()->cancel();
}

// The publisher's DVAExtras are copied before the mediation keys are added: the
// publisher's next own request must not carry "zw" or a network's inline ad.
TEST_F(ConnectorTest, MediationRequestLeavesThePublishersExtrasAsTheyWere) {
    DVACategories::registerClasses();
    auto extras = DVAExtras::create();
    // Kept as a constant so that the extras can be compared with it at the end, after the
    // mediation request has been built from them.
    const platform::Dictionary own{{"_mediationRequestUrl", "https://example.test/m"}, {"k", "v"}};
    extras->setAdditionalParameters(own);
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extras);
    slot_->setLoadingRequest(request);
    // This network names the SDK's own adapter instead of a test one, which is why
    // registerClasses() is called first. It has no "ad" entry, so the built request must have no
    // "_ad" either.
    process(response({network("a", kDVAOwnNetworkAdapterClassName, R"("data": {"pubid": "unit/inner"})")}));
    auto connector = DVAMAdManager::ofSlot(*slot_)->requestingConnector();
    ASSERT_TRUE(connector);
    ASSERT_TRUE(std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(connector->adapter()));
    auto publishers = std::dynamic_pointer_cast<DVAExtras>(connector->networkExtras());
    ASSERT_TRUE(publishers);

    auto built = requestWithMediationAdRequest(connector);
    auto parameters = built->networkExtrasAdditionalParameters();
    ASSERT_TRUE(parameters);
    // The built request gains _requestUrl with the value of _mediationRequestUrl, and the
    // publisher's key stays beside it.
    EXPECT_EQ(parameters->get("_requestUrl"), platform::Value("https://example.test/m"));
    EXPECT_EQ(parameters->get("_mediationRequestUrl"), platform::Value("https://example.test/m"));
    EXPECT_EQ(parameters->get("k"), platform::Value("v"));
    EXPECT_EQ(parameters->get("zw"), platform::Value("1"));
    EXPECT_FALSE(parameters->contains("_ad"));
    // Equality with the whole dictionary catches both an added key, such as "zw" or "_requestUrl",
    // and a changed or missing one.
    EXPECT_EQ(publishers->additionalParameters(), std::optional<platform::Dictionary>(own));
    slot_->mediationManager()->cancel();
}

} // namespace
