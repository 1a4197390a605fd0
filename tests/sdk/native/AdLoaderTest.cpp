// The ad loader before any response: its configuration from ad types and
// options, the options' request parameters, the delegate check, the loads
// that fail before anything is sent, what one request carries, and a load
// asked for while the application is in the background.
#include "NativeTestSupport.h"
#include "tests/sdk/foundation/ApplicationTestSupport.h"

#include "platform/ui/Application.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/values/DVACorrelatorAdLoaderOptions.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"
#include "sdk/values/DVANativeAdViewAdOptions.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/values/DVAVideoOptions.h"

#include <set>

namespace {

using nativetest::NativeTest;

// Builds a new option object on each call, so two table rows or two arguments that use it never
// share state.
std::shared_ptr<DVANativeAdImageAdLoaderOptions> imageOptions(DVANativeAdImageOrientation orientation, bool multiple,
                                                              bool disable = false) {
    auto options = DVANativeAdImageAdLoaderOptions::create();
    options->setPreferredImageOrientation(orientation);
    options->setShouldRequestMultipleImages(multiple);
    options->setDisableImageLoading(disable);
    return options;
}

// Runs each kind of option through the same three steps: its request parameters, the comparison
// with the row's JSON, and a copy. The correlator is the one field that these parameters do not
// show, so it gets its own check after the loop.
TEST(AdLoaderOptionsTest, EachOptionAddsItsOwnRequestParameters) {
    auto muted = DVAVideoOptions::create();
    muted->setStartMuted(true);
    struct Case {
        const char* name;
        DVAAdLoaderOptionsPtr option;
        const char* expected;  // JSON, or nullptr for none
    };
    const Case cases[] = {
        {"image, any orientation, one image", imageOptions(DVANativeAdImageOrientation::Any, false), "{}"},
        {"image, portrait", imageOptions(DVANativeAdImageOrientation::Portrait, false),
         R"({"native_image_orientation":"portrait"})"},
        {"image, landscape, multiple", imageOptions(DVANativeAdImageOrientation::Landscape, true),
         R"({"native_image_orientation":"landscape","multiple_images":"1"})"},
        {"video, default", DVAVideoOptions::create(), R"({"video":{"startMuted":"0"}})"},
        {"video, muted", muted, R"({"video":{"startMuted":"1"}})"},
        {"view options", DVANativeAdViewAdOptions::create(), nullptr},
        {"correlator", DVACorrelatorAdLoaderOptions::create(), nullptr},
        {"base", DVAAdLoaderOptions::create(), nullptr},
    };
    for (const Case& c : cases) {
        auto parameters = c.option->requestParameters();
        // value_or keeps a missing dictionary from being dereferenced. It is compared as {}
        // instead, so a row that expects keys, such as "portrait", fails with its name in the
        // message.
        if (!c.expected) EXPECT_FALSE(parameters.has_value()) << c.name;
        else EXPECT_EQ(platform::Value(parameters.value_or(platform::Dictionary())), bridgetest::json(c.expected)) << c.name;
        // A copy is a fresh object of the same class with the same fields.
        auto copy = c.option->copy();
        // This compares the two pointers and not the contents: copy() must not hand back the
        // object it was called on.
        EXPECT_NE(copy, c.option) << c.name;
        EXPECT_EQ(copy->className(), c.option->className()) << c.name;
        EXPECT_EQ(copy->requestParameters().has_value(), parameters.has_value()) << c.name;
    }
    // The "correlator" row expects no parameters, so a lost correlator would not show in the
    // table. The static cast is needed because copy() gives the base type, and the loop has
    // checked that a copy keeps its class.
    auto correlated = DVACorrelatorAdLoaderOptions::create();
    correlated->setCorrelator(DVACorrelator::create());
    EXPECT_EQ(std::static_pointer_cast<DVACorrelatorAdLoaderOptions>(correlated->copy())->correlator(),
              correlated->correlator())
        << "a copy shares the correlator";
}

// Passes four objects of which two survive: the first image option and the video option. The
// second image option is dropped as a duplicate of its class, the request because it is no option
// at all.
TEST(AdLoaderOptionsTest, TheFirstOptionOfAClassWinsAndOtherObjectsAreLoggedAndDropped) {
    ::testing::internal::CaptureStderr();
    // The two image options differ in both fields, so each value read from the kept one tells
    // which of them won.
    auto first = imageOptions(DVANativeAdImageOrientation::Portrait, true);
    auto second = imageOptions(DVANativeAdImageOrientation::Landscape, false);
    auto configuration =
        DVAAdConfiguration::createWithOptions({first, DVAVideoOptions::create(), second, DVARequest::request()});
    // The log has to be written out before the capture ends. A message that came later would be
    // missing from the captured text and the searches below would fail.
    DVALogger::sharedInstance()->waitForLogging();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Options already provided for DVANativeAdImageAdLoaderOptions. Ignoring option object ("),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Invalid ad loader option will be ignored (<DVARequest"), std::string::npos) << logged;
    ASSERT_TRUE(configuration->options().has_value());
    EXPECT_EQ(configuration->options()->size(), 2u);
    // Options are stored under the name of their class, which is what makes a second one of the
    // same class a duplicate.
    auto kept = std::dynamic_pointer_cast<DVANativeAdImageAdLoaderOptions>(
        configuration->options()->at("DVANativeAdImageAdLoaderOptions"));
    ASSERT_TRUE(kept);
    EXPECT_NE(kept, first) << "a copy is kept";
    EXPECT_EQ(kept->preferredImageOrientation(), DVANativeAdImageOrientation::Portrait);
    // The parameters of the kept options are merged into one dictionary. Both image values come
    // from the first option: had the second one won, this would read "landscape" and
    // "multiple_images" would be gone.
    EXPECT_EQ(platform::Value(configuration->requestParameters()),
              bridgetest::json(R"({"native_image_orientation":"portrait","multiple_images":"1",
                                   "video":{"startMuted":"0"}})"));

    // Without a valid option options() has no value at all, while requestParameters() still gives
    // a dictionary, an empty one.
    auto none = DVAAdConfiguration::createWithOptions({DVARequest::request()});
    EXPECT_FALSE(none->options().has_value()) << "no valid option leaves no options";
    EXPECT_TRUE(none->requestParameters().empty());
}

// A configuration is made from the whole list or not at all: one unknown type refuses the known
// ones beside it, and so does an empty list.
TEST(AdLoaderConfigurationTest, OnlyKnownTypesMakeAConfigurationAndEachClassCountsOnce) {
    struct Case {
        std::vector<std::string> types;
        std::vector<std::string> classes;  // empty: no configuration
    };
    // In the third row "2", "1", "2" gives two classes, in the order in which each type first
    // appears. In the fourth, "1" alone would do, but "9" leaves no configuration.
    const Case cases[] = {
        {{}, {}},
        {{"1"}, {"DVANativeContentAd"}},
        {{"2", "1", "2"}, {"DVANativeAppInstallAd", "DVANativeContentAd"}},
        {{"1", "9"}, {}},
        {{"banner"}, {}},
    };
    for (const Case& c : cases) {
        auto configuration = DVAAdLoaderConfiguration::createWithAdTypesOptions(c.types, {});
        // Joins the types to name the failing row, for example "2 1 2 ". The row with an empty
        // list has an empty label.
        std::string label;
        for (const auto& type : c.types) label += type + " ";
        // For these rows the pointer is expected to be null, so the loop must go on before
        // anything reads the configuration.
        if (c.classes.empty()) {
            EXPECT_FALSE(configuration) << label;
            continue;
        }
        ASSERT_TRUE(configuration) << label;
        std::vector<std::string> names;
        for (auto adClass : configuration->adTypeClasses()) names.push_back(adClass->name());
        EXPECT_EQ(names, c.classes) << label;
        // The set removes repeated types from the input: "2", "1", "2" has three entries but two
        // distinct ones, and adTypes() must have two as well.
        EXPECT_EQ(configuration->adTypes().size(), std::set<std::string>(c.types.begin(), c.types.end()).size());
    }
}

TEST(AdLoaderConfigurationTest, PerClassRequestParametersAreReadBackAfterAWrite) {
    auto configuration = DVAAdLoaderConfiguration::createWithAdTypesOptions({"1"}, {});
    ASSERT_TRUE(configuration);
    EXPECT_TRUE(configuration->adClassRequestParameters().empty());
    // The outer key is the class name and the inner dictionary holds that class's own parameters.
    // loadRequest leaves its per-class parameters in this same place.
    configuration->setAdClassRequestParameters({{"DVANativeContentAd", platform::Dictionary{{"format", 1}}}});
    EXPECT_EQ(configuration->adClassRequestParameters().get("DVANativeContentAd").asDictionary()->get("format"),
              platform::Value(1));
}

// Both lists make no configuration, the second because of the unknown "x". The loader is created
// all the same, and the mistake comes out only as a failure of each load.
TEST_F(NativeTest, ALoaderWithoutUsableTypesFailsEveryLoadLaterAndSendsNothing) {
    for (const std::vector<std::string>& types : {std::vector<std::string>{}, std::vector<std::string>{"1", "x"}}) {
        auto loader = makeLoader(types);
        ASSERT_TRUE(loader);
        EXPECT_EQ(loader->delegate(), delegate_) << "without types every delegate is taken";
        // Both rounds report to the same delegate, so the count to exceed is 0 in the first round
        // and 1 in the second.
        const std::size_t before = delegate_->failures.size();
        auto request = DVARequest::request();
        request->setKeywords(platform::Array{"lamps"});
        loader->loadRequest(request);
        // The failure must come after loadRequest has returned, so a caller may finish its own
        // set-up after the call without being interrupted by its delegate.
        EXPECT_EQ(delegate_->failures.size(), before) << "never inside loadRequest";
        ASSERT_TRUE(waitFor([&] { return delegate_->failures.size() > before; }));
        const platform::Error& error = delegate_->failures.back();
        EXPECT_EQ(error.domain, DVARequestErrorDomain);
        EXPECT_EQ(error.code, kDVAErrorInvalidRequest);
        EXPECT_EQ(error.localizedDescription(), "Must specify at least one ad type.");
    }
    // That nothing was sent cannot be waited for. The main loop runs a little longer first, so
    // that a request on its way would have been counted.
    platform::testing::spinMain(0.05);
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
    EXPECT_TRUE(delegate_->contentAds.empty() && delegate_->appInstallAds.empty());
}

// setDelegate asks for the protocol of each configured type. One that is lacking refuses the new
// delegate as a whole and leaves the old one in place.
TEST_F(NativeTest, ADelegateLackingAConfiguredProtocolIsRefusedAndThePreviousOneStays) {
    auto loader = makeLoader({"1", "2"});
    ASSERT_EQ(loader->delegate(), delegate_);
    auto contentOnly = std::make_shared<nativetest::ContentOnlyDelegate>();
    captureLog();
    loader->setDelegate(contentOnly);
    const std::string logged = loggedText();
    EXPECT_NE(logged.find("Delegate does not conform to the required protocol, DVANativeAppInstallAdLoaderDelegate. "
                          "Add DVANativeAppInstallAdLoaderDelegate to nativetest::ContentOnlyDelegate's protocol list."),
              std::string::npos)
        << logged;
    EXPECT_EQ(loader->delegate(), delegate_);
    // Null must not be treated as a refusal. The conformance check itself answers false for a null
    // delegate, as the last line of this test shows, while the setter has to clear the delegate.
    loader->setDelegate(nullptr);
    EXPECT_FALSE(loader->delegate()) << "nil clears the delegate";

    // The delegate refused above is taken here, because only type "1" is configured and the app
    // install protocol is not asked for.
    auto contentLoader = makeLoader({"1"});
    contentLoader->setDelegate(contentOnly);
    EXPECT_EQ(contentLoader->delegate(), contentOnly) << "a delegate of every configured type is kept";

    // The check on its own reports a private domain with code 3. When the same message reaches a
    // delegate after a load, it carries the request error domain instead.
    platform::Error error;
    EXPECT_FALSE(DVACheckDelegateConformsToAdClassProtocol(contentOnly, DVANativeAppInstallAd::adClass(), &error));
    EXPECT_EQ(error.domain, "com.dovade.ads.private");
    EXPECT_EQ(error.code, 3);
    // The error pointer is optional: null is passed here for a check that succeeds and below for
    // one that fails.
    EXPECT_TRUE(DVACheckDelegateConformsToAdClassProtocol(delegate_, DVANativeAppInstallAd::adClass(), nullptr));
    EXPECT_FALSE(DVACheckDelegateConformsToAdClassProtocol(nullptr, DVANativeContentAd::adClass(), nullptr));
}

// A failure without an error of its own reaches the delegate as an internal error.
TEST_F(NativeTest, AMissingErrorIsReportedAsAnInternalError) {
    auto loader = makeLoader({"1"});
    // The failure is there as soon as this call returns. The delay that loadRequest promises is
    // therefore not made in this method, and a new caller that needs it has to provide it.
    loader->handleFailedRequestWithRequestError(std::nullopt);
    ASSERT_EQ(delegate_->failures.size(), 1u);
    EXPECT_EQ(delegate_->failures[0].domain, DVARequestErrorDomain);
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorInternalError);
    EXPECT_EQ(delegate_->failures[0].localizedDescription(), "Request Error: Internal error.");
}

// The ad that comes back is of a type whose protocol the delegate does not
// adopt: the load fails with the conformance error, and the delegate is not
// handed the ad.
TEST_F(NativeTest, AnAdWhoseProtocolTheDelegateDoesNotAdoptFailsWithTheConformanceError) {
    // Template 2 is the app install type, the one whose protocol this test's delegate lacks.
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 2}})"));
    auto contentOnly = std::make_shared<nativetest::ContentOnlyDelegate>();
    // The loader starts with type "1" alone. With both types configured from the start,
    // setDelegate would refuse this delegate and the load could not report to it.
    auto loader = makeLoader({"1"});
    loader->setDelegate(contentOnly);
    ASSERT_EQ(loader->delegate(), contentOnly);
    // The types change under the delegate (only the SDK itself can do this).
    loader->setAdLoaderConfiguration(DVAAdLoaderConfiguration::createWithAdTypesOptions({"1", "2"}, {}));
    loader->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !contentOnly->failures.empty(); }));
    // One request was sent, so the conformance failure belongs to the ad that came back and did
    // not stop the load beforehand.
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u) << "the ad was asked for";
    const platform::Error& error = contentOnly->failures[0];
    // The text is the one the conformance check gives, but domain and code are those of an invalid
    // request and not the check's private code 3.
    EXPECT_EQ(error.domain, DVARequestErrorDomain);
    EXPECT_EQ(error.code, kDVAErrorInvalidRequest);
    EXPECT_EQ(error.localizedDescription(),
              "Delegate does not conform to the required protocol, DVANativeAppInstallAdLoaderDelegate. Add "
              "DVANativeAppInstallAdLoaderDelegate to nativetest::ContentOnlyDelegate's protocol list.");
}

// Reads the parameters from the request that the slot is loading, so no answer from the server is
// needed for any row.
TEST_F(NativeTest, TheRequestCarriesTheTypesTheResponseTypeAndTheMergedOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> types;
        std::vector<platform::ObjectPtr> options;
        const char* templates;
        const char* options_json;  // "null": no "options"
    };
    auto muted = DVAVideoOptions::create();
    muted->setStartMuted(true);
    const Case cases[] = {
        {"content", {"1"}, {}, "1", "{}"},
        {"app install", {"2"}, {}, "2", "{}"},
        {"both, app install first", {"2", "1"}, {imageOptions(DVANativeAdImageOrientation::Landscape, true)}, "2,1",
         R"({"native_image_orientation":"landscape","multiple_images":"1"})"},
        {"content with video and view options", {"1"}, {muted, DVANativeAdViewAdOptions::create()}, "1",
         R"({"video":{"startMuted":"1"}})"},
    };
    for (const Case& c : cases) {
        auto loader = makeLoader(c.types, c.options);
        loader->loadRequest(nullptr);
        // There is no wait between loadRequest and this line: with valid types the slot has its
        // request by the time the call returns.
        ASSERT_TRUE(loader->slot()->loadingRequest()) << c.name;
        platform::Dictionary parameters = loader->slot()->loadingRequest()->threadSafeParameters();
        // The types are joined with commas in the order the loader was given, so "2", "1" becomes
        // "2,1" and is not sorted.
        EXPECT_EQ(parameters.get("native_templates").stringValue(), c.templates) << c.name;
        EXPECT_EQ(parameters.get("native_version"), platform::Value(3)) << c.name;
        EXPECT_EQ(parameters.get("ina"), platform::Value(true)) << c.name;
        // A loader without options still sends "options" as an empty dictionary. View options add
        // nothing, so the last row has the video entry alone.
        EXPECT_EQ(parameters.get("options"), bridgetest::json(c.options_json)) << c.name;
        // Loading also stores one entry of parameters for each ad class in the configuration, two
        // of them in the row with both types.
        const platform::Dictionary stored = loader->adLoaderConfiguration()->adClassRequestParameters();
        EXPECT_EQ(stored.size(), loader->adLoaderConfiguration()->adTypeClasses().size()) << c.name;
        // Ends this row's load before the next loader starts, so that its outcome does not arrive
        // during a later row.
        loader->slot()->cancelPendingAndFutureActions();
    }
}

TEST_F(NativeTest, TheSlotCarriesTheCorrelatorOfTheOptionAndABannerSizedGeometry) {
    auto option = DVACorrelatorAdLoaderOptions::create();
    option->setCorrelator(DVACorrelator::create());
    auto correlated = makeLoader({"1"}, {option});
    // This is the very object set on the option. The configuration keeps a copy of each option, so
    // the line also depends on copies sharing their correlator.
    EXPECT_EQ(correlated->slot()->correlator(), option->correlator());
    auto plain = makeLoader({"1"});
    EXPECT_FALSE(plain->slot()->correlator());
    EXPECT_EQ(plain->bounds(), platform::Rect(0, 0, 320, 50)) << "the slot's banner type gives the size";
    EXPECT_EQ(plain->frame(), plain->bounds());
    // validAdSizes() gives a list that is there but empty, and not null.
    EXPECT_TRUE(plain->validAdSizes()->empty());
}


// Slots load nothing while the application is in the background, and drop
// such a load quietly: a loader's load asked for there goes out once the
// application is active again, and its delegate hears of the ad then.
TEST_F(NativeTest, ALoadAskedForInTheBackgroundGoesOutOnceTheApplicationIsBack) {
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 2}})"));
    auto application = platform::Application::sharedApplication();
    // The application has to be in the background before the load is asked for. The assertion
    // after it makes sure of that, since the test would otherwise pass through the ordinary path.
    applicationtest::ApplicationInBackground inBackground;
    ASSERT_FALSE(DVAApplication::sharedInstance()->active());

    auto loader = makeLoader({"1", "2"});
    loader->loadRequest(nullptr);
    // Leaves time for a request that should not go out to reach the server. Neither an ad nor a
    // failure may be reported meanwhile: the load is waiting and has not failed.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(delegate_->calls(), 0u);
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u) << "no request in the background";

    // loadRequest is not called again, so the ad that follows can only come from the load asked
    // for in the background.
    application->enterForeground();
    // The wait ends on any call to the delegate. If that was a failure, the next assertion prints
    // its description.
    ASSERT_TRUE(waitFor([&] { return delegate_->calls() == 1; })) << "the delegate never heard of the load";
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u)
        << (delegate_->failures.empty() ? "" : delegate_->failures[0].description());
    // Exactly one request: coming back must not send the waiting load twice.
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u);
}

} // namespace
