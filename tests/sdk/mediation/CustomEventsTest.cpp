// Custom events: an app's classes registered as banner or interstitial custom
// events serve a waterfall's network through DVAMAdapterCustomEvents; names
// the app did not register as custom events, or of the other kind, fail the
// network without anything being made, and the waterfall moves on.
#include "tests/sdk/mediation/AdapterTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "sdk/ad/DVARequest.h"
#include "sdk/adapters/DVAMAdapterCustomEvents.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/mediation/DVACustomEvent.h"
#include "sdk/mediation/DVACustomEventRequest.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/values/DVACustomEventExtras.h"

using namespace mediationtest;

namespace {

// Replaces real ad networks with small recording classes and checks what the adapter asks of them
// and what it passes back. Both fixtures call registerCustomEvents() before each of their tests;
// it registers four class names whose factories count every object made, then resets the shared
// statics. A request made through the adapter ends in a fake event, which stores its arguments and
// leaves itself in last(), where the test picks it up and plays the network by calling its
// delegate. The adapter tests read the results from a recording connector, while the waterfall
// tests hand a whole mediation response to a slot and read them from its owner.
constexpr const char* kBannerEvent = "KestraneBannerEvent";
constexpr const char* kInterstitialEvent = "KestraneInterstitialEvent";
// Implements the banner methods but is not registered as a custom event.
constexpr const char* kUndeclaredBanner = "KestraneUndeclaredBanner";
// Registered as a banner custom event, but its objects are not banner custom events.
constexpr const char* kMisregisteredBanner = "KestraneMisregisteredBanner";

// How many objects of each test class were made.
std::map<std::string, int>& constructions() {
    // Allocated on first use and not deleted, so the table has no destructor to run at exit. Its
    // contents therefore carry over from test to test until something clears them.
    static auto* table = new std::map<std::string, int>();
    return *table;
}

// Records the latest banner request and gives no answer of its own: the delegate hears something
// only if onRequest() holds a script or the test calls the delegate itself. The factory for
// kUndeclaredBanner makes this class too, so className() still answers kBannerEvent for an object
// made under that name.
class BannerEvent : public platform::Object, public DVACustomEventBanner {
public:
    std::string className() const override { return kBannerEvent; }
    void requestBannerAdParameterLabelRequest(DVAAdSize size, const std::optional<std::string>& parameter,
                                              const std::optional<std::string>& label,
                                              const std::shared_ptr<DVACustomEventRequest>& request) override {
        askedSize = size;
        askedParameter = parameter;
        askedLabel = label;
        askedRequest = request;
        // shared_from_this() needs an object already owned by a shared_ptr, which is why the
        // factories use make_shared. The strong reference kept here lets a test inspect the event
        // whatever the adapter does with its own. It is set after the fields and before the
        // script, so a script sees a fully recorded request.
        last() = std::static_pointer_cast<BannerEvent>(shared_from_this());
        // The script runs inside the request, so an answer it gives reaches the delegate before
        // the request returns. The test for an empty function matters because calling an empty
        // std::function throws.
        if (onRequest()) onRequest()(*this);
    }
    std::shared_ptr<DVACustomEventBannerDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVACustomEventBannerDelegate>& delegate) override { delegate_ = delegate; }

    // Holds just the most recently asked event; an earlier one is released here when the next
    // request arrives. Null means that no banner has been asked since the last reset.
    static std::shared_ptr<BannerEvent>& last() {
        static auto* event = new std::shared_ptr<BannerEvent>();
        return *event;
    }
    // Shared by all BannerEvent objects, because a test cannot reach the object before the adapter
    // has made it and asked it. A script left in place would also run in later tests, hence the
    // reset in registerCustomEvents().
    static std::function<void(BannerEvent&)>& onRequest() {
        static auto* script = new std::function<void(BannerEvent&)>();
        return *script;
    }

    DVAAdSize askedSize{};
    std::optional<std::string> askedParameter, askedLabel;
    std::shared_ptr<DVACustomEventRequest> askedRequest;

private:
    // Weak, because last() keeps the event alive beyond a test's own variables; a strong pointer
    // would keep its delegate alive as well. delegate() therefore gives null either after an
    // explicit reset or once the delegate is gone.
    std::weak_ptr<DVACustomEventBannerDelegate> delegate_;
};

// Unlike the banner event, this one answers by itself: it reports an ad within the request, and
// reports that it will present within the presentation. Tests must count those two calls before
// the ones they make by hand.
class InterstitialEvent : public platform::Object, public DVACustomEventInterstitial {
public:
    std::string className() const override { return kInterstitialEvent; }
    void requestInterstitialAdWithParameterLabelRequest(const std::optional<std::string>& parameter,
                                                        const std::optional<std::string>& label,
                                                        const std::shared_ptr<DVACustomEventRequest>&) override {
        askedParameter = parameter;
        askedLabel = label;
        last() = std::static_pointer_cast<InterstitialEvent>(shared_from_this());
        // The local shared_ptr keeps the delegate alive for the whole call, even if the call leads
        // to its other owners letting go. last() is already set by now, so code reached from this
        // call can find the event.
        if (auto delegate = this->delegate()) delegate->customEventInterstitialDidReceiveAd(this);
    }
    void presentFromRootViewController(const platform::ViewControllerPtr& root) override {
        presentedFrom = root;
        if (auto delegate = this->delegate()) delegate->customEventInterstitialWillPresent(this);
    }
    std::shared_ptr<DVACustomEventInterstitialDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVACustomEventInterstitialDelegate>& delegate) override {
        delegate_ = delegate;
    }
    static std::shared_ptr<InterstitialEvent>& last() {
        static auto* event = new std::shared_ptr<InterstitialEvent>();
        return *event;
    }

    std::optional<std::string> askedParameter, askedLabel;
    platform::ViewControllerPtr presentedFrom;

private:
    std::weak_ptr<DVACustomEventInterstitialDelegate> delegate_;
};

// A plain object of the app.
class PlainObject : public platform::Object {
public:
    // The name is passed in so that className() can match the name the object is registered under.
    // The object then differs from a real banner event in its type alone.
    explicit PlainObject(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

// Brings the class registry and the shared statics to a known state. The statics outlive each
// test, so without the resets at the end a count, an event or a script from one test would show up
// in the next.
void registerCustomEvents() {
    DVACategories::registerClasses();
    auto& registry = platform::ClassRegistry::shared();
    // Wraps a factory so that the count rises before the object is made, under the registered name
    // and not the object's className(). The inner lambda copies the name pointer and the factory
    // because it outlives this call; the pointer stays valid since the names are string constants.
    auto counted = [](const char* name, std::function<platform::ObjectPtr()> make) {
        return [name, make] {
            ++constructions()[name];
            return make();
        };
    };
    registry.registerClass({kBannerEvent, "NSObject",
                            counted(kBannerEvent, [] { return platform::ObjectPtr(std::make_shared<BannerEvent>()); }),
                            {kDVACustomEventBannerProtocol}, {}});
    registry.registerClass({kInterstitialEvent, "NSObject", counted(kInterstitialEvent, [] {
                                return platform::ObjectPtr(std::make_shared<InterstitialEvent>());
                            }),
                            {kDVACustomEventInterstitialProtocol}, {}});
    // The factory makes a working BannerEvent and the entry lists the banner method, but the
    // protocol list is empty. A lookup that went by methods would accept this class and raise its
    // count, which the tests would notice.
    registry.registerClass({kUndeclaredBanner, "NSObject", counted(kUndeclaredBanner, [] {
                                return platform::ObjectPtr(std::make_shared<BannerEvent>());
                            }),
                            {}, {"requestBannerAd:parameter:label:request:"}});
    // The entry claims the banner protocol while the factory makes a PlainObject, so checking the
    // registration is not enough: the mismatch shows only on the object itself.
    registry.registerClass({kMisregisteredBanner, "NSObject", counted(kMisregisteredBanner, [] {
                                return platform::ObjectPtr(std::make_shared<PlainObject>(kMisregisteredBanner));
                            }),
                            {kDVACustomEventBannerProtocol}, {}});
    constructions().clear();
    BannerEvent::last() = nullptr;
    BannerEvent::onRequest() = nullptr;
    InterstitialEvent::last() = nullptr;
}

// ---- The adapter on its own, with a connector that records its calls ----

class CustomEventsAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { registerCustomEvents(); }
    // A connector for a custom-event network with these credentials, its adapter set up.
    std::shared_ptr<RecordingAdapterConnector> connectorFor(const std::string& data) {
        auto connector = RecordingAdapterConnector::create(customEventNetwork("a", data));
        connector->setUpAdapter();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(std::dynamic_pointer_cast<DVAMAdapterCustomEvents>(connector->adapter()));
        return connector;
    }
};

TEST_F(CustomEventsAdapterTest, FixedAnswers) {
    auto connector = connectorFor(R"({"class_name": "KestraneBannerEvent"})");
    const auto& adapter = connector->adapter();
    EXPECT_EQ(adapter->adapterVersion(), DVARequest::sdkVersion());
    EXPECT_EQ(adapter->networkExtrasClass(), std::optional<std::string>("DVACustomEventExtras"));
    EXPECT_TRUE(adapter->isBannerAnimationOK(0));
    // Compared with an optional holding false, so an adapter that gave no answer at all would fail
    // here; an empty optional is not equal to false.
    EXPECT_EQ(adapter->handlesUserClicks(), std::optional<bool>(false));
    EXPECT_EQ(adapter->handlesUserImpressions(), std::optional<bool>(false));
    EXPECT_TRUE(DVAMAdNetworkAdapterClasses::classIsAdapterClass(kDVAMAdapterCustomEventsClassName));
    EXPECT_TRUE(DVAMAdNetworkAdapterClasses::classImplementsCurrentAdapterAPI(kDVAMAdapterCustomEventsClassName));
}

// Every failure of the adapter itself is an "ad_mediation" error, code 1, and
// nothing is made from a name that is not a custom event of the kind asked for.
TEST_F(CustomEventsAdapterTest, BadClassNamesFailWithoutMakingAnything) {
    // The interstitial flag chooses which request is made, and so which kind of custom event the
    // name must be. The logged flag tells whether the message must also appear in the log; with no
    // class name at all, the error goes to the connector and the log must stay without it.
    struct Case {
        const char* data;
        bool interstitial;
        const char* message;
        bool logged;
    };
    const Case cases[] = {
        {R"({"parameter": "p"})", false, "No class name for the Custom Event.", false},
        {R"({"class_name": "NoSuchClass"})", false, "Cannot find Custom Event class named NoSuchClass.", true},
        // Classes of the SDK or the app that are not registered as custom events are never made.
        {R"({"class_name": "DVARequest"})", false, "Cannot find Custom Event class named DVARequest.", true},
        {R"({"class_name": "KestraneUndeclaredBanner"})", false,
         "Cannot find Custom Event class named KestraneUndeclaredBanner.", true},
        {R"({"class_name": "DVAMAdapterCustomEvents"})", true,
         "Cannot find Custom Event class named DVAMAdapterCustomEvents.", true},
        // A custom event of the other kind.
        {R"({"class_name": "KestraneInterstitialEvent"})", false,
         "Custom Event class KestraneInterstitialEvent does not conform to the DVACustomEventBanner protocol.", true},
        {R"({"class_name": "KestraneBannerEvent"})", true,
         "Custom Event class KestraneBannerEvent does not conform to the DVACustomEventInterstitial protocol.", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data);
        constructions().clear();
        // Each case gets a new connector, so exactly one error below means one error for this
        // case. It is set up before the capture starts, which keeps set-up output out of the
        // searched log.
        auto connector = connectorFor(test.data);
        ::testing::internal::CaptureStderr();
        if (test.interstitial) connector->adapter()->getInterstitial();
        else connector->adapter()->getBannerWithSize(kDVAAdSizeBanner);
        // Pending log lines must be written before the capture ends, or the search below could
        // miss a message that was in fact logged.
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(connector->errors.size(), 1u);
        EXPECT_EQ(connector->errors[0].domain, "ad_mediation");
        EXPECT_EQ(connector->errors[0].code, 1);
        EXPECT_EQ(connector->errors[0].localizedDescription(), test.message);
        // Comparing the two truth values checks both directions: a message that should be logged
        // but is not fails, and so does one that is logged but should not be.
        EXPECT_EQ(log.find(test.message) != std::string::npos, test.logged) << log;
        // The streamed text is evaluated only when the expectation fails, which means the table
        // has an entry, so begin() is not dereferenced on an empty map.
        EXPECT_TRUE(constructions().empty()) << "made: " << constructions().begin()->first;
    }
}

// A class registered as a custom event whose objects turn out not to be one
// is made, found wanting, and dropped without being asked for anything.
TEST_F(CustomEventsAdapterTest, ObjectThatIsNotTheRegisteredKindFails) {
    auto connector = connectorFor(R"({"class_name": "KestraneMisregisteredBanner"})");
    connector->adapter()->getBannerWithSize(kDVAAdSizeBanner);
    ASSERT_EQ(connector->errors.size(), 1u);
    // The wording is the same as for a class registered under the other protocol, so the message
    // alone does not tell whether an object was made first.
    EXPECT_EQ(connector->errors[0].localizedDescription(),
              "Custom Event class KestraneMisregisteredBanner does not conform to the DVACustomEventBanner protocol.");
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterCustomEvents>(connector->adapter());
    EXPECT_FALSE(adapter->customEventBanner());
}

TEST_F(CustomEventsAdapterTest, BannerIsAskedWithTheCredentialsAndItsCallsReachTheConnector) {
    // The parameter is a JSON string that itself contains JSON. Decoding the credentials once
    // turns the escaped form into the text {"zone": 7}, and the event must receive that text as it
    // is, not parsed any further.
    auto connector = connectorFor(R"({"class_name": "KestraneBannerEvent", "parameter": "{\"zone\": 7}", "label": "L"})");
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterCustomEvents>(connector->adapter());
    adapter->getBannerWithSize(kDVAAdSizeMediumRectangle);
    auto event = BannerEvent::last();
    ASSERT_TRUE(event);
    EXPECT_EQ(adapter->customEventBanner(), event);
    EXPECT_EQ(event->askedSize.size.width, 300);
    EXPECT_EQ(event->askedSize.size.height, 250);
    EXPECT_EQ(event->askedParameter, std::optional<std::string>("{\"zone\": 7}"));
    EXPECT_EQ(event->askedLabel, std::optional<std::string>("L"));
    ASSERT_TRUE(event->askedRequest);
    // The cast to the delegate interface makes both sides the same pointer type; the adapter
    // itself is the banner event's delegate.
    EXPECT_EQ(event->delegate(), std::static_pointer_cast<DVACustomEventBannerDelegate>(adapter));

    auto delegate = event->delegate();
    const auto view = platform::View::create({0, 0, 300, 250});
    const platform::Error own("network.own", 42);
    delegate->customEventBannerDidReceiveAd(event.get(), view);
    // Both click callbacks, the one without a view and the one with it, arrive at the connector as
    // "click", which is why the expected list has that entry twice.
    delegate->customEventBannerWasClicked(event.get());
    delegate->customEventBannerClickDidOccurInAd(event.get(), view);
    delegate->customEventBannerWillPresentModal(event.get());
    delegate->customEventBannerWillDismissModal(event.get());
    delegate->customEventBannerDidDismissModal(event.get());
    delegate->customEventBannerWillLeaveApplication(event.get());
    delegate->customEventBannerDidFailAd(event.get(), own);
    // The extra parentheses keep the commas of the braced list from being read as separate macro
    // arguments. The list also fixes the order: eight callbacks give eight calls, one each.
    EXPECT_EQ(connector->calls,
              (std::vector<std::string>{"view", "click", "click", "will present modal", "will dismiss modal",
                                        "did dismiss modal", "leave", "fail"}));
    ASSERT_EQ(connector->views.size(), 1u);
    EXPECT_EQ(connector->views[0], view);
    // The custom event's own error passes unchanged.
    EXPECT_EQ(connector->errors.at(0).domain, "network.own");
    EXPECT_EQ(connector->errors.at(0).code, 42);

    // The adapter is still held by two local variables here, so the event's weak pointer cannot
    // have expired; a null delegate shows that this call cleared it.
    adapter->stopBeingDelegate();
    EXPECT_FALSE(event->delegate());
}

TEST_F(CustomEventsAdapterTest, InterstitialIsAskedPresentedAndItsCallsReachTheConnector) {
    auto connector = connectorFor(R"({"class_name": "KestraneInterstitialEvent", "parameter": "p", "label": "L"})");
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterCustomEvents>(connector->adapter());
    adapter->getInterstitial();
    auto event = InterstitialEvent::last();
    ASSERT_TRUE(event);
    EXPECT_EQ(adapter->customEventInterstitial(), event);
    EXPECT_EQ(event->askedParameter, std::optional<std::string>("p"));
    EXPECT_EQ(event->askedLabel, std::optional<std::string>("L"));
    const auto root = platform::ViewController::create();
    adapter->presentInterstitialFromRootViewController(root);
    EXPECT_EQ(event->presentedFrom, root);

    auto delegate = event->delegate();
    delegate->customEventInterstitialWasClicked(event.get());
    delegate->customEventInterstitialWillLeaveApplication(event.get());
    delegate->customEventInterstitialWillDismiss(event.get());
    delegate->customEventInterstitialDidDismiss(event.get());
    // A second way of reporting a received ad, here with a null ad object. It must reach the
    // connector as another "interstitial", after the one the event sent during the request.
    delegate->customEventInterstitialDidReceiveAdObject(event.get(), nullptr);
    delegate->customEventInterstitialDidFailAd(event.get(), platform::Error("network.own", 3));
    // The first two entries come from the event itself, during getInterstitial() and the
    // presentation; the other six match the calls made by hand above.
    EXPECT_EQ(connector->calls, (std::vector<std::string>{"interstitial", "will present", "click", "leave",
                                                          "will dismiss", "did dismiss", "interstitial", "fail"}));

    // The adapter going away leaves the custom event without a delegate.
    connector.reset();
    adapter.reset();
    EXPECT_FALSE(event->delegate());
}

TEST(CustomEventExtras, LabelsFileExtrasAndCopiesAreIndependent) {
    auto extras = DVACustomEventExtras::create();
    extras->setExtrasForLabel(platform::Dictionary{{"k", "v"}}, std::string("A"));
    extras->setExtrasForLabel(platform::Dictionary{{"x", "y"}}, std::string("B"));
    ::testing::internal::CaptureStderr();
    // Extras without a label are dropped with a log message, so the count below stays at two and
    // the entries for A and B are untouched.
    extras->setExtrasForLabel(platform::Dictionary{{"lost", "1"}}, std::nullopt);
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Must specify a label for extras."), std::string::npos);
    EXPECT_EQ(extras->allExtras().size(), 2u);
    EXPECT_EQ(extras->extrasForLabel("A"), (std::optional<platform::Dictionary>(platform::Dictionary{{"k", "v"}})));
    EXPECT_FALSE(extras->extrasForLabel("C"));

    auto copy = std::dynamic_pointer_cast<DVACustomEventExtras>(extras->copyExtras());
    ASSERT_TRUE(copy);
    extras->setExtrasForLabel(std::nullopt, std::string("A"));  // no extras: the entry goes
    EXPECT_FALSE(extras->extrasForLabel("A"));
    EXPECT_TRUE(copy->extrasForLabel("A"));
    extras->removeAllExtras();
    EXPECT_TRUE(extras->allExtras().empty());
    // The copy still has both labels after the original lost A and was then emptied, so the two do
    // not share their table.
    EXPECT_EQ(copy->allExtras().size(), 2u);
}

// ---- Through a slot's waterfall ----

class CustomEventsWaterfallTest : public MediationSlotTest {
protected:
    CustomEventsWaterfallTest() : MediationSlotTest("unit/custom-events") {}
    void SetUp() override {
        MediationSlotTest::SetUp();
        registerCustomEvents();
    }
    // Wraps the body in an ad marked as a mediation response and gives it straight to the slot, so
    // no ad request has to be fetched first.
    void process(const std::string& body) {
        auto ad = DVAAd::create();
        ad->setResponseType(DVAAdResponseType::Mediation);
        ad->setAdHTML(body);
        slot_->processMediationAdResponse(ad);
    }
};

TEST_F(CustomEventsWaterfallTest, BannerCustomEventServesTheSlotWithTheAppsTargetingAndLabelledExtras) {
    auto extras = DVACustomEventExtras::create();
    extras->setExtrasForLabel(platform::Dictionary{{"theme", "dark"}}, std::string("L"));
    // The same key under another label with a different value: finding "dark" below shows that the
    // credentials' label L picked the extras, not merely that some extras were passed on.
    extras->setExtrasForLabel(platform::Dictionary{{"theme", "other"}}, std::string("M"));
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extras);
    request->setGender(1);
    request->setKeywords(platform::Array{"lens", "torch"});
    slot_->setLoadingRequest(request);
    const auto view = platform::View::create({0, 0, 320, 50});
    // Must be set before the response is processed, because the event may be asked during that
    // call. The view is captured by value, so the script holds its own reference to it.
    BannerEvent::onRequest() = [view](BannerEvent& event) {
        if (auto delegate = event.delegate()) delegate->customEventBannerDidReceiveAd(&event, view);
    };
    process(response({customEventNetwork("a", R"({"class_name": "KestraneBannerEvent", "parameter": "p", "label": "L"})")}));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !owner_->views.empty(); }, 60));
    EXPECT_EQ(owner_->views[0], view);
    ASSERT_TRUE(waitForHits("/imp", 1));

    auto asked = BannerEvent::last()->askedRequest;
    ASSERT_TRUE(asked);
    // The event sees just the dictionary stored under its own label, without the label around it.
    EXPECT_EQ(asked->additionalParameters(), (std::optional<platform::Dictionary>(platform::Dictionary{{"theme", "dark"}})));
    EXPECT_EQ(asked->userGender(), 1);
    EXPECT_EQ(asked->userKeywords(), (std::optional<platform::Array>(platform::Array{"lens", "torch"})));
    EXPECT_FALSE(asked->userHasLocation());
    EXPECT_FALSE(asked->isTesting());
    // A snapshot: the publisher's later changes do not reach it.
    extras->setExtrasForLabel(platform::Dictionary{{"theme", "light"}}, std::string("L"));
    EXPECT_EQ(asked->additionalParameters(), (std::optional<platform::Dictionary>(platform::Dictionary{{"theme", "dark"}})));
}

TEST_F(CustomEventsWaterfallTest, AdditionalParametersNeedTheLabelsCustomEventExtras) {
    struct Case {
        const char* name;
        // A function rather than a finished object, so that the extras are built when their case
        // runs and no two cases share them.
        std::function<DVAAdNetworkExtrasPtr()> extras;
        const char* data;
    };
    const Case cases[] = {
        {"label without extras",
         [] {
             auto extras = DVACustomEventExtras::create();
             extras->setExtrasForLabel(platform::Dictionary{{"k", "v"}}, std::string("other"));
             return DVAAdNetworkExtrasPtr(extras);
         },
         R"({"class_name": "KestraneBannerEvent", "label": "L"})"},
        {"no label in the credentials",
         [] {
             auto extras = DVACustomEventExtras::create();
             extras->setExtrasForLabel(platform::Dictionary{{"k", "v"}}, std::string("L"));
             return DVAAdNetworkExtrasPtr(extras);
         },
         R"({"class_name": "KestraneBannerEvent"})"},
        {"extras of another class",
         [] {
             auto extras = DVAExtras::create();
             // Holds a dictionary under the key L, the very label asked for. A lookup that ignored
             // the class of the extras would find it, so an empty answer shows that the class
             // counts.
             extras->setAdditionalParameters(platform::Dictionary{{"L", platform::Dictionary{{"k", "v"}}}});
             return DVAAdNetworkExtrasPtr(extras);
         },
         R"({"class_name": "KestraneBannerEvent", "label": "L"})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Without this reset, the event from the previous case would satisfy the assertion below
        // even if this case asked none.
        BannerEvent::last() = nullptr;
        auto request = DVARequest::request();
        request->registerAdNetworkExtras(test.extras());
        slot_->setLoadingRequest(request);
        process(response({customEventNetwork("a", test.data)}));
        // Checked without running the main loop, so the custom event has to be asked while the
        // response is being processed.
        ASSERT_TRUE(BannerEvent::last());
        ASSERT_TRUE(BannerEvent::last()->askedRequest);
        EXPECT_FALSE(BannerEvent::last()->askedRequest->additionalParameters());
        // No script is set, so the event does not answer and its network is still waiting;
        // cancelling ends that waterfall before the next case starts another on the same slot.
        slot_->mediationManager()->cancel();
    }
}

// Bad custom-event names fail their network and the next network is asked.
TEST_F(CustomEventsWaterfallTest, BadCustomEventNamesMoveTheWaterfallOn) {
    // An unknown name, an SDK class, an app class without the protocol, and an event of the other
    // kind, since the slot asks for a banner.
    for (const char* name : {"NoSuchClass", "DVARequest", kUndeclaredBanner, kInterstitialEvent}) {
        SCOPED_TRACE(name);
        TestAdapter::live().clear();
        constructions().clear();
        // The pieces join to credentials such as {"class_name": "NoSuchClass"}. Network b uses the
        // test adapter, so an adapter of that class appearing means that network a was given up.
        process(response({customEventNetwork("a", std::string(R"({"class_name": ")") + name + "\"}"),
                          network("b", kTestAdapter)}));
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return !TestAdapter::made(kTestAdapter).empty(); }, 60));
        EXPECT_EQ(TestAdapter::made(kTestAdapter)[0]->calls.at(0), "banner 320x50");
        EXPECT_TRUE(constructions().empty());
        slot_->mediationManager()->cancel();
    }
}

TEST_F(CustomEventsWaterfallTest, InterstitialCustomEventServesAndPresents) {
    // The type has to be set before the response is processed, as it decides whether the waterfall
    // asks its networks for a banner or an interstitial.
    slot_->setAdType(DVAAdType::interstitialAdType());
    owner_->interstitial = true;
    process(response({customEventNetwork("a", R"({"class_name": "KestraneInterstitialEvent"})")}));
    // The event reports its ad within the request, so no script is needed; the wait is for the
    // owner to hear of it.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("finished") == 1; }, 60));
    auto connector = slot_->mediationManager()->receivedConnector();
    ASSERT_TRUE(connector);
    connector->adapter()->presentInterstitialFromRootViewController(platform::ViewController::create());
    // Checked straight after the presentation without running the main loop: the event's call must
    // pass through the adapter, connector and slot to the owner synchronously.
    EXPECT_EQ(owner_->count("will present"), 1);
    ASSERT_TRUE(waitForHits("/imp", 1));
    auto event = InterstitialEvent::last();
    event->delegate()->customEventInterstitialWillDismiss(event.get());
    event->delegate()->customEventInterstitialDidDismiss(event.get());
    // Compares the owner's whole event list, so a repeated, additional or reordered notification
    // would fail the test as well as a lost one.
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"finished", "will present", "will dismiss", "did dismiss"}));
}

} // namespace
