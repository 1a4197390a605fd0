// Native ads from end to end against the reference servers and the real
// support page: both kinds arrive with their decoded images, images arrive in
// the order their loads ended, and every way a response, an asset or the
// preprocessing can fail ends in the loader's one failure with its code.
#include "NativeTestSupport.h"

#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"
#include "sdk/values/DVARequestError.h"

namespace {

using nativetest::NativeTest;

// Options that ask for more than one image. With disableLoading the images are listed by URL but
// not fetched.
std::shared_ptr<DVANativeAdImageAdLoaderOptions> multipleImages(bool disableLoading = false) {
    auto options = DVANativeAdImageAdLoaderOptions::create();
    options->setShouldRequestMultipleImages(true);
    options->setDisableImageLoading(disableLoading);
    return options;
}

// The loader accepts both kinds and the scenario's template 2 decides which one arrives. The test
// then compares the ad with the reference response and checks what the loader and the ad hold
// afterwards.
TEST_F(NativeTest, AnAppInstallAdArrivesWithItsTextsIconImageAndAttribution) {
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 2}})"));
    auto loader = makeLoader({"1", "2"});
    ASSERT_TRUE(loadAndWait(loader));
    // loadAndWait is also true when the loader answers with a failure, so the kind of answer is
    // checked here; the message shows the failure if there was one.
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u) << (delegate_->failures.empty() ? "" : delegate_->failures[0].description());
    auto ad = delegate_->appInstallAds[0];
    EXPECT_EQ(ad->headline(), "Kestrane Torch");
    EXPECT_EQ(ad->callToAction(), "Install");
    EXPECT_EQ(ad->body(), "The brightest torch for dark evenings.");
    EXPECT_EQ(ad->store(), "App Store");
    EXPECT_EQ(ad->price(), "Free");
    EXPECT_EQ(ad->starRating().stringValue(), "4.5");
    ASSERT_TRUE(ad->icon() && ad->icon()->image());
    EXPECT_EQ(ad->icon()->image()->pixelWidth(), 64);
    ASSERT_EQ(ad->images().size(), 1u) << "one image unless more are asked for";
    ASSERT_TRUE(ad->images()[0]->image());
    EXPECT_EQ(ad->images()[0]->image()->pixelWidth(), 320);
    EXPECT_EQ(ad->images()[0]->image()->pixelHeight(), 180);
    // icons() can be absent, not merely empty, so it is tested before it is dereferenced.
    ASSERT_TRUE(ad->attribution() && ad->attribution()->icons());
    EXPECT_EQ(ad->attribution()->icons()->size(), 1u);
    EXPECT_EQ(ad->attribution()->text(), "AdChoices");
    EXPECT_EQ(ad->adUnitID(), "unit/native");
    EXPECT_EQ(ad->adNetworkClassName(), "DVAMAdapterDovadeZiZadAds");
    EXPECT_EQ(ad->impressionTrackingURLs().size(), 1u);
    // The ad keeps the slot that holds the support page, not the loader's.
    ASSERT_TRUE(ad->slot());
    EXPECT_NE(ad->slot(), loader->slot());
    // The ad is converted to its delegate base before the comparison, because a base's address can
    // differ from that of the whole object.
    EXPECT_EQ(ad->slot()->adEventDelegate().get(), static_cast<DVASlotAdEventDelegate*>(ad.get()));
    ASSERT_TRUE(ad->overlayView());
    EXPECT_TRUE(ad->overlayView()->isHidden());
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), 1u);
    // Once the ad is delivered, the loader must have let go of both the preprocessor and the ad.
    EXPECT_TRUE(loader->adPreprocessors().empty());
    EXPECT_TRUE(loader->nativeAds().empty());
    EXPECT_TRUE(delegate_->failures.empty());
}

// Template 1 gives a content ad, which goes to the delegate's other list and has a logo and an
// advertiser.
TEST_F(NativeTest, AContentAdArrivesWithItsLogoAndAdvertiser) {
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 1}})"));
    auto loader = makeLoader({"1"});
    ASSERT_TRUE(loadAndWait(loader));
    ASSERT_EQ(delegate_->contentAds.size(), 1u) << (delegate_->failures.empty() ? "" : delegate_->failures[0].description());
    auto ad = delegate_->contentAds[0];
    EXPECT_EQ(ad->headline(), "Evening lamps, made to last");
    EXPECT_EQ(ad->advertiser(), "Kestrane Lamps");
    EXPECT_EQ(ad->callToAction(), "Read more");
    ASSERT_TRUE(ad->logo() && ad->logo()->image());
    EXPECT_EQ(ad->logo()->image()->pixelWidth(), 48);
    EXPECT_EQ(ad->images().size(), 1u);
    // The scenario states the template as a number, but the ad gives it as text.
    EXPECT_EQ(ad->adFormatTemplateID(), "1");
}

// Controls the order in which three downloads end and checks that the finished ad lists its images
// in that order, not in the response's.
TEST_F(NativeTest, MultipleImagesArriveInTheOrderTheirLoadsEnded) {
    // The server holds "a" and "b" until the test releases them: the loads end c, a, b.
    const std::string a = imageURL(10, 10, "&hold=a");
    const std::string b = imageURL(20, 20, "&hold=b");
    const std::string c = imageURL(30, 30);
    const platform::Value native = platform::Dictionary{{"template_id", 2}, {"ad", platform::Dictionary{
        {"images", platform::Array{platform::Dictionary{{"url", a}}, platform::Dictionary{{"url", b}},
                                   platform::Dictionary{{"url", c}}}}}}};
    server_->setScenario(platform::Dictionary{{"native", native}});
    auto loader = makeLoader({"2"}, {multipleImages()});
    // Starts the request without waiting for its end, because the test has to act while the ad is
    // still loading its images.
    loader->loadRequest(nullptr);
    std::shared_ptr<DVANativeAppInstallAd> ad;
    // Waits until the image at this place in the response has been decoded. nativeAdImages() keeps
    // the response's order, so 0 is a, 1 is b and 2 is c.
    auto loaded = [&](std::size_t index) {
        return waitFor([&] {
            // The ad is taken from the loader while it is still in work and kept in a local, since
            // the loader empties its list once it is done.
            if (!ad && !loader->nativeAds().empty())
                ad = std::dynamic_pointer_cast<DVANativeAppInstallAd>(loader->nativeAds()[0]);
            return ad && ad->nativeAdImages().size() == 3 && ad->nativeAdImages()[index]->image();
        });
    };
    // The image c is not held, so it ends first. Waiting for it before releasing a fixes its place
    // at the front.
    ASSERT_TRUE(loaded(2));
    server_->release("a");
    // The release of b has to wait for this; with both released together, either could end first
    // and the order below would be left to chance.
    ASSERT_TRUE(loaded(0));
    EXPECT_TRUE(delegate_->appInstallAds.empty()) << "the ad waits for every image";
    server_->release("b");
    ASSERT_TRUE(waitFor([&] { return delegate_->calls() > 0; }));
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u);
    EXPECT_EQ(delegate_->appInstallAds[0], ad);
    std::vector<std::string> order;
    for (const auto& image : ad->images()) order.push_back(image->imageURL()->absoluteString());
    // The response lists a, b, c; images() gives c, a, b.
    EXPECT_EQ(order, (std::vector<std::string>{c, a, b}));
    for (const auto& image : ad->images()) EXPECT_TRUE(image->image());
}

// With three images in the response, the option must still list all of them, but without pictures.
TEST_F(NativeTest, WithImageLoadingDisabledEveryImageIsListedAtOnceAndNothingIsDownloaded) {
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 2}})"));
    auto loader = makeLoader({"2"}, {multipleImages(true)});
    ASSERT_TRUE(loadAndWait(loader));
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u);
    auto ad = delegate_->appInstallAds[0];
    EXPECT_TRUE(ad->disableImageLoading());
    ASSERT_EQ(ad->images().size(), 3u);
    for (const auto& image : ad->images()) EXPECT_FALSE(image->image());
    ASSERT_TRUE(ad->icon());
    EXPECT_FALSE(ad->icon()->image()) << "the icon keeps only its URL";
    // Only the attribution's icon is fetched.
    EXPECT_EQ(server_->hitCount(adserver::kNativeImagePath), 1u);
}

// The scenario sets the attribution to null, and the ad must still have one to show.
TEST_F(NativeTest, AnAdWithoutAttributionGetsOneWithTheDefaults) {
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 1, "ad": {"attribution": null}}})"));
    auto loader = makeLoader({"1"});
    ASSERT_TRUE(loadAndWait(loader));
    ASSERT_EQ(delegate_->contentAds.size(), 1u);
    auto attribution = delegate_->contentAds[0]->attribution();
    ASSERT_TRUE(attribution);
    // Absent, not an empty list.
    EXPECT_FALSE(attribution->icons());
    EXPECT_FALSE(attribution->text());
    EXPECT_DOUBLE_EQ(attribution->iconPresentationDuration(), 4.0);
    EXPECT_DOUBLE_EQ(attribution->iconAnimationDuration(), 1.0);
    // The default text colour by its channels: 12, 174 and 206 are 0x0c, 0xae and 0xce.
    EXPECT_EQ(attribution->textColor()->red8(), 12);
    EXPECT_EQ(attribution->textColor()->green8(), 174);
    EXPECT_EQ(attribution->textColor()->blue8(), 206);
    EXPECT_DOUBLE_EQ(attribution->font().pointSize, 12.0);
    // The attribution counts as requested although the response gave none.
    EXPECT_TRUE(delegate_->contentAds[0]->requestedAssets().count("attribution"));
}

// Every way a response or a required asset can fail, and the optional assets that cannot.
TEST_F(NativeTest, ResponsesAndAssetsThatFailEndInTheLoadersOneAnswer) {
    const std::string base = server_->baseURL();
    struct Case {
        const char* name;
        // The templates the loader is asked to load; a response for another one is refused even if
        // it is complete.
        std::vector<std::string> types;
        platform::Value native;     // the scenario's "native"
        platform::Value page;       // the scenario's "native_page"
        std::int64_t code;          // -1: an ad arrives
        const char* message;
    };
    // Overrides replace single assets of the reference ad, so a case names only what it changes.
    // An empty platform::Value takes the asset away.
    auto ad = [](std::int64_t templateID, platform::Dictionary overrides) {
        return platform::Value(platform::Dictionary{{"template_id", templateID}, {"ad", std::move(overrides)}});
    };
    auto icon = [](const std::string& url) { return platform::Value(platform::Dictionary{{"url", url}}); };
    const char* invalid = "Request Error: Received invalid response.";
    const char* assets = "Error loading native ad assets.";
    // Code 13 stands for an answer that is refused for its content, from the server or from the
    // support page. Code 11 stands for a required asset whose load failed: the app icon or the
    // attribution's icon. The last four cases concern optional assets and deliver an ad.
    const Case cases[] = {
        {"app install without an icon", {"2"}, ad(2, {{"app_icon", platform::Value()}}), {}, 13, invalid},
        {"icon of the wrong type", {"2"}, ad(2, {{"app_icon", "icon.png"}}), {}, 13, invalid},
        {"icon URL of the wrong type", {"2"}, ad(2, {{"app_icon", platform::Dictionary{{"url", 12}}}}), {}, 13, invalid},
        {"headline that is no text", {"2"}, ad(2, {{"headline", 7}}), {}, 13, invalid},
        {"app install without call to action", {"2"}, ad(2, {{"call_to_action", platform::Value()}}), {}, 13, invalid},
        {"content without body", {"1"}, ad(1, {{"body", platform::Value()}}), {}, 13, invalid},
        {"a type the loader does not load", {"1"}, ad(2, {}), {}, 13, invalid},
        {"an unknown template", {"1", "2"}, ad(7, {}), {}, 13, invalid},
        {"a response of another kind", {"1", "2"}, ad(2, {{"type", "banner"}}), {}, 13, invalid},
        {"a response that is no JSON", {"2"}, platform::Dictionary{{"body", "<html>no ad</html>"}}, {}, 13, invalid},
        {"a response without ads", {"2"}, platform::Dictionary{{"body", R"({"ads": "none"})"}}, {}, 13, invalid},
        {"a page answer that is no JSON", {"2"}, ad(2, {}), platform::Dictionary{{"preprocess", "not_json"}}, 13, invalid},
        {"a page answer that is no object", {"2"}, ad(2, {}), platform::Dictionary{{"preprocess", "array"}}, 13, invalid},
        {"an icon that is not found", {"2"}, ad(2, {{"app_icon", icon(base + "/mads/static/native/missing.png")}}), {},
         11, assets},
        {"an icon that is no image", {"2"}, ad(2, {{"app_icon", icon(base + adserver::kNativeNotAnImagePath)}}), {}, 11,
         assets},
        {"an enormous icon", {"2"}, ad(2, {{"app_icon", icon(base + adserver::kNativeHugeImagePath)}}), {}, 11, assets},
        {"an icon from a file", {"2"}, ad(2, {{"app_icon", icon("file:///etc/hostname")}}), {}, 11, assets},
        {"an icon from data", {"2"}, ad(2, {{"app_icon", icon("data:image/png;base64,iVBORw0KGgo=")}}), {}, 11, assets},
        {"an attribution icon that is not found", {"2"},
         ad(2, {{"attribution", platform::Dictionary{{"image", icon(base + "/mads/static/native/gone.png")}}}}), {}, 11,
         assets},
        {"content without call to action", {"1"}, ad(1, {{"call_to_action", platform::Value()}}), {}, -1, ""},
        {"content without logo", {"1"}, ad(1, {{"secondary_image", platform::Value()}}), {}, -1, ""},
        {"a logo that is not found", {"1"}, ad(1, {{"secondary_image", icon(base + "/nothing.png")}}), {}, -1, ""},
        {"an image that is not found", {"2"},
         ad(2, {{"images", platform::Array{icon(base + "/nothing.png")}}}), {}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->setScenario(platform::Dictionary{{"native", c.native}, {"native_page", c.page}});
        auto loader = makeLoader(c.types, {}, std::string("unit/") + c.name);
        // Counted before the load, because the delegate keeps what earlier cases left; exactly one
        // new entry is expected afterwards.
        const std::size_t failures = delegate_->failures.size();
        const std::size_t ads = delegate_->contentAds.size() + delegate_->appInstallAds.size();
        ASSERT_TRUE(loadAndWait(loader));
        // Either kind of ad may arrive, so the sum of both lists has to grow by one. The error
        // checks below do not apply.
        if (c.code < 0) {
            ASSERT_EQ(delegate_->contentAds.size() + delegate_->appInstallAds.size(), ads + 1);
            continue;
        }
        ASSERT_EQ(delegate_->failures.size(), failures + 1);
        const platform::Error& error = delegate_->failures.back();
        EXPECT_EQ(error.domain, DVARequestErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.localizedDescription(), c.message);
        // A failure must leave nothing behind in the loader, just as a delivered ad does.
        EXPECT_TRUE(loader->nativeAds().empty());
        EXPECT_TRUE(loader->adPreprocessors().empty());
    }
    // What each optional failure left out.
    auto content = delegate_->contentAds;
    // The three content ads stand in the order of their cases: no call to action, no logo, a logo
    // that is not found. A further content case that succeeds would shift these places.
    ASSERT_EQ(content.size(), 3u);
    EXPECT_FALSE(content[0]->callToAction());
    EXPECT_FALSE(content[1]->logo());
    // A logo whose load failed stays on the ad without a picture, while one missing from the
    // response gives no logo at all.
    ASSERT_TRUE(content[2]->logo());
    EXPECT_FALSE(content[2]->logo()->image());
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u);
    // Unlike the logo, an image that failed to load is left out of the list.
    EXPECT_TRUE(delegate_->appInstallAds[0]->images().empty());
    // A response that is no JSON never loads the support page.
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), std::size(cases) - 1);
}

// Without a fill there is no response to preprocess, so the failure keeps the slot's own code and
// the support page is not loaded.
TEST_F(NativeTest, ANoFillReachesTheDelegateAsTheSlotsFailure) {
    server_->setScenario(bridgetest::json(R"({"ad": {"fill": false}})"));
    auto loader = makeLoader({"1", "2"});
    ASSERT_TRUE(loadAndWait(loader));
    ASSERT_EQ(delegate_->failures.size(), 1u);
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorNoFill);
    EXPECT_EQ(server_->hitCount(adserver::kNativeSupportPagePath), 0u);
}

// Lets the delegate go in the middle of a load, and checks that the loader still finishes and that
// the ad is freed.
TEST_F(NativeTest, AnAdForADelegateThatIsGoneIsDroppedQuietly) {
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 2}})"));
    auto loader = makeLoader({"2"});
    loader->loadRequest(nullptr);
    // Wait until the ad is loading its assets, then let the delegate go.
    ASSERT_TRUE(waitFor([&] { return !loader->nativeAds().empty(); }));
    // A reference of the test's own, so that the ad can still be observed after the loader has
    // dropped it.
    auto ad = loader->nativeAds()[0];
    // This only ends the delegate if the fixture held the last reference, so the loader must not
    // own it.
    delegate_.reset();
    ASSERT_TRUE(waitFor([&] { return loader->nativeAds().empty(); }));
    // The remaining reference is the local one. A cycle between the ad and its slot or images
    // would keep the count above 1 and let the wait run out. It waits because other holders may
    // let go a little after the loader does.
    EXPECT_TRUE(waitFor([&] { return ad.use_count() == 1; })) << "nobody else keeps the dropped ad";
}

} // namespace
