// The preprocessor against the reference servers' support page: the
// "jsLoaded" / "nativeAdPreProcess" exchange through a page loaded by
// "_requestUrl", and each way it can end without a configuration: text that
// is no JSON, answers that are no configuration, a page that never answers
// (on the manual clock) and a page that does not load.
#include "NativeTestSupport.h"
#include "tests/sdk/foundation/ApplicationTestSupport.h"

#include "platform/ui/Application.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/native/DVAAdPreprocessor.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/values/DVARequestError.h"

using namespace std::chrono_literals;

namespace {

using nativetest::NativeTest;

// Keeps what the completion handler was given, so that a test can examine it after the handler has
// run.
struct Outcome {
    // A flag of its own is needed because a run can bring neither a configuration nor an error, as
    // happens when there is no text. The other fields could not tell that from a handler still to
    // come.
    bool called = false;
    std::optional<platform::Dictionary> configuration;
    DVASlotPtr slot;
    std::optional<platform::Error> error;
};

class AdPreprocessorTest : public NativeTest {
protected:
    // Starts the preprocessing and returns an outcome that is filled in later. Each test that goes
    // through here also checks two rules of the handler: it runs at most once, and not before the
    // call returns.
    std::shared_ptr<Outcome> start(const std::shared_ptr<DVAAdPreprocessor>& preprocessor,
                                   const std::optional<std::string>& json) {
        auto outcome = std::make_shared<Outcome>();
        // The handler holds the outcome by shared pointer, so a run after the test has let go of
        // it still writes to a living object.
        preprocessor->preprocessNativeAdJSONCompletionHandler(
            json, [outcome](const std::optional<platform::Dictionary>& configuration, const DVASlotPtr& slot,
                            const std::optional<platform::Error>& error) {
            EXPECT_FALSE(outcome->called) << "the handler runs once";
            outcome->called = true;
            outcome->configuration = configuration;
            outcome->slot = slot;
            outcome->error = error;
        });
        EXPECT_FALSE(outcome->called) << "never inside the call";
        return outcome;
    }
    // Reads one of the lists the support page keeps in its state, as JSON. Before the page's
    // script is there the answer is an empty list, so a test can poll this while the page loads.
    static platform::Value pageState(const std::shared_ptr<DVAAdPreprocessor>& preprocessor, const std::string& list) {
        auto view =
            std::static_pointer_cast<DVAUIKitWebView>(preprocessor->slot()->adView()->webView())->platformWebView();
        const std::string text = view->stringByEvaluatingJavaScriptFromString(
            "window.KestraneNativeAds ? JSON.stringify(window.KestraneNativeAds.state." + list + ") : '[]'");
        // Empty text, which is no JSON, is turned into an empty array, so callers can take
        // asArray() of the result.
        return text.empty() ? platform::Value(platform::Array()) : bridgetest::json(text);
    }
};

TEST_F(AdPreprocessorTest, TheSupportPageProcessesTheResponseAndTheSlotGoesWithTheConfiguration) {
    auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(std::string("unit/native"));
    ASSERT_TRUE(preprocessor);
    EXPECT_EQ(preprocessor->slot()->adUnitID(), "unit/native");
    // The response has one ad object with a relative image address and one plain text among its
    // ads, to show both things the page changes.
    const std::string response =
        R"({"ads": [{"type": "native", "template_id": 1, "headline": "h", "body": "b",
                     "images": [{"url": "/mads/static/native/image.png?w=8&h=8"}]}, "not an ad"]})";
    auto outcome = start(preprocessor, response);
    ASSERT_TRUE(waitFor([&] { return outcome->called; }));
    ASSERT_FALSE(outcome->error) << outcome->error->description();
    ASSERT_TRUE(outcome->configuration);
    // The slot handed over is the preprocessor's own and not a new one. It must have let go of its
    // delegate by now, or its later events would still go to the preprocessor.
    EXPECT_EQ(outcome->slot, preprocessor->slot());
    EXPECT_FALSE(outcome->slot->adLoadDelegate()) << "the slot no longer reports to the preprocessor";
    const platform::Value& ads = outcome->configuration->get("ads");
    ASSERT_TRUE(ads.isArray());
    ASSERT_EQ(ads.asArray()->size(), 1u) << "the page keeps only ad objects";
    // The path in the response begins with "/mads"; the answer has the server's base address in
    // front of it and leaves the query as it was.
    EXPECT_EQ(ads[0]["images"][0]["url"].stringValue(),
              server_->baseURL() + "/mads/static/native/image.png?w=8&h=8")
        << "the page made the address absolute";
    // The same version goes to the page in the environment, which is checked below.
    EXPECT_EQ(outcome->configuration->get("sdk_version"), platform::Value("7.17.0"));
    // The page heard the response as sent and the environment.
    platform::Value calls = pageState(preprocessor, "preprocessed");
    ASSERT_EQ(calls.asArray()->size(), 1u);
    // The entry "not an ad" is still in what the page received, so it is the page that drops it
    // and not the preprocessor.
    EXPECT_EQ(calls[0]["response"], bridgetest::json(response));
    EXPECT_EQ(calls[0]["environment"], bridgetest::json(R"({"sdk_version":"7.17.0"})"));
    EXPECT_EQ(DVAAdPreprocessor::environmentJSONString(), R"({"sdk_version":"7.17.0"})");
    const auto hits = server_->hits(adserver::kNativeSupportPagePath);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].scheme, "https");
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u) << "the page is loaded in place of an ad request";
}

// Text that cannot be used is sorted out before the page is involved. The handler still runs
// later, as it does in the other cases.
TEST_F(AdPreprocessorTest, TextThatIsNoJSONObjectFailsLaterWithoutLoadingThePage) {
    struct Case {
        const char* name;
        std::optional<std::string> json;
        // Missing text ends without an error, while text that is there but unusable ends with one.
        bool hasError;
    };
    // "42" can be read as a JSON value but is no object. The last text starts with an object and
    // goes on with statements: pasted into a call in a script it would run as code, so it has to
    // be refused as JSON first.
    const Case cases[] = {
        {"no text", std::nullopt, false},
        {"not JSON", std::string("<html>an ad</html>"), true},
        {"a fragment", std::string("42"), true},
        {"a script", std::string(R"({"ads": []}); alert(1); ({)"), true},
    };
    for (const Case& c : cases) {
        auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(std::string("unit/native"));
        auto outcome = start(preprocessor, c.json);
        ASSERT_TRUE(waitFor([&] { return outcome->called; })) << c.name;
        EXPECT_FALSE(outcome->configuration) << c.name;
        EXPECT_FALSE(outcome->slot) << c.name;
        EXPECT_EQ(outcome->error.has_value(), c.hasError) << c.name;
    }
    // Gives a page load that should not happen time to reach the server before the hits are
    // counted.
    platform::testing::spinMain(0.05);
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), 0u);
}

// The page answers in each round, but with something that is no configuration. That has to end as
// an invalid response, with a different domain and code from the time-out.
TEST_F(AdPreprocessorTest, AnswersThatAreNoConfigurationAreInvalidResponses) {
    for (const char* mode : {"not_json", "array", "missing"}) {
        // The scenario has to be set before the preprocessor starts, because it decides how the
        // page that is loaded will answer.
        server_->setScenario(platform::Dictionary{{"native_page", platform::Dictionary{{"preprocess", mode}}}});
        auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(std::string("unit/native"));
        auto outcome = start(preprocessor, std::string(R"({"ads": []})"));
        ASSERT_TRUE(waitFor([&] { return outcome->called; })) << mode;
        EXPECT_FALSE(outcome->configuration) << mode;
        // The slot is handed over together with a configuration; a failure brings none.
        EXPECT_FALSE(outcome->slot) << mode;
        ASSERT_TRUE(outcome->error) << mode;
        EXPECT_EQ(outcome->error->domain, DVARequestErrorDomain) << mode;
        EXPECT_EQ(outcome->error->code, kDVAErrorReceivedInvalidResponse) << mode;
    }
}

TEST_F(AdPreprocessorTest, APageThatNeverAnswersTimesOutFiveSecondsAfterItLoaded) {
    // The first page announces itself and never answers the call, the second never announces
    // itself. One time-out covers both.
    for (const char* page : {R"({"preprocess": "never"})", R"({"js_loaded": false})"}) {
        SCOPED_TRACE(page);
        server_->setScenario(platform::Dictionary{{"native_page", bridgetest::json(page)}});
        auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(std::string("unit/native"));
        auto outcome = start(preprocessor, std::string(R"({"ads": []})"));
        // The page has loaded (and, when it says "jsLoaded", has been called).
        ASSERT_TRUE(waitFor([&] { return preprocessor->slot()->state() == DVASlotState::ValidAd; }));
        // Only the first page is ever called. The other one's list stays empty, so waiting for an
        // entry there would fail the test.
        if (std::string(page).find("never") != std::string::npos) {
            ASSERT_TRUE(waitFor([&] { return pageState(preprocessor, "preprocessed").asArray()->size() == 1; }));
        }
        // The five seconds count from the page load, which is why the slot's state was waited for
        // first. 4.9 seconds fall short of the limit, and the further 0.2 make 5.1 and pass it.
        clock_.advance(4.9s);
        // Lets a time-out that fired too early reach the handler, so that the next check would see
        // it.
        platform::testing::spinMain(0.05);
        EXPECT_FALSE(outcome->called);
        clock_.advance(0.2s);
        ASSERT_TRUE(waitFor([&] { return outcome->called; }));
        EXPECT_FALSE(outcome->configuration);
        EXPECT_FALSE(outcome->slot);
        ASSERT_TRUE(outcome->error);
        // The time-out has the private domain and code 2, which sets it apart from the request
        // errors of a bad answer or a failed page.
        EXPECT_EQ(outcome->error->domain, "com.dovade.ads.private");
        EXPECT_EQ(outcome->error->code, 2);
        EXPECT_EQ(outcome->error->localizedDescription(), "Timed out waiting for jsLoaded or nativeAdPreProcess ZMSGs.");
    }
}

TEST_F(AdPreprocessorTest, AnAnswerBeforeTheTimeOutIsKeptAndTheTimeOutStaysSilent) {
    auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(std::string("unit/native"));
    auto outcome = start(preprocessor, std::string(R"({"ads": [{"type": "native"}]})"));
    ASSERT_TRUE(waitFor([&] { return outcome->called; }));
    ASSERT_TRUE(outcome->configuration);
    // Six seconds take the clock past the five-second limit. A time-out still armed would now run
    // the handler a second time.
    clock_.advance(6s);
    platform::testing::spinMain(0.05);
    // The handler's own check fails the test if it runs twice.
    EXPECT_TRUE(outcome->configuration);
}

TEST_F(AdPreprocessorTest, APageThatFailsToLoadEndsWithTheSlotsError) {
    const std::string closed = closedBaseURL() + adserver::kNativeSupportPagePath;
    // The address in the defaults takes the place of the built-in page. It is set before the
    // preprocessor starts, and the next line confirms that it is in use.
    platform::UserDefaults::standard()->setObjectForKey(closed, kDVANativeAdSupportURLKey);
    EXPECT_EQ(DVANativeAd::supportHTMLURL()->absoluteString(), closed);
    auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(std::string("unit/native"));
    auto outcome = start(preprocessor, std::string(R"({"ads": []})"));
    // The manual clock is not moved here, so the error has to come from the failed load itself.
    ASSERT_TRUE(waitFor([&] { return outcome->called; }));
    EXPECT_FALSE(outcome->configuration);
    EXPECT_FALSE(outcome->slot);
    ASSERT_TRUE(outcome->error);
    // The slot's own failure, not the preprocessor's time-out.
    EXPECT_EQ(outcome->error->domain, DVARequestErrorDomain);
    // The slot reports its failure through its state too, and the preprocessor still has it
    // although the handler was given none.
    EXPECT_EQ(preprocessor->slot()->state(), DVASlotState::Failed);
}

// A response that arrives just after the application went to the background:
// slots load no page there, so the support page waits for the application to
// come back instead of never loading (the loader would never hear of its ad).
TEST_F(AdPreprocessorTest, AResponseProcessedInTheBackgroundWaitsForTheApplicationToComeBack) {
    auto application = platform::Application::sharedApplication();
    // Sets the background before the preprocessor exists, so that the first attempt to load the
    // page already meets it.
    applicationtest::ApplicationInBackground inBackground;
    ASSERT_FALSE(DVAApplication::sharedInstance()->active());

    auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(std::string("unit/native"));
    auto outcome = start(preprocessor, std::string(R"({"ads": [{"type": "native"}]})"));
    platform::testing::spinMain(0.3);
    // Waiting is not a failure: the handler must stay silent until the page has had its chance to
    // load.
    EXPECT_FALSE(outcome->called);
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), 0u) << "no page loads in the background";

    application->enterForeground();
    ASSERT_TRUE(waitFor([&] { return outcome->called; })) << "the page never loaded";
    ASSERT_FALSE(outcome->error) << outcome->error->description();
    ASSERT_TRUE(outcome->configuration);
    EXPECT_EQ(outcome->slot, preprocessor->slot());
    // The page is loaded once on return, not once for the first attempt and once more for the
    // return.
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), 1u);
}

TEST_F(AdPreprocessorTest, TheSupportAddressIsAWebAddressFromTheDefaultsOrTheBuiltInPage) {
    auto defaults = platform::UserDefaults::standard();
    const std::string builtIn = server_->baseURL() + "/mads/static/mad/sdk/native/native_ads.html";
    struct Case {
        // Held as a general value and not as text, because the defaults can hold other types, such
        // as the 12 in the last row.
        platform::Value configured;
        std::string expected;
    };
    // Both http and https addresses are taken. Another scheme, text that is no address and a
    // number all fall back to the built-in page.
    const Case cases[] = {
        {platform::Value(), builtIn},
        {platform::Value("https://support.example/native.html"), "https://support.example/native.html"},
        {platform::Value("http://support.example/native.html"), "http://support.example/native.html"},
        {platform::Value("file:///etc/native.html"), builtIn},
        {platform::Value("javascript:alert(1)"), builtIn},
        {platform::Value("not a url at all"), builtIn},
        {platform::Value(12), builtIn},
    };
    for (const Case& c : cases) {
        if (c.configured.isNull()) {
            // Null means that nothing is configured, so the key is removed and no null is stored.
            // The later rows each overwrite the value before them.
            defaults->removeObjectForKey(kDVANativeAdSupportURLKey);
        } else {
            defaults->setObjectForKey(c.configured, kDVANativeAdSupportURLKey);
        }
        // The address is looked up again on each call, so a change in the defaults takes effect at
        // once.
        EXPECT_EQ(DVANativeAd::supportHTMLURL()->absoluteString(), c.expected) << c.configured.description();
    }
}

} // namespace
