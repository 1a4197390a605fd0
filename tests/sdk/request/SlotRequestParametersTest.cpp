// What a slot hands the SDK core page for one load: every slot key over the
// request's parameters, read back from the reference SDK core page's record
// of what it received; the keys' conditions as a table; and the page's
// answer, including answers with missing or wrongly typed keys.
#include "SlotTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/services/LocationManager.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/ad/DVAContent.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/ad/DVAContentQueue.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVALocationService.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVADefaultInAppPurchase.h"
#include "sdk/render/DVAInAppPurchase.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/telemetry/DVACrashReporter.h"
#include "sdk/telemetry/DVAStubsForDVXAnalytics.h"
#include "sdk/values/DVACorrelator.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Seeding this key puts content_info into a request, as the "stored fingerprint" row shows, and
// serving a fingerprint writes it. It is therefore cleared in SetUp and again before each table
// row.
constexpr const char* kFingerprintKey = "/dovade/ads/content_url_fingerprint";

// Only the type matters here, so the callback is empty. The slot sends iap_set for an object that
// is a DVAInAppPurchaseDelegate, and a bare platform::Object in the same place gives no key.
struct Purchases : platform::Object, DVAInAppPurchaseDelegate {
    void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>&) override {}
};
// The receiver for the process-wide default purchase flow. With it enabled, iap_set is sent even
// though the owner's own purchase delegate is null.
struct DefaultPurchases : platform::Object, DVADefaultInAppPurchaseDelegate {
    void userDidPayForPurchase(const std::shared_ptr<DVADefaultInAppPurchase>&) override {}
};

// An owner that also answers sizes, geometry, the purchase delegate and the view hierarchy.
class AnsweringOwner : public slottest::RecordingOwner, public DVASlotAdKeyDelegate {
public:
    // Each override hands back its field unchanged, so a test shapes an answer by assigning the
    // field. An unset optional means the owner has no answer, which is different from answering
    // with an empty or null value.
    std::optional<Array> validAdSizes() override { return sizes; }
    std::optional<platform::Rect> frame() override { return frameAnswer; }
    std::optional<platform::Rect> bounds() override { return boundsAnswer; }
    std::optional<platform::ObjectPtr> inAppPurchaseDelegate() override { return purchases; }
    std::optional<Value> viewHierarchyInformationForSlot(const DVASlotPtr&) override { return hierarchy; }

    // Unset and "holds no usable size" give different requests. With no list, format is sent in
    // place of sz and sz_array; with a list whose entries are all rejected, none of the three is
    // sent.
    std::optional<Array> sizes;
    std::optional<platform::Rect> frameAnswer;
    std::optional<platform::Rect> boundsAnswer;
    // This has three cases: unset is no answer, a set optional holding a null pointer is an answer
    // of no object, and a set optional holding an object is the delegate to examine.
    std::optional<platform::ObjectPtr> purchases;
    std::optional<Value> hierarchy;
};

// The app-analytics framework's identifiers and event log.
class FakeAnalytics : public DVAStubsForDVXAnalytics {
public:
    // Flattens an event to its name and its _aeid parameter, for example "_aq event-7", so that a
    // test can compare the whole log with a short vector. The origin is dropped.
    void logInternalEventWithOriginNameParameters(const std::string&, const std::string& name,
                                                  const Dictionary& parameters) override {
        events.push_back(name + " " + parameters.get("_aeid").stringValue());
    }
    std::optional<std::string> dovadeAppID() const override { return "app-1"; }
    std::optional<std::string> appInstanceID() const override { return "instance-2"; }
    // The identifier is constant, so the same "event-7" is expected in the request's zbs_aeid, in
    // a tagged click URL and in every logged event.
    std::optional<std::string> adEventID() const override { return "event-7"; }
    std::vector<std::string> events;
};

// The bridge keeps the framework objects it finds first for the process, so
// every test here hands it the same fake.
std::shared_ptr<FakeAnalytics> installFakeAnalytics() {
    static const auto analytics = std::make_shared<FakeAnalytics>();
    // The fake outlives each test, so events logged by an earlier one would otherwise show up in
    // the next test's exact comparisons.
    analytics->events.clear();
    // Both class names get a factory returning the same object, so identifiers read through one
    // class and events logged through the other meet in a single fake.
    for (auto [name, calls] : {std::pair<const char*, std::set<std::string>>{"DVXAIdentifiers", {"sharedInstance", "dovadeAppID", "appInstanceID", "adEventID"}},
                               {"DVXAnalytics", {"sharedInstance", "logInternalEventWithOrigin:name:parameters:"}}})
        platform::ClassRegistry::shared().registerClass({name, "NSObject", [] { return platform::ObjectPtr(analytics); }, {}, calls});
    // The classes alone are not enough: with this default set to false, the click table's "bridge
    // off" row expects no tagged URL and no event.
    platform::UserDefaults::standard()->setBoolForKey(true, kDVAAnalyticsEnabledKey);
    return analytics;
}

// Undoes the registrations and the enabling default. The fake itself stays alive in the static of
// installFakeAnalytics, ready for the next test that installs it.
void removeFakeAnalytics() {
    for (const char* name : {"DVXAIdentifiers", "DVXAnalytics"}) platform::ClassRegistry::shared().removeClass(name);
    platform::UserDefaults::standard()->removeObjectForKey(kDVAAnalyticsEnabledKey);
}

// Writes a size the way the sz key does, so 320 by 50 becomes "320x50". The casts cut off
// fractions, so 480.5 would read "480". Sizes must not be negative, because converting -1 to an
// unsigned type is undefined.
std::string sizeText(platform::Size size) {
    return std::to_string(static_cast<unsigned long>(size.width)) + "x" + std::to_string(static_cast<unsigned long>(size.height));
}

class SlotRequestParametersTest : public slottest::SlotTest {
protected:
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked before going on. Afterwards owner_ and answering_ point at one object:
    // owner_->failures and answering_->sizes belong to the same owner.
    void SetUp() override {
        SlotTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        owner_ = answering_;
        auto defaults = platform::UserDefaults::standard();
        // User defaults are shared by the tests of a process. A leftover value would change what a
        // slot sends: a stored prefetch flag adds _forcePrefetch, and a stored fingerprint adds
        // content_info.
        for (const char* key : {kDVAUseHTTPSDefaultsKey, kFingerprintKey, kDVAExperimentIDStringKey, "/dovade/ads/prefetch_enabled"})
            defaults->removeObjectForKey(key);
    }
    void TearDown() override {
        // The hashing object is shared too, and only one test starts it. Stopping it here also
        // covers a test that left early on a failed ASSERT, since TearDown still runs then.
        DVAContentHashing::sharedInstance()->stopContentHashing();
        SlotTest::TearDown();
    }
    // The page's record of the dictionaries it received, once there are `count`.
    Array receivedRequests(std::size_t count) {
        // Declared outside the lambda so that the last text polled is still there after the wait
        // and can be parsed once more for the result.
        std::string text;
        // This has to be EXPECT, because a fatal ASSERT cannot be used in a function that returns
        // a value. On a timeout the caller gets whatever was read last, or an empty array if that
        // was no array, so callers must check the size before indexing.
        EXPECT_TRUE(waitFor([&] {
            auto page = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
            if (!page || page->state() != DVASDKCoreWebViewStateLoaded) return false;
            text = pageState(page, "adRequests");
            const Value record = bridgetest::json(text);
            return record.isArray() && record.asArray()->size() >= count;
        }));
        const Value record = bridgetest::json(text);
        return record.isArray() ? *record.asArray() : Array{};
    }

    std::shared_ptr<AnsweringOwner> answering_ = std::make_shared<AnsweringOwner>();
};

// Meets the condition of every key checked here at once, performs one real load through the page
// and compares the dictionary the page recorded. Much of the setup is process-wide, which is why
// the test ends by putting it back.
TEST_F(SlotRequestParametersTest, TheSDKCorePageReceivesEverySlotKey) {
    // The analytics framework, a located device, a disabled crash reporter, a stored experiment list and prefetching.
    auto analytics = installFakeAnalytics();
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey("e1,e2", kDVAExperimentIDStringKey);
    defaults->setObjectForKey("true", "/dovade/ads/prefetch_enabled");
    DVACrashReporter::sharedInstance()->setReportingEnabled(false);
    // The device model is reset and authorized before the service is switched on and asked to
    // update; only then is a fix delivered. The fix reaches the service asynchronously, so the
    // load must wait until location() is non-null or the zule key could be missing.
    platform::LocationManager::resetDeviceModel();
    platform::LocationManager::setAuthorizationStatus(platform::AuthorizationStatus::AuthorizedWhenInUse);
    auto location = DVALocationService::sharedInstance();
    ASSERT_TRUE(location);
    location->setFeatureEnabled(true);
    location->setPublisherAuthorized(true);
    location->updateLocation();
    platform::LocationManager::deliverLocations({platform::Location{{52.5, 13.4}, 65, platform::Date{1767225600.0}}});
    ASSERT_TRUE(waitFor([&] { return location->location() != nullptr; }));

    // A recent content of the screen.
    auto hashing = DVAContentHashing::sharedInstance();
    hashing->startContentHashing();
    auto content = DVAContent::createWithSequenceNumber(1);
    content->updateContentWithText("Magnifier, torch and mirror in one app");
    hashing->contentQueue()->enqueueContent(content);

    // The slot: sizes, geometry, purchases, hierarchy, a correlator, manual impressions, on screen.
    answering_->sizes = Array{DVAValueFromAdSize(kDVAAdSizeBanner), DVAValueFromAdSize(kDVAAdSizeMediumRectangle),
                              DVAValueFromAdSize(kDVAAdSizeFluid)};
    answering_->frameAnswer = platform::Rect{10, 20, 320, 50};
    answering_->boundsAnswer = platform::Rect{0, 0, 320, 50};
    answering_->purchases = platform::ObjectPtr(std::make_shared<Purchases>());
    answering_->hierarchy = Value(Dictionary{{"depth", 3}, {"path", "root/banner"}});
    const auto& slot = this->slot();
    // The ad-key delegate is set separately from the slot's ordinary delegate. The same object
    // serves as both here, and sizes, geometry, purchases and hierarchy are answered through this
    // role.
    slot->setAdKeyDelegate(answering_);
    slot->setCorrelator(DVACorrelator::create());
    slot->setManualImpressionsEnabled(true);
    // The slot's view has to sit in a visible window for ad_pos to report it as visible. A slot
    // outside any window sends no ad_pos at all, as the "plain banner" row of the condition table
    // shows.
    auto window = platform::Window::create();
    auto root = platform::ViewController::create();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->view()->addSubview(slot->adView());

    // The page's constants, which may be taken before or after the request's
    // keys are gathered, say the same: the experiment list and location on.
    server_->setScenario(bridgetest::json(R"({"constants": {"experiment_id_string": "e1,e2", "auto_collect_location": true}})"));
    auto request = DVARequest::request();
    request->setKeywords(Array{"torch"});
    slot->loadRequest(request);
    Array received = receivedRequests(1);
    // Checks that the one load sent exactly one dictionary, and keeps the indexing on the next
    // line from running on an empty array after a timeout.
    ASSERT_EQ(received.size(), 1u);
    const Dictionary& sent = *received[0].asDictionary();

    EXPECT_EQ(sent.get("kw"), Value(Array{"torch"})) << "the request's own keys come first";
    EXPECT_EQ(sent.get("correlation_id").integerValue(), slot->correlator()->correlationID());
    EXPECT_EQ(sent.get("quality_signals")["app"]["seq_num"].integerValue(), 1);
    EXPECT_EQ(sent.get("slotname"), Value("unit/banner"));
    // The two size keys treat a fluid size differently: sz carries its numeric dimensions,
    // computed here from the same constant, while sz_array carries the word "fluid".
    const std::string fluid = sizeText(DVACGSizeFromAdSize(kDVAAdSizeFluid));
    EXPECT_EQ(sent.get("sz"), Value("320x50|300x250|" + fluid));
    EXPECT_EQ(sent.get("sz_array"), Value(Array{"320x50", "300x250", "fluid"}));
    EXPECT_FALSE(sent.contains("format"));
    EXPECT_EQ(sent.get("ad_frame"), Value(Dictionary{{"x", 10}, {"y", 20}, {"w", 320}, {"h", 50}}));
    EXPECT_EQ(sent.get("ad_bounds"), Value(Dictionary{{"x", 0}, {"y", 0}, {"w", 320}, {"h", 50}}));
    EXPECT_FALSE(sent.contains("smart_w"));
    // The fallback "?" turns a slot without an id into an ordinary mismatch instead of a read from
    // an empty optional.
    EXPECT_EQ(sent.get("request_id"), Value(slot->requestID().value_or("?")));
    EXPECT_TRUE(sent.get("ad_pos")["visible"].boolValue());
    EXPECT_EQ(sent.get("ad_pos")["width"].doubleValue(), 320);
    EXPECT_EQ(sent.get("d_imp_hdr"), Value("1"));
    EXPECT_EQ(sent.get("iap_set"), Value("1"));
    EXPECT_EQ(sent.get("force_https"), Value("1"));
    EXPECT_EQ(sent.get("content_info"), Value(Dictionary{{"fingerprint", content->fingerprint()}, {"v", 1}}));
    EXPECT_EQ(sent.get("view_hierarchy"), *answering_->hierarchy);
    EXPECT_EQ(sent.get("eid"), Value("e1,e2"));
    EXPECT_EQ(sent.get("_forcePrefetch"), Value("1"));
    EXPECT_EQ(sent.get("cre"), Value("0"));
    // The latitude is sent as an integer scaled by ten million: 52.5 × 10,000,000 = 525,000,000.
    EXPECT_EQ(sent.get("zule")["lat"].integerValue(), 525000000);
    EXPECT_EQ(sent.get("zmp_app_id"), Value("app-1"));
    EXPECT_EQ(sent.get("zbs_aiid"), Value("instance-2"));
    EXPECT_EQ(sent.get("zbs_aeid"), Value("event-7"));
    EXPECT_EQ(analytics->events, (std::vector<std::string>{"_aq event-7"}));
    // The fingerprint was served: stored for later requests, and its content's score lowered.
    EXPECT_EQ(defaults->stringForKey(kFingerprintKey), content->fingerprint());
    // The content's text is 38 characters long, and serving its fingerprint takes 100 off the
    // score, so the expected value is 38 + 1 - 100 = -61.
    EXPECT_EQ(content->score(), 38 + 1 - 100);

    // Waiting for Rendering lets the load get past its request and response before the fake
    // framework, crash reporting and the device model are changed back underneath it.
    ASSERT_TRUE(waitForState(DVASlotState::Rendering));
    removeFakeAnalytics();
    DVACrashReporter::sharedInstance()->setReportingEnabled(true);
    platform::LocationManager::resetDeviceModel();
}

// Asks the slot for its parameters directly, with no page or server round trip, so each row
// isolates one condition. A row lists only the keys it cares about; others may be present without
// failing it.
TEST_F(SlotRequestParametersTest, EachKeyFollowsItsCondition) {
    using Expectations = std::vector<std::pair<const char*, std::optional<Value>>>;  // nullopt: absent
    struct Case {
        const char* name;
        std::function<void(DVASlot&, AnsweringOwner&, platform::UserDefaults&)> setUp;
        Expectations expected;
    };
    const std::string fluid = sizeText(DVACGSizeFromAdSize(kDVAAdSizeFluid));
    const Case cases[] = {
        {"valid sizes with a fluid one",
         [](DVASlot&, AnsweringOwner& o, platform::UserDefaults&) {
             o.sizes = Array{DVAValueFromAdSize(kDVAAdSizeBanner), DVAValueFromAdSize(kDVAAdSizeFluid)};
         },
         {{"sz", Value("320x50|" + fluid)}, {"sz_array", Value(Array{"320x50", "fluid"})}, {"format", std::nullopt}}},
        {"no valid sizes, fluid ad type",
         [](DVASlot& s, AnsweringOwner&, platform::UserDefaults&) { s.setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeFluid)); },
         {{"format", Value("320x50_mb")}, {"fluid", Value("height")}, {"sz", std::nullopt}, {"sz_array", std::nullopt}}},
        {"entries that are no valid size are skipped",
         [](DVASlot&, AnsweringOwner& o, platform::UserDefaults&) {
             // Text, the invalid size constant and a plain number are all dropped, which leaves no
             // size to send. The geometry keys do not depend on this list: ad_frame is still sent,
             // even with frameAnswer unset.
             o.sizes = Array{Value("320x50"), DVAValueFromAdSize(kDVAAdSizeInvalid), Value(7)};
         },
         {{"sz", std::nullopt}, {"sz_array", std::nullopt}, {"format", std::nullopt}, {"ad_frame", Value(Dictionary{{"x", 0}, {"y", 0}, {"w", 320}, {"h", 50}})}}},
        {"interstitial",
         [](DVASlot& s, AnsweringOwner& o, platform::UserDefaults&) {
             s.setAdType(DVAAdType::interstitialAdType());
             // A banner size is offered on purpose, to show that an interstitial ignores the
             // owner's sizes and sends its format instead.
             o.sizes = Array{DVAValueFromAdSize(kDVAAdSizeBanner)};
         },
         {{"format", Value("interstitial_mb")}, {"sz", std::nullopt}, {"ad_frame", std::nullopt}, {"ad_bounds", std::nullopt}}},
        {"smart banner", [](DVASlot& s, AnsweringOwner&, platform::UserDefaults&) { s.setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeSmartBannerPortrait)); },
         {{"smart_w", Value("full")}, {"smart_h", Value("auto")}}},
        {"plain banner", [](DVASlot&, AnsweringOwner&, platform::UserDefaults&) {},
         {{"smart_w", std::nullopt}, {"d_imp_hdr", std::nullopt}, {"iap_set", std::nullopt}, {"ad_pos", std::nullopt},
          {"view_hierarchy", std::nullopt}, {"eid", std::nullopt}, {"_forcePrefetch", std::nullopt}, {"cre", std::nullopt},
          {"correlation_id", std::nullopt}, {"content_info", std::nullopt}, {"request_id", std::nullopt},
          {"force_https", Value("1")}}},
        {"https switched off", [](DVASlot&, AnsweringOwner&, platform::UserDefaults& d) { d.setBoolForKey(false, kDVAUseHTTPSDefaultsKey); },
         {{"force_https", std::nullopt}}},
        {"https switched on", [](DVASlot&, AnsweringOwner&, platform::UserDefaults& d) { d.setBoolForKey(true, kDVAUseHTTPSDefaultsKey); },
         {{"force_https", Value("1")}}},
        {"prefetch off", [](DVASlot&, AnsweringOwner&, platform::UserDefaults& d) { d.setObjectForKey("0", "/dovade/ads/prefetch_enabled"); },
         {{"_forcePrefetch", std::nullopt}}},
        {"prefetch as a number", [](DVASlot&, AnsweringOwner&, platform::UserDefaults& d) { d.setObjectForKey(1, "/dovade/ads/prefetch_enabled"); },
         {{"_forcePrefetch", Value("1")}}},
        {"stored fingerprint", [](DVASlot&, AnsweringOwner&, platform::UserDefaults& d) { d.setObjectForKey("c3RvcmVk", kFingerprintKey); },
         {{"content_info", Value(Dictionary{{"fingerprint", "c3RvcmVk"}, {"v", 1}})}}},
        {"no purchase delegate object", [](DVASlot&, AnsweringOwner& o, platform::UserDefaults&) { o.purchases = platform::ObjectPtr(); },
         {{"iap_set", std::nullopt}}},
        {"an object that takes no purchases", [](DVASlot&, AnsweringOwner& o, platform::UserDefaults&) {
             o.purchases = std::make_shared<platform::Object>();
         },
         {{"iap_set", std::nullopt}}},
        {"the default purchase flow on", [](DVASlot&, AnsweringOwner& o, platform::UserDefaults&) {
             // The owner's delegate is made null first, so that only the default purchase flow can
             // be the reason for iap_set.
             o.purchases = platform::ObjectPtr();
             DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(std::make_shared<DefaultPurchases>());
         },
         {{"iap_set", Value("1")}}},
        {"request id", [](DVASlot& s, AnsweringOwner&, platform::UserDefaults&) { s.setRequestID("41"); }, {{"request_id", Value("41")}}},
        {"a request key the slot overrides", [](DVASlot& s, AnsweringOwner&, platform::UserDefaults&) {
             // The extras put "format" into the request's own parameters. The slot's keys are
             // written over the request's, so "interstitial_mb" has to win over "theirs".
             auto request = DVARequest::request();
             auto extras = DVAExtras::create();
             extras->setAdditionalParameters(Dictionary{{"format", "theirs"}});
             request->registerAdNetworkExtras(extras);
             s.setLoadingRequest(request);
             s.setAdType(DVAAdType::interstitialAdType());
         },
         {{"format", Value("interstitial_mb")}}},
    };
    const auto& slot = this->slot();
    slot->setAdKeyDelegate(answering_);
    auto defaults = platform::UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *answering_ = AnsweringOwner();
        // All rows share one slot, so everything a row may change is put back first, including the
        // process-wide purchase flow and the defaults. The owner is overwritten in place, which
        // keeps the slot's delegate pointing at the same object. The row's setUp must come last,
        // or this baseline would erase it.
        slot->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        slot->setLoadingRequest(DVARequest::request());
        slot->setRequestID(std::nullopt);
        DVADefaultInAppPurchase::disableDefaultPurchaseFlow();
        for (const char* key : {kDVAUseHTTPSDefaultsKey, kFingerprintKey, "/dovade/ads/prefetch_enabled"}) defaults->removeObjectForKey(key);
        c.setUp(*slot, *answering_, *defaults);
        const Dictionary parameters = slot->requestParameters();
        for (const auto& [key, value] : c.expected) {
            // A null pointer from find means the key is absent, which is not the same as a key
            // present with a null value. A row expecting nullopt accepts only absence.
            const Value* found = parameters.find(key);
            if (!value) EXPECT_EQ(found, nullptr) << key << " = " << (found ? found->description() : "");
            else if (!found) ADD_FAILURE() << key << " is missing";
            else EXPECT_EQ(*found, *value) << key;
        }
    }
}

TEST_F(SlotRequestParametersTest, EveryKeyOfThePagesAnswerIsActedOn) {
    server_->setScenario(bridgetest::json(R"({"get_ad": {"options": {
        "request_scenario": "offline_buffer", "enable_auto_click_protection": "1",
        "interstitial_size_width": "300", "interstitial_size_height": "250", "cropped_content_threshold": "0.25"}}})"));
    auto statistics = DVAApplication::sharedInstance()->statistics();
    // The statistics belong to the shared application object and may already have been counted up
    // by earlier tests, so the values are taken before the load and compared as differences.
    const std::int64_t buffered = statistics->objectForKeyedSubscript("bas_off").integerValue();
    const std::int64_t offline = statistics->objectForKeyedSubscript("oar").integerValue();
    const auto& slot = this->slot();
    slot->setAdType(DVAAdType::interstitialAdType());
    slot->loadRequest(nullptr);
    // The load may move past Fetching between two polls, so the wait accepts that state or a later
    // one. This relies on the enumerators being declared in the order a load goes through them.
    ASSERT_TRUE(waitFor([&] { return slot->state() >= DVASlotState::Fetching; }));
    const auto& ad = slot->loadingAd();
    ASSERT_TRUE(ad);
    EXPECT_NE(ad->adURL()->absoluteString().find("slotname=unit%2Fbanner"), std::string::npos);
    EXPECT_TRUE(ad->autoClickProtection()->enabled());
    EXPECT_EQ(ad->size().width, 300);
    EXPECT_EQ(ad->size().height, 250);
    EXPECT_FLOAT_EQ(ad->croppedContentThreshold(), 0.25f);
    EXPECT_EQ(statistics->objectForKeyedSubscript("bas_off").integerValue(), buffered + 1);
    EXPECT_EQ(statistics->objectForKeyedSubscript("oar").integerValue(), offline + 1);
}

// Feeds answers straight to the slot as if the page had sent them. A bad optional value must leave
// the ad at its defaults, a zero size and a threshold of 10000, without stopping the load; a bad
// URL must end it.
TEST_F(SlotRequestParametersTest, AnswersWithMissingOrWronglyTypedKeys) {
    struct Case {
        const char* name;
        Dictionary answer;
        platform::Size size;
        float threshold;
        bool protection;
    };
    const std::string url = server_->baseURL() + "/mads/zma?slotname=unit%2Fbanner";
    // Width and height are taken only as a pair, and only if both parse completely: "300px" with
    // "250" leaves both at zero. The threshold 1e39 is a valid double but exceeds the largest
    // float, about 3.4e38, so the default stays. Real numbers and booleans work as well as text.
    const Case cases[] = {
        {"sizes that do not parse", {{"url", url}, {"interstitial_size_width", "wide"}, {"interstitial_size_height", "250"}}, {}, 10000, false},
        {"one size only", {{"url", url}, {"interstitial_size_width", "300"}}, {}, 10000, false},
        {"a trailing unit", {{"url", url}, {"interstitial_size_width", "300px"}, {"interstitial_size_height", "250"}}, {}, 10000, false},
        {"not finite", {{"url", url}, {"interstitial_size_width", "inf"}, {"interstitial_size_height", "nan"}}, {}, 10000, false},
        {"a threshold of no size", {{"url", url}, {"cropped_content_threshold", "-1"}}, {}, 10000, false},
        {"a threshold past the float range", {{"url", url}, {"cropped_content_threshold", 1e39}}, {}, 10000, false},
        {"containers", {{"url", url}, {"interstitial_size_width", Array{1}}, {"interstitial_size_height", Dictionary{}},
                        {"cropped_content_threshold", Array{}}, {"enable_auto_click_protection", Dictionary{}}}, {}, 10000, false},
        {"numbers as numbers", {{"url", url}, {"interstitial_size_width", 320}, {"interstitial_size_height", 480.5},
                                {"cropped_content_threshold", 3}, {"enable_auto_click_protection", true}}, {320, 480.5}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slot = DVASlot::create({0, 0, 320, 50});
        slot->setAdUnitID("unit/banner");
        slot->loadAdURLWithParameters(c.answer);
        // There is no wait before this, so the ad must already exist when loadAdURLWithParameters
        // returns.
        const auto& ad = slot->loadingAd();
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->size().width, c.size.width);
        EXPECT_EQ(ad->size().height, c.size.height);
        EXPECT_FLOAT_EQ(ad->croppedContentThreshold(), c.threshold);
        EXPECT_EQ(ad->autoClickProtection()->enabled(), c.protection);
        // Ends the load this answer began, so it does not go on while later rows run.
        slot->cancelPendingAndFutureActions();
    }

    // Without a URL, or with one that is not text, the load ends as a failure instead of staying open.
    for (const Dictionary& answer : {Dictionary{{"request_scenario", "online_request"}}, Dictionary{{"url", Array{"x"}}}}) {
        // Clearing the failures matters in the second round, where the first round's entry would
        // otherwise satisfy the wait. Resetting slot_ makes slot() build a new one, and the states
        // are cleared after that so the old slot's are not carried over.
        owner_->failures.clear();
        slot_.reset();
        states_.clear();
        const auto& slot = this->slot();
        slot->loadAdURLWithParameters(answer);
        ASSERT_TRUE(waitForFailures(1));
        EXPECT_EQ(slot->state(), DVASlotState::Failed);
        slot->cancelPendingAndFutureActions();
    }
}

// ---- Clicks and the analytics bridge ----

TEST_F(SlotRequestParametersTest, AClickTheAnalyticsBridgeHasNotSeenIsLoggedAndCarriesTheAdEventID) {
    auto analytics = installFakeAnalytics();
    auto defaults = platform::UserDefaults::standard();
    // Only URLs matching one of these patterns count as click pings. "clk" matches the landing
    // URL, while the row ending in "/other" matches nothing and must come back unchanged.
    defaults->setObjectForKey(Array{"clk"}, kDVAAnalyticsClickPingSchemaKey);
    const std::string click = "https://landing.example/clk?x=1";
    // The click URL already has a query, so the identifier is appended with "&": "clk?x=1" becomes
    // "clk?x=1&zbs_aeid=event-7".
    const std::string tagged = click + "&zbs_aeid=event-7";
    struct Row {
        const char* what;
        bool bridge;
        Value navigation;  // the click-navigation switch; null: unset
        std::string url;
        std::string expected;
    } rows[] = {
        {"switched on", true, Value(true), click, tagged},
        {"switched on as text", true, Value("1"), click, tagged},
        {"switch unset", true, Value(), click, click},
        {"switched off", true, Value(false), click, click},
        {"bridge off", false, Value(true), click, click},
        {"already tagged", true, Value(true), "https://landing.example/clk?zbs_aeid=old", "https://landing.example/clk?zbs_aeid=old"},
        {"no pattern matches", true, Value(true), "https://landing.example/other", "https://landing.example/other"},
        {"script message", true, Value(true), "zmsg://sdk/clk", "zmsg://sdk/clk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        defaults->setBoolForKey(row.bridge, kDVAAnalyticsEnabledKey);
        // A null row removes the key, so the slot meets a switch that was never set rather than a
        // stored null. The table expects an unset switch to act like one that is off.
        if (row.navigation.isNull()) defaults->removeObjectForKey(kDVAClickNavigationEnabledKey);
        else defaults->setObjectForKey(row.navigation, kDVAClickNavigationEnabledKey);
        analytics->events.clear();
        auto result = slot()->gestureClickURLWithURL(platform::URL::create(row.url));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->absoluteString(), row.expected);
        // Tagging and logging go together: a rewritten URL comes with exactly one event, and a URL
        // returned as it was comes with none.
        EXPECT_EQ(analytics->events.size(), row.expected == tagged ? 1u : 0u);
    }
    // The click event is logged as one.
    defaults->setBoolForKey(true, kDVAAnalyticsEnabledKey);
    defaults->setBoolForKey(true, kDVAClickNavigationEnabledKey);
    // The table's last row leaves its own switch settings behind, so both are set again and the
    // log is emptied before the exact comparison. A click is logged as "_ac", whereas an ad
    // request is logged as "_aq".
    analytics->events.clear();
    slot()->gestureClickURLWithURL(platform::URL::create(click));
    EXPECT_EQ(analytics->events, (std::vector<std::string>{"_ac event-7"}));

    // SetUp does not clear these two keys, so they have to be removed here to keep them out of
    // later tests.
    defaults->removeObjectForKey(kDVAClickNavigationEnabledKey);
    defaults->removeObjectForKey(kDVAAnalyticsClickPingSchemaKey);
    removeFakeAnalytics();
}

} // namespace
