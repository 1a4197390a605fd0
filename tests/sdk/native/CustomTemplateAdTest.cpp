// Custom template ads: what is read from the ad's dictionary (template IDs of
// either type, assets good and bad, sorting), the request parameters from
// the delegate's template IDs, image and video loading, and from end to end
// against the support page: the custom click round trip ("nativeAdCustomClick"),
// the refused overlapping click, plain clicks, video clicks and the loader's
// video options reaching the video.
#include "NativeTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/native/DVANativeCustomTemplateAd.h"
#include "sdk/render/DVANativeAdVideoClickZMSGHandler.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"
#include "sdk/values/DVAVideoOptions.h"
#include "sdk/video/DVAVideoController.h"

namespace {

using nativetest::NativeTest;

// Gives the loader its template IDs and records what it reports. Ads and failures are kept in
// order of arrival, so the newest is last.
class TemplateDelegate : public DVANativeCustomTemplateAdLoaderDelegate {
public:
    // Hands out whatever `ids` holds at the time, so a test changes the answer by setting the
    // field before the parameters are asked for. No value means that the delegate offers no IDs.
    std::optional<platform::Array> nativeCustomTemplateIDsForAdLoader(const std::shared_ptr<DVAAdLoader>&) override {
        return ids;
    }
    bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    bool adLoaderDidReceiveNativeCustomTemplateAd(const std::shared_ptr<DVAAdLoader>&,
                                                  const std::shared_ptr<DVANativeCustomTemplateAd>& ad) override {
        ads.push_back(ad);
        return true;
    }
    // The same ID that makeAd fills in and that the server's template ad carries, so an ad from
    // either matches by default.
    std::optional<platform::Array> ids = platform::Array{"10104"};
    std::vector<platform::Error> failures;
    std::vector<std::shared_ptr<DVANativeCustomTemplateAd>> ads;
};

// Builds one entry of "custom_assets": asset("b", "string", "string_value", "bee") gives name "b",
// type "string" and "string_value" set to "bee". Empty names and types are passed on as they are,
// which the tests for bad entries need.
platform::Dictionary asset(const std::string& name, const std::string& type, const char* valueKey,
                           platform::Value value) {
    platform::Dictionary entry{{"name", name}, {"type", type}};
    if (valueKey) entry.set(valueKey, std::move(value));
    return entry;
}

std::shared_ptr<DVANativeCustomTemplateAd> makeAd(platform::Dictionary dictionary,
                                                  const DVAAdLoaderOptionsByClass& options = {}) {
    // An ad without a template ID is not created at all, so one is filled in unless the test gives
    // its own. The dictionary is taken by value and the caller's stays unchanged.
    if (!dictionary.find("custom_template_id")) dictionary.set("custom_template_id", "10104");
    return DVANativeCustomTemplateAd::createWithDictionaryOptions(dictionary, options);
}

class CustomTemplateTest : public NativeTest {
protected:
    // Lets the ad's deferred work run.
    void settle() {
        bool turned = false;
        // The main queue runs its blocks in order, so once this one has run, so has the work
        // queued before it. Work that those blocks queue in their turn may still be waiting.
        platform::DispatchQueue::main()->async([&] { turned = true; });
        ASSERT_TRUE(waitFor([&] { return turned; }));
    }
    // Loads one ad of type "3" through a loader and waits for an ad or a failure. The result is
    // null when nothing arrives in time or no ad has been received, so callers have to check it
    // before use.
    std::shared_ptr<DVANativeCustomTemplateAd> loadTemplateAd(const std::string& scenario,
                                                              const std::vector<platform::ObjectPtr>& options = {}) {
        // The server has to know the scenario before the request goes out.
        server_->setScenario(bridgetest::json(scenario));
        auto loader =
            DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions("unit/custom", root_, {"3"}, options);
        loader->setDelegate(templateDelegate_);
        // Keeps the loader alive after this function returns, for as long as the fixture lives.
        loaders_.push_back(loader);
        // The delegate is shared by all loads of a test, so the wait looks for growth over this
        // count. A failure counts as well and ends the wait early.
        const std::size_t before = templateDelegate_->ads.size() + templateDelegate_->failures.size();
        loader->loadRequest(nullptr);
        if (!waitFor([&] { return templateDelegate_->ads.size() + templateDelegate_->failures.size() > before; }))
            return nullptr;
        return templateDelegate_->ads.empty() ? nullptr : templateDelegate_->ads.back();
    }
    // A record that is not an array counts as 0, so the size can be polled while the page is still
    // loading.
    static std::size_t recordSize(const std::shared_ptr<DVANativeAd>& ad, const std::string& list) {
        const platform::Value record = pageRecord(ad, list);
        return record.asArray() ? record.asArray()->size() : 0;
    }

    // The fixture owns the delegate, so it lives for the whole test however a loader refers to it.
    // Each test gets a new fixture and so begins with empty lists.
    std::shared_ptr<TemplateDelegate> templateDelegate_ = std::make_shared<TemplateDelegate>();
    std::vector<std::shared_ptr<DVAAdLoader>> loaders_;
};

TEST_F(CustomTemplateTest, TheTemplateIDIsATextOrANumberAndNothingElse) {
    struct Case {
        const char* name;
        platform::Value id;
        std::optional<std::string> templateID;  // nullopt: no ad
    };
    const std::vector<Case> cases = {
        {"number", platform::Value(10104), "10104"},
        {"text", platform::Value("abc"), "abc"},
        {"dictionary", platform::Dictionary{{"id", 1}}, std::nullopt},
        {"array", platform::Array{"10104"}, std::nullopt},
        {"missing", platform::Value(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand and not with makeAd, which would fill in the ID that the "missing" row has
        // to leave out.
        platform::Dictionary dictionary;
        if (!c.id.isNull()) dictionary.set("custom_template_id", c.id);
        auto ad = DVANativeCustomTemplateAd::createWithDictionaryOptions(dictionary, {});
        ASSERT_EQ(ad != nullptr, c.templateID.has_value());
        if (!ad) continue;
        // A number is turned into text: 10104 is read back as "10104", and in that form it is
        // compared with the requested IDs below.
        EXPECT_EQ(ad->templateID(), *c.templateID);
        EXPECT_EQ(ad->adFormatTemplateID(), "3");
        // An ad is valid when its own ID is among those the request asked for. A list without it
        // refuses the ad, and so does a request with no list.
        EXPECT_TRUE(ad->hasValidConfigurationForRequestParameters(
            {{"custom_template_ids", platform::Array{"1", *c.templateID}}}));
        EXPECT_FALSE(ad->hasValidConfigurationForRequestParameters({{"custom_template_ids", platform::Array{"1"}}}));
        EXPECT_FALSE(ad->hasValidConfigurationForRequestParameters({}));
    }
}

// One bad entry must not cost the ad its good ones. Of the twelve entries here, three are listed
// at once and two more when their images have loaded.
TEST_F(CustomTemplateTest, AssetsAreReadSkippingBadEntriesAndListedSortedWithoutCase) {
    auto ad = makeAd({{"custom_assets", platform::Array{
        asset("b", "string", "string_value", "bee"),
        asset("A", "string", "string_value", "ay"),
        asset("c", "string", "string_value", 42),               // listed, but no text
        asset("b", "string", "string_value", "second"),         // a name given twice keeps its first value
        "not a dictionary",
        asset("", "string", "string_value", "no name"),
        asset("d", "", "string_value", "no type"),
        platform::Dictionary{{"type", "string"}, {"string_value", "x"}},
        asset("e", "sound", "sound_value", "ignored"),          // an unknown type
        asset("img", "image", "image_value", platform::Dictionary{{"url", imageURL(8, 8)}, {"require", true}}),
        asset("bad", "image", "image_value", platform::Dictionary{{"url", "not a url"}}),
        asset("img2", "image", "image_value", platform::Dictionary{{"url", imageURL(9, 9)}, {"require", false}}),
    }}});
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->availableAssetKeys(), (std::vector<std::string>{"A", "b", "c"})) << "images come when loaded";
    EXPECT_EQ(ad->stringForKey("b"), "bee");
    EXPECT_EQ(ad->stringForKey("A"), "ay");
    // The entry "c" holds the number 42. Its name is listed, but asking for its text gives
    // nothing, just as for "e", which is not listed.
    EXPECT_EQ(ad->stringForKey("c"), std::nullopt);
    EXPECT_EQ(ad->stringForKey("e"), std::nullopt);
    EXPECT_FALSE(ad->imageForKey("img"));
    // "require" decides whether an image must load for the ad to succeed. It does not decide
    // whether the image is loaded: "img2" is listed after loading too.
    EXPECT_TRUE(ad->requiredAssets().count("img"));
    EXPECT_FALSE(ad->requiredAssets().count("img2"));
    EXPECT_NE(ad->description().find("availableAssetKeys:[A, b, c]"), std::string::npos) << ad->description();

    bool loaded = false;
    std::optional<platform::Error> result;
    // The handler writes to locals by reference. The wait below keeps them in scope until it has
    // run.
    ad->loadAssetsWithCompletionHandler([&](const std::optional<platform::Error>& error) {
        loaded = true;
        result = error;
    });
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    EXPECT_FALSE(result);
    // The loaded images take their places in the sorted list. "bad" is in neither list and does
    // not make the loading fail, since its address could not be used.
    EXPECT_EQ(ad->availableAssetKeys(), (std::vector<std::string>{"A", "b", "c", "img", "img2"}));
    ASSERT_TRUE(ad->imageForKey("img") && ad->imageForKey("img")->image());
    // The test image is asked for at 8 by 8, so this width shows that "img" did not receive the 9
    // by 9 picture of "img2".
    EXPECT_EQ(ad->imageForKey("img")->image()->pixelWidth(), 8);
    EXPECT_FALSE(ad->mediaView()) << "no video, no media view";
}

TEST_F(CustomTemplateTest, AnAdGivesAtMostTheImageLimitOfImageAssets) {
    platform::Array assets;
    // All thirty images are required, so requiredAssets() counts exactly those that were kept. The
    // checks of "img0" and "img29" hold for any limit from 1 to 29.
    for (int i = 0; i < 30; ++i)
        assets.push_back(asset("img" + std::to_string(i), "image", "image_value",
                               platform::Dictionary{{"url", imageURL(8, 8)}, {"require", true}}));
    auto ad = makeAd({{"custom_assets", assets}});
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->requiredAssets().size(), kDVANativeAdMaxImages);
    EXPECT_TRUE(ad->requiredAssets().count("img0"));
    EXPECT_FALSE(ad->requiredAssets().count("img29")) << "the first ones are kept";
}

TEST_F(CustomTemplateTest, WithImageLoadingDisabledImagesAreAvailableAtOnceWithoutPixels) {
    auto options = DVANativeAdImageAdLoaderOptions::create();
    options->setDisableImageLoading(true);
    // The option is passed under its class name, the same key the loader's configuration uses.
    auto ad = makeAd({{"custom_assets", platform::Array{asset("img", "image", "image_value",
                                                             platform::Dictionary{{"url", imageURL(8, 8)}})}}},
                     {{"DVANativeAdImageAdLoaderOptions", options}});
    // A null completion handler is accepted. No wait follows, because with loading disabled the
    // keys must be complete when this call returns.
    ad->loadAssetsWithCompletionHandler(nullptr);
    EXPECT_EQ(ad->availableAssetKeys(), (std::vector<std::string>{"img"}));
    ASSERT_TRUE(ad->imageForKey("img"));
    // The image object is there with its address but without pixels, which leaves the loading to
    // the app.
    EXPECT_FALSE(ad->imageForKey("img")->image());
    EXPECT_EQ(ad->imageForKey("img")->imageURL()->absoluteString(), imageURL(8, 8));
}

TEST_F(CustomTemplateTest, AFailedRequiredImageFailsTheAdAndAFailedOptionalOneDoesNot) {
    for (bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "optional");
        // The two rounds differ only in "require", so a difference in the result can only come
        // from that flag.
        auto ad = makeAd({{"custom_assets", platform::Array{asset("img", "image", "image_value",
            platform::Dictionary{{"url", server_->baseURL() + "/missing.png"}, {"require", required}})}}});
        bool loaded = false;
        std::optional<platform::Error> result;
        ad->loadAssetsWithCompletionHandler([&](const std::optional<platform::Error>& error) {
            loaded = true;
            result = error;
        });
        ASSERT_TRUE(waitFor([&] { return loaded; }));
        EXPECT_EQ(result.has_value(), required);
        // The image that failed is missing in both rounds. When it was optional, the ad is usable
        // but has to do without it.
        EXPECT_FALSE(ad->imageForKey("img"));
    }
}

// Under Turkish rules the C library maps "I" to itself and writes "1,5".
TEST_F(CustomTemplateTest, KeysSortAndIDsReadAsUnderAnyOtherLocaleForATurkishUser) {
    platform::testing::ThreadLocaleScope userLocale("tr_TR.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    auto ad = makeAd({{"custom_assets", platform::Array{asset("Image", "string", "string_value", "i"),
                                                        asset("icon", "string", "string_value", "c")}}});
    ASSERT_TRUE(ad);
    // Without regard to case the second letters decide: "c" comes before "m". A comparison of
    // bytes would put the capital "I" first, and so would one that lowers letters by a rule that
    // leaves "I" alone.
    EXPECT_EQ(ad->availableAssetKeys(), (std::vector<std::string>{"icon", "Image"}));

    auto loader = DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions("unit/custom", root_, {"3"}, {});
    // A number written with a point. Read under a locale whose decimal sign is the comma, the
    // reading would stop after "1" and the ID would be reported as non-numeric.
    templateDelegate_->ids = platform::Array{"1.5e3"};
    loader->setDelegate(templateDelegate_);
    captureLog();
    // Only the log matters here, so the returned parameters are left alone.
    DVANativeCustomTemplateAd::adClass()->requestParametersForAdLoader(loader);
    const std::string log = loggedText();
    EXPECT_EQ(log.find("non-numeric"), std::string::npos) << log;
}

TEST_F(CustomTemplateTest, TheRequestCarriesTheDelegatesTemplateIDsAsTexts) {
    auto loader = DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions("unit/custom", root_, {"3"}, {});
    // The four IDs take three paths: "10104" and 7 go out as texts, "abc" goes out as well but is
    // logged as doubtful, and the dictionary is logged and left out.
    templateDelegate_->ids = platform::Array{"10104", 7, "abc", platform::Dictionary{{"x", 1}}};
    loader->setDelegate(templateDelegate_);
    captureLog();
    const platform::Dictionary parameters = DVANativeCustomTemplateAd::adClass()->requestParametersForAdLoader(loader);
    const std::string log = loggedText();
    EXPECT_EQ(parameters.get("format"), platform::Value(3));
    EXPECT_EQ(parameters.get("custom_template_ids"), platform::Value(platform::Array{"10104", "7", "abc"}));
    EXPECT_EQ(parameters.get("allowed_response_types"), platform::Value(platform::Array{"ina"}));
    EXPECT_NE(log.find("Received non-numeric custom template ID. The template ID may be invalid: abc"),
              std::string::npos);
    EXPECT_EQ(log.find("may be invalid: 10104"), std::string::npos);
    EXPECT_NE(log.find("Received non-string custom template ID:"), std::string::npos);

    // A delegate without IDs still leaves the key in the request, with an empty list.
    templateDelegate_->ids = std::nullopt;
    EXPECT_EQ(DVANativeCustomTemplateAd::adClass()->requestParametersForAdLoader(loader).get("custom_template_ids"),
              platform::Value(platform::Array{}));
    // The type can be looked up by its code as text or by the pair of ad type and number. Both
    // must lead to the same class.
    EXPECT_EQ(DVANativeAdClassForAdTypeCode("3"), DVANativeCustomTemplateAd::adClass());
    EXPECT_EQ(DVANativeAdClassForAdTypeAndCode("native", 3), DVANativeCustomTemplateAd::adClass());
}

TEST_F(CustomTemplateTest, ATemplateAdArrivesAndItsCustomClickHandlerRunsOnceAfterThePageAnswers) {
    auto ad = loadTemplateAd(R"({"native": {"template_id": 3}})");
    ASSERT_TRUE(ad) << (templateDelegate_->failures.empty() ? "" : templateDelegate_->failures[0].description());
    EXPECT_EQ(ad->templateID(), "10104");
    EXPECT_EQ(ad->availableAssetKeys(), (std::vector<std::string>{"Caption", "Headline", "MainImage"}));
    EXPECT_EQ(ad->stringForKey("Headline"), "Kestrane Lens");
    ASSERT_TRUE(ad->imageForKey("MainImage") && ad->imageForKey("MainImage")->image());
    EXPECT_EQ(ad->imageForKey("MainImage")->image()->pixelWidth(), 300);

    // Two custom clicks in a row: the second is refused and its handler never runs.
    int first = 0, second = 0, third = 0;
    captureLog();
    // A custom click is sent to the page, and its handler waits for the answer. Until then the ad
    // holds one pending click, so the call on the next line is refused at once and not queued.
    ad->performClickOnAssetWithKeyCustomClickHandler("Headline", [&] { ++first; });
    ad->performClickOnAssetWithKeyCustomClickHandler("Caption", [&] { ++second; });
    ASSERT_TRUE(waitFor([&] { return first == 1; }));
    const std::string log = loggedText();
    EXPECT_NE(log.find("Still processing prior click event. This click event will be ignored."), std::string::npos);
    // The refused click did not reach the page either: the page knows of one click, the one on
    // "Headline".
    EXPECT_EQ(recordSize(ad, "clicks"), 1u);
    const platform::Value click = pageRecord(ad, "clicks")[0];
    EXPECT_EQ(click["has_custom_click_handler"], platform::Value(true));
    EXPECT_EQ(click["click"]["asset"], platform::Value("Headline"));
    // This is the ad type code "3" and not the custom template ID "10104".
    EXPECT_EQ(click["click"]["template"], platform::Value("3"));

    // After the answer the next custom click is taken; a plain click goes out at once.
    ad->performClickOnAssetWithKeyCustomClickHandler("Caption", [&] { ++third; });
    ASSERT_TRUE(waitFor([&] { return third == 1; }));
    // A null handler makes this a plain click, which waits for no answer and leaves nothing
    // pending.
    ad->performClickOnAssetWithKeyCustomClickHandler("MainImage", nullptr);
    // The three recorded clicks are "Headline", "Caption" and "MainImage". The last carries no
    // flag for a custom handler at all, not one set to false.
    ASSERT_TRUE(waitFor([&] { return recordSize(ad, "clicks") == 3; }));
    EXPECT_TRUE(pageRecord(ad, "clicks")[2]["has_custom_click_handler"].isNull());
    // Gives a handler that runs late or twice its chance before the counters are read.
    settle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    // An unknown key is refused.
    captureLog();
    // Uses the counter of the refused click again, so the final check on it covers both handlers
    // that must not run.
    ad->performClickOnAssetWithKeyCustomClickHandler("Nope", [&] { ++second; });
    EXPECT_NE(loggedText().find("Asset is unavailable. Cannot perform click on \"Nope\"."), std::string::npos);
    // Two calls but one entry on the page: an impression is reported once for an ad, however often
    // it is recorded.
    ad->recordImpression();
    ad->recordImpression();
    ASSERT_TRUE(waitFor([&] { return recordSize(ad, "impressions") == 1; }));
    settle();
    EXPECT_EQ(recordSize(ad, "clicks"), 3u);
    EXPECT_EQ(second, 0);
}

TEST_F(CustomTemplateTest, AHeldAnswerKeepsRefusingAndAnAnswerWithoutAPendingClickDoesNothing) {
    // With "hold" the page records a custom click and sends no answer, so the test decides when
    // the answer comes.
    auto ad = loadTemplateAd(R"({"native": {"template_id": 3}, "native_page": {"custom_click": "hold"}})");
    ASSERT_TRUE(ad);
    int runs = 0;
    ad->performClickOnAssetWithKeyCustomClickHandler("Headline", [&] { ++runs; });
    ASSERT_TRUE(waitFor([&] { return recordSize(ad, "clicks") == 1; }));
    // Adds 10 and not 1, so the total tells which handler ran: 1 is the first alone, and 10 or
    // more means that this one ran.
    ad->performClickOnAssetWithKeyCustomClickHandler("Headline", [&] { runs += 10; });
    settle();
    EXPECT_EQ(recordSize(ad, "clicks"), 1u);
    // The answer, twice: the one pending handler runs once.
    auto center = platform::NotificationCenter::defaultCenter();
    // The answer is a notification whose object is the ad view of this ad's slot. The first post
    // uses up the pending handler, and the second finds none and must do nothing.
    center->post(kDVANativeAdCustomClickNotification, ad->slot()->adView());
    center->post(kDVANativeAdCustomClickNotification, ad->slot()->adView());
    ASSERT_TRUE(waitFor([&] { return runs == 1; }));
    settle();
    EXPECT_EQ(runs, 1);
}

// A click the support page took but never answered before its web process
// ended is never answered: the next custom click goes to the page loaded
// again, whether that page comes back for the click itself or for an
// earlier report, and only the new click's handler runs.
TEST_F(CustomTemplateTest, AClickLostWithTheSupportPagesWebProcessHoldsNoLaterClick) {
    // The first round brings the page back through the click itself, the second through an
    // impression reported before it.
    for (const bool impressionFirst : {false, true}) {
        SCOPED_TRACE(impressionFirst ? "the page is back for an impression" : "the page is back for the click");
        auto ad = loadTemplateAd(R"({"native": {"template_id": 3}, "native_page": {"custom_click": "hold"}})");
        ASSERT_TRUE(ad);
        const DVASlotPtr slot = ad->slot();
        int lost = 0, next = 0;
        ad->performClickOnAssetWithKeyCustomClickHandler("Headline", [&] { ++lost; });
        // The page must have taken the click before its process ends. Otherwise the report could
        // still be waiting to be sent, which is a different case.
        ASSERT_TRUE(waitFor([&] { return recordSize(ad, "clicks") == 1; }));

        // The page loaded again answers custom clicks.
        server_->setScenario(bridgetest::json(R"({"native": {"template_id": 3}})"));
        // An empty result would mean that no process was ended, and the rest of the test would
        // prove nothing.
        ASSERT_FALSE(platform::testing::killWebProcesses().empty());
        // The slot leaves its valid state once it notices the loss. Clicking earlier could send
        // the click to the page that is gone.
        ASSERT_TRUE(waitFor([&] { return slot->state() != DVASlotState::ValidAd; }));
        if (impressionFirst) {
            ad->recordImpression();
            // Both conditions are needed: the page is loaded again, and it has received the report
            // that brought it back.
            ASSERT_TRUE(waitFor([&] { return slot->state() == DVASlotState::ValidAd && recordSize(ad, "impressions") == 1; }));
        }
        // The old click was never answered. If it still counted as pending, this one would be
        // refused and its handler would never run.
        ad->performClickOnAssetWithKeyCustomClickHandler("Caption", [&] { ++next; });
        ASSERT_TRUE(waitFor([&] { return next == 1; }));
        // The records live in the page, so the page loaded again begins with empty lists and the
        // click on "Headline" is not among them.
        ASSERT_EQ(recordSize(ad, "clicks"), 1u) << "the page loaded again has the new click only";
        EXPECT_EQ(pageRecord(ad, "clicks")[0]["click"]["asset"], platform::Value("Caption"));
        settle();
        // The answer to the new click must not run the handler left over from the old one.
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(next, 1);
    }
}

// A custom click whose report is dropped because the reports waiting for
// the support page are full never reaches the page: it holds no later click.
TEST_F(CustomTemplateTest, ACustomClickDroppedWhileReportsWaitForTheSupportPageHoldsNoLaterClick) {
    auto ad = loadTemplateAd(R"({"native": {"template_id": 3}})");
    ASSERT_TRUE(ad);
    const DVASlotPtr slot = ad->slot();
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return slot->state() != DVASlotState::ValidAd; }));
    // Fills the waiting reports exactly to their limit. Plain clicks are used because they hold
    // nothing pending, so none of them is refused for the one before it.
    for (std::size_t i = 0; i < kDVANativeAdMaxScriptsAwaitingSupportPage; ++i)
        ad->performClickOnAssetWithKeyCustomClickHandler("Headline", nullptr);
    int dropped = 0, next = 0;
    // One report more than can wait, so this one is dropped. Its handler must be dropped with it,
    // since no answer will ever come.
    ad->performClickOnAssetWithKeyCustomClickHandler("Caption", [&] { ++dropped; });
    // Waits until the page is back and has received every waiting report. Their number equals the
    // limit, which shows that the extra click was not among them.
    ASSERT_TRUE(waitFor([&] {
        return slot->state() == DVASlotState::ValidAd &&
               recordSize(ad, "clicks") == kDVANativeAdMaxScriptsAwaitingSupportPage;
    }));
    captureLog();
    // This click tells whether the dropped one left anything behind: if so, it would be refused as
    // overlapping.
    ad->performClickOnAssetWithKeyCustomClickHandler("MainImage", [&] { ++next; });
    // The result is kept and asserted later, so that the log is examined first and a refusal shows
    // up as the cause of the missing answer.
    const bool answered = waitFor([&] { return next == 1; });
    EXPECT_EQ(loggedText().find("Still processing prior click event."), std::string::npos);
    ASSERT_TRUE(answered);
    // The waiting clicks fill the indexes from 0 up to one below the limit, so the new click is at
    // the index equal to the limit.
    EXPECT_EQ(pageRecord(ad, "clicks")[kDVANativeAdMaxScriptsAwaitingSupportPage]["click"]["asset"],
              platform::Value("MainImage"));
    settle();
    EXPECT_EQ(dropped, 0);
    // Every click the page took fires its tracking ping; they reach this
    // test's server before it ends, not the next test's at the same address.
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/clk") == kDVANativeAdMaxScriptsAwaitingSupportPage + 1; }));
}

TEST_F(CustomTemplateTest, AVideoClickIsAPlainClickOnTheVideoAsset) {
    auto ad = loadTemplateAd(R"({"native": {"template_id": 3, "ad": {"video": {"vast": "<VAST/>"}}}})");
    ASSERT_TRUE(ad) << (templateDelegate_->failures.empty() ? "" : templateDelegate_->failures[0].description());
    // The media view is offered once the video page has reported its video.
    ASSERT_TRUE(waitFor([&] { return ad->mediaView() != nullptr; }));
    EXPECT_EQ(ad->mediaView()->mediaContent(), ad->mediaContent());
    const auto keys = ad->availableAssetKeys();
    // The video is listed among the assets under a key of its own. It has to be, because a click
    // on a key that is not available is refused.
    EXPECT_NE(std::find(keys.begin(), keys.end(), "_videoMediaView"), keys.end());
    // The click is posted for the media view, and the ad turns it into a click on the video's key.
    // No handler is involved, so nothing is left pending.
    platform::NotificationCenter::defaultCenter()->post(kDVANativeAdVideoClickNotification,
                                                        ad->mediaContent()->mediaView(), {{"touchX", 3}});
    ASSERT_TRUE(waitFor([&] { return recordSize(ad, "clicks") == 1; }));
    EXPECT_EQ(pageRecord(ad, "clicks")[0]["click"]["asset"], platform::Value("_videoMediaView"));
    EXPECT_TRUE(pageRecord(ad, "clicks")[0]["has_custom_click_handler"].isNull());
}

TEST_F(CustomTemplateTest, TheLoadersStartMutedChoiceReachesTheVideo) {
    auto options = DVAVideoOptions::create();
    options->setStartMuted(true);
    // The option is given to the loader only. The checks below follow it from the ad's media
    // content to its video controller and on to the page.
    auto ad = loadTemplateAd(R"({"native": {"template_id": 3, "ad": {"video": {"vast": "<VAST/>"}}}})", {options});
    ASSERT_TRUE(ad) << (templateDelegate_->failures.empty() ? "" : templateDelegate_->failures[0].description());
    auto content = ad->mediaContent();
    ASSERT_TRUE(content);
    ASSERT_TRUE(content->videoOptions());
    EXPECT_TRUE(content->videoOptions()->startMuted());
    EXPECT_FALSE(content->placeholderImage()) << "a template's video has no placeholder";
    EXPECT_TRUE(ad->videoController()->startMuted()) << "the video page's controller starts muted";
    // The video page may not have loaded yet, in which case the script gives an empty list and the
    // wait goes on. Mute must be in the first command, where it arrives as the text "1".
    ASSERT_TRUE(waitFor([&] {
        const platform::Value commands = bridgetest::jsonInAdView(
            content->slot()->adView(),
            "JSON.stringify(window.KestraneNativeVideo ? window.KestraneNativeVideo.state.commands : [])");
        return commands.isArray() && !commands.asArray()->empty() && commands[0]["muteStart"].stringValue() == "1";
    })) << "the page is told to start muted";
}

} // namespace
