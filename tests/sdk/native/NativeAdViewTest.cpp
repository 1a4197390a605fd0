// The publisher's native ad views and their policy over real platform views
// in a window: synthetic taps turned into click reports (asset, point,
// signals), the impression recorded once, the AdChoices badge pinned to its
// corner beneath the overlay, asset registration, the media view's content,
// video clicks, and views that go away in the middle of it. One test runs a
// loaded ad end to end: its clicks and impression reach the support page.
#include "NativeTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/native/DVAAdChoicesView.h"
#include "sdk/native/DVAMediaView.h"
#include "sdk/native/DVANativeAdAttributionView.h"
#include "sdk/native/DVANativeAppInstallAdView.h"
#include "sdk/native/DVANativeContentAdView.h"
#include "sdk/render/DVANativeAdVideoClickZMSGHandler.h"
#include "sdk/values/DVANativeAdViewAdOptions.h"

#include <functional>

using namespace std::chrono_literals;

namespace {

using platform::Rect;

// One reported click as the ad received it. The view is weak, so a test has to lock it and gets
// null if the view has gone in the meantime.
struct Click {
    // Not kept alive by the record: the clicked view may be the ad view, which holds the ad.
    std::weak_ptr<platform::View> view;
    // Empty when the click came without an asset name.
    std::string assetName;
    platform::Dictionary environment;
};

// A native ad of either fixed-layout type that records what the policy sends it.
template <typename Base>
class RecordingAd : public Base {
public:
    // Construction and initialization are separate steps, and the object is owned by a shared
    // pointer before the initializer runs.
    static std::shared_ptr<RecordingAd> create(const platform::Dictionary& dictionary = {},
                                               const DVAAdLoaderOptionsByClass& options = {}) {
        auto ad = std::make_shared<RecordingAd>();
        ad->initWithDictionaryOptions(dictionary, options);
        return ad;
    }
    void performClickOnViewAssetNameEnvironment(const std::shared_ptr<platform::View>& view,
                                                const std::optional<std::string>& assetName,
                                                const platform::Dictionary& environment) override {
        // The record is made before the callback runs, so the click is kept even when the callback
        // tears the views down. The base implementation comes last and still gets the original
        // arguments.
        clicks.push_back({view, assetName.value_or(""), environment});
        if (onClick) onClick();
        Base::performClickOnViewAssetNameEnvironment(view, assetName, environment);
    }
    void recordImpressionWithEnvironment(const platform::Dictionary& environment) override {
        // Recorded on every call, before the base can drop a repeat. The tests that expect one
        // entry therefore check that the policy asks only once.
        impressions.push_back(environment);
        Base::recordImpressionWithEnvironment(environment);
    }
    std::shared_ptr<DVAOverlayView> overlayView() const override { return overlay; }
    void nativeAdViewPolicyDidUnloadNativeAdFromView(const std::shared_ptr<DVANativeAdViewPolicy>&,
                                                     const std::shared_ptr<DVANativeAd>&,
                                                     const std::shared_ptr<platform::View>&) override {
        // Only counts; the base implementation is not called.
        ++unloads;
    }

    std::vector<Click> clicks;
    std::vector<platform::Dictionary> impressions;
    // Runs inside the click report, while the policy is still handling the tap. It is empty unless
    // a test sets it.
    std::function<void()> onClick;
    // Null by default, in which case the ad offers no overlay.
    std::shared_ptr<DVAOverlayView> overlay;
    int unloads = 0;
};
using ContentAd = RecordingAd<DVANativeContentAd>;
using AppInstallAd = RecordingAd<DVANativeAppInstallAd>;

DVAAdLoaderOptionsByClass cornerOptions(DVAAdChoicesPosition corner) {
    auto options = DVANativeAdViewAdOptions::create();
    options->setPreferredAdChoicesPosition(corner);
    // Loader options are keyed by the name of the options class, so the key has to match the type
    // of the object stored under it.
    return {{"DVANativeAdViewAdOptions", options}};
}

std::shared_ptr<platform::Label> label(const std::string& text, const Rect& frame) {
    auto view = std::make_shared<platform::Label>(frame);
    view->setText(text);
    return view;
}

// A dictionary path, or null.
const platform::Value& at(const platform::Dictionary& dictionary, std::initializer_list<const char*> path) {
    // A static null value gives the function something to refer to when the path breaks off. In
    // other cases the reference points into the dictionary passed in, which has to outlive its
    // use.
    static const platform::Value none;
    const platform::Dictionary* level = &dictionary;
    const platform::Value* value = &none;
    for (const char* key : path) {
        if (!level) return none;
        value = level->find(key);
        if (!value) return none;
        // Becomes null when the value is no dictionary. That is harmless for the last key, as in
        // {"click_signal", "asset_id"}, where the string found is the result; with a further key
        // to come, the next round returns the null value.
        level = value->asDictionary();
    }
    return *value;
}

class NativeAdViewTest : public nativetest::NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the window is used.
        if (IsSkipped() || HasFatalFailure()) return;
        auto application = platform::Application::sharedApplication();
        // The application is shared by all tests in the process and is launched only by the first
        // one that finds it not yet running.
        if (!application->hasLaunched()) application->launch();
        window_->makeKeyAndVisible();
    }
    // The application keeps its visible windows: what the test put in one
    // goes with the test (an ad view holds its ad, and the ad its support page).
    void TearDown() override {
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        NativeTest::TearDown();
    }

    // An attribution badge with two icons (15×15 and 20×10) and a text, loaded from the reference server.
    std::shared_ptr<DVANativeAdAttribution> loadedAttribution(const std::string& text = "AdChoices") {
        // The two icons are chosen so that neither is largest in both directions: 15×15 is the
        // taller, 20×10 the wider.
        platform::Dictionary dictionary{{"images", platform::Array{platform::Dictionary{{"url", imageURL(15, 15)}},
                                                                  platform::Dictionary{{"url", imageURL(20, 10)}}}}};
        // An empty text leaves the key out of the dictionary altogether instead of sending an
        // empty string.
        if (!text.empty()) dictionary.set("text", text);
        auto attribution = DVANativeAdAttribution::createWithDictionary(dictionary);
        bool done = false;
        attribution->loadAssetsWithCompletionHandler([&](const std::optional<platform::Error>&) { done = true; });
        // Not a fatal assertion, since those cannot be used in a function that returns a value.
        // The attribution is returned even if the wait fails.
        EXPECT_TRUE(waitFor([&] { return done; }));
        return attribution;
    }
    // Lets the policy's deferred work run (impression check, media content).
    void settle() {
        // The marker is queued behind the work that the policy has already put on the main queue,
        // so that work is done when the marker runs. The layout pass then applies whatever it
        // changed.
        bool turned = false;
        platform::DispatchQueue::main()->async([&] { turned = true; });
        ASSERT_TRUE(waitFor([&] { return turned; }));
        window_->layoutIfNeeded();
    }
    // A point of a view, in window coordinates.
    static platform::Point inWindow(const platform::ViewPtr& view, platform::Point point) {
        // A null target view stands for the window's coordinates, and so does a null source view
        // in the conversions back.
        return view->convertPointToView(point, nullptr);
    }
    static platform::Point centreOf(const platform::ViewPtr& view) {
        // Taken from the bounds, which are in the view's own coordinates; the frame would add the
        // view's position a second time.
        return inWindow(view, {view->bounds().size.width / 2, view->bounds().size.height / 2});
    }

    static std::size_t recordSize(const std::shared_ptr<DVANativeAd>& ad, const std::string& list) {
        const platform::Value record = pageRecord(ad, list);
        // Gives 0 while the page has no such list, so the function can be polled before the first
        // report has arrived.
        return record.asArray() ? record.asArray()->size() : 0;
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create(Rect(0, 0, 320, 480));
};

// ---- Taps ----

TEST_F(NativeAdViewTest, ATapReportsTheTappedAssetItsPointAndTheLayoutSignals) {
    // What one case needs from a built ad view, in terms common to both classes. The shared
    // pointers keep the views and the ad alive for the length of the case.
    struct Layout {
        std::shared_ptr<platform::View> adView;
        std::shared_ptr<DVANativeAd> ad;
        // Points into the ad held by the field above and is valid only as long as that ad is.
        std::vector<Click>* clicks;
        platform::ViewPtr headline, hiddenBody, media;
        std::shared_ptr<DVAMediaContent> content;
    };
    // Both ad view classes, same layout: headline, a hidden body, a media view.
    auto build = [&](bool appInstall, bool video) {
        // Makes a fresh ad view for each case, so no click or impression carries over. The two
        // branches differ only in the classes and in the setter that takes the ad.
        Layout layout;
        layout.headline = label("Headline", Rect(10, 10, 200, 20));
        layout.hiddenBody = label("Body", Rect(10, 40, 200, 20));
        // Hidden yet still registered as the body below, so that a tap on its area shows whether
        // hidden assets are passed over.
        layout.hiddenBody->setHidden(true);
        layout.media = DVAMediaView::create(Rect(10, 70, 200, 100));
        layout.content = DVAMediaContent::create();
        layout.content->setHasVideoContent(video);
        // The content has a view of its own in both variants; only the video flag differs between
        // them.
        layout.content->setMediaView(platform::View::create());
        auto attributionView = DVANativeAdAttributionView::createWithAttribution(loadedAttribution());
        if (appInstall) {
            auto view = DVANativeAppInstallAdView::create(Rect(10, 100, 300, 250));
            for (auto& v : {layout.headline, layout.hiddenBody, layout.media}) view->addSubview(v);
            view->setHeadlineView(layout.headline);
            view->setBodyView(layout.hiddenBody);
            view->setMediaView(std::static_pointer_cast<DVAMediaView>(layout.media));
            auto ad = AppInstallAd::create();
            ad->setAdChoicesContentView(attributionView);
            ad->setMediaContent(layout.content);
            view->setNativeAppInstallAd(ad);
            layout.adView = view;
            layout.ad = ad;
            layout.clicks = &ad->clicks;
        } else {
            auto view = DVANativeContentAdView::create(Rect(10, 100, 300, 250));
            for (auto& v : {layout.headline, layout.hiddenBody, layout.media}) view->addSubview(v);
            view->setHeadlineView(layout.headline);
            view->setBodyView(layout.hiddenBody);
            view->setMediaView(std::static_pointer_cast<DVAMediaView>(layout.media));
            auto ad = ContentAd::create();
            ad->setAdChoicesContentView(attributionView);
            ad->setMediaContent(layout.content);
            view->setNativeContentAd(ad);
            layout.adView = view;
            layout.ad = ad;
            layout.clicks = &ad->clicks;
        }
        window_->addSubview(layout.adView);
        return layout;
    };
    struct Case {
        const char* name;
        bool appInstall;
        bool video;
        // A function and not a point, because the places of the badge's icon and text are known
        // only after layout.
        std::function<platform::Point(const Layout&)> where;
        std::optional<std::string> expected;  // nullopt: no click
        std::function<platform::ViewPtr(const Layout&)> clickedView;
    };
    // The static cast relies on build(), which gives both kinds of ad an attribution view as their
    // AdChoices content.
    auto badge = [](const Layout& l) {
        return std::static_pointer_cast<DVANativeAdAttributionView>(l.ad->adChoicesContentView());
    };
    // Names starting with 1 belong to content ads and those starting with 2 to app install ads. A
    // tap that meets no visible asset is reported as 1099 or 2099 on the ad view itself. For
    // example, (280, 240) lies inside the 300×250 ad view but outside the three assets, which end
    // at x 210 and y 170.
    const std::vector<Case> cases = {
        {"headline (content)", false, false, [](const Layout& l) { return centreOf(l.headline); }, "1001",
         [](const Layout& l) { return l.headline; }},
        {"headline (app install)", true, false, [](const Layout& l) { return centreOf(l.headline); }, "2001",
         [](const Layout& l) { return l.headline; }},
        {"attribution icon", false, false, [&](const Layout& l) { return centreOf(badge(l)->iconView()); }, "1007",
         [&](const Layout& l) { return badge(l)->iconView(); }},
        {"attribution icon (app install)", true, false,
         [&](const Layout& l) { return centreOf(badge(l)->iconView()); }, "2009",
         [&](const Layout& l) { return badge(l)->iconView(); }},
        {"attribution text", false, false, [&](const Layout& l) { return centreOf(badge(l)->textView()); }, "1008",
         [&](const Layout& l) { return badge(l)->textView(); }},
        {"attribution text (app install)", true, false,
         [&](const Layout& l) { return centreOf(badge(l)->textView()); }, "2010",
         [&](const Layout& l) { return badge(l)->textView(); }},
        {"hidden asset", false, false, [](const Layout& l) { return centreOf(l.hiddenBody); }, "1099",
         [](const Layout& l) { return l.adView; }},
        {"no asset there", true, false, [](const Layout& l) { return inWindow(l.adView, {280, 240}); }, "2099",
         [](const Layout& l) { return l.adView; }},
        {"media without video", false, false, [](const Layout& l) { return centreOf(l.media); }, "1009",
         [](const Layout& l) { return l.media; }},
        {"media without video (app install)", true, false, [](const Layout& l) { return centreOf(l.media); }, "2011",
         [](const Layout& l) { return l.media; }},
        {"media with video: the video page reports it", false, true,
         [](const Layout& l) { return centreOf(l.media); }, std::nullopt, nullptr},
        {"media with video (app install)", true, true, [](const Layout& l) { return centreOf(l.media); },
         std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout = build(c.appInstall, c.video);
        // Layout and the media view's content come in on a later turn, so the point is worked out
        // only after this.
        settle();
        const platform::Point point = c.where(layout);
        window_->tap(point);
        if (!c.expected) {
            EXPECT_TRUE(layout.clicks->empty());
            // Taken out on this path as well, so that the next case's ad view is the only one in
            // the window to be tapped.
            layout.adView->removeFromSuperview();
            continue;
        }
        ASSERT_EQ(layout.clicks->size(), 1u);
        const Click& click = layout.clicks->front();
        EXPECT_EQ(click.assetName, *c.expected);
        EXPECT_EQ(click.view.lock(), c.clickedView(layout));
        // The ad view sits at (10, 100). The headline's centre is (110, 20) inside it and (120,
        // 120) in the window, and the signal has to give the former.
        const platform::Point inAdView = layout.adView->convertPointFromView(point, nullptr);
        EXPECT_EQ(at(click.environment, {"click_signal", "asset_id"}).stringValue(), *c.expected);
        EXPECT_DOUBLE_EQ(at(click.environment, {"click_signal", "click_point", "x"}).doubleValue(), inAdView.x);
        EXPECT_DOUBLE_EQ(at(click.environment, {"click_signal", "click_point", "y"}).doubleValue(), inAdView.y);
        EXPECT_EQ(at(click.environment, {"click_signal", "click_point", "relative_to"}).stringValue(), "ad_view");
        // The layout snapshot goes with every click.
        const std::string headline = c.appInstall ? "2001" : "1001";
        const std::string icon = c.appInstall ? "2009" : "1007";
        EXPECT_EQ(at(click.environment, {"asset_view_signal", headline.c_str(), "text"}).stringValue(), "Headline");
        EXPECT_EQ(at(click.environment, {"asset_view_signal", headline.c_str(), "font_size"}).stringValue(), "17");
        // Asset frames are relative to the ad view: measured in the window the headline would be
        // at x 20.
        EXPECT_DOUBLE_EQ(at(click.environment, {"asset_view_signal", headline.c_str(), "frame", "x"}).doubleValue(),
                         10);
        // The badge's icon is in the snapshot although the test registers only the headline, the
        // body and the media view.
        EXPECT_TRUE(at(click.environment, {"asset_view_signal", icon.c_str(), "frame"}).isDictionary());
        // The ad view's own frame, unlike those of its assets, is given in window coordinates.
        EXPECT_DOUBLE_EQ(at(click.environment, {"ad_view_signal", "frame", "y"}).doubleValue(), 100);
        EXPECT_EQ(at(click.environment, {"ad_view_signal", "frame", "relative_to"}).stringValue(), "window");
        EXPECT_EQ(at(click.environment, {"scroll_view_signal", "contained_in_scroll_view"}).integerValue(), 0);
        layout.adView->removeFromSuperview();
    }
}

// A user whose language writes "1,5" gets the same text sizes in the signals.
TEST_F(NativeAdViewTest, TextSizeSignalsAreWrittenWithAPointUnderAUserLocale) {
    // German writes a decimal comma, so a size formatted through the user's locale would come out
    // as "12,5". The scope has to cover the call that collects the signals.
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    auto adView = DVANativeContentAdView::create(Rect(0, 0, 300, 200));
    auto headline = label("Hi", Rect(5, 6, 100, 20));
    headline->setFont(platform::Font::systemFontOfSize(12.5));
    adView->addSubview(headline);
    adView->setHeadlineView(headline);
    adView->setNativeContentAd(ContentAd::create());
    // Asked of the policy directly; signals can be collected without a tap and without a window.
    platform::Dictionary signals = adView->nativeAdViewPolicy()->nativeAdSignalDictionary();
    EXPECT_EQ(at(signals, {"asset_view_signal", "1001", "font_size"}).stringValue(), "12.5");
}

TEST_F(NativeAdViewTest, SignalsDescribeColoursTextSizesVisibilityAndTheEnclosingScrollView) {
    auto adView = DVANativeContentAdView::create(Rect(0, 0, 300, 200));
    auto headline = label("Hi", Rect(5, 6, 100, 20));
    headline->setFont(platform::Font::systemFontOfSize(12.5));
    headline->setTextColor(platform::Color::create(1, 0, 0, 1));
    headline->setBackgroundColor(platform::Color::create(0, 0, 1, 0.5));
    auto image = std::make_shared<platform::ImageView>(Rect(0, 30, 50, 50));
    image->setBackgroundColor(platform::Color::whiteColor());
    adView->addSubview(headline);
    adView->addSubview(image);
    adView->setHeadlineView(headline);
    adView->setImageView(image);
    auto ad = ContentAd::create();
    adView->setNativeContentAd(ad);
    auto policy = adView->nativeAdViewPolicy();

    // Not in any view tree: an all-zero frame and no visible area.
    platform::Dictionary signals = policy->nativeAdSignalDictionary();
    // The view was made 300 wide, but outside a window its frame is reported as zero.
    EXPECT_DOUBLE_EQ(at(signals, {"ad_view_signal", "frame", "width"}).doubleValue(), 0);
    EXPECT_EQ(at(signals, {"asset_view_signal", "1001", "visible_bounds", "relative_to"}).stringValue(), "ad_view");
    EXPECT_EQ(at(signals, {"asset_view_signal", "1001", "visible_bounds", "width"}).integerValue(), 0);
    // Without a window the asset's visible bounds are given relative to the ad view, so x is the
    // headline's own 5 while the width is 0.
    EXPECT_DOUBLE_EQ(at(signals, {"asset_view_signal", "1001", "visible_bounds", "x"}).doubleValue(), 5);
    EXPECT_EQ(at(signals, {"asset_view_signal", "1001", "font_size"}).stringValue(), "12.5");
    // Colours are packed as red, green, blue and alpha, one byte each from the top. Opaque red is
    // FF 00 00 FF, which is more than a signed 32-bit integer can hold, hence the long long
    // literal.
    EXPECT_EQ(at(signals, {"asset_view_signal", "1001", "text_color"}).integerValue(), 0xFF0000FFLL);
    // Half-transparent blue: 0.5 × 255 is 127.5, cut down to 127, so the alpha byte is 7F.
    EXPECT_EQ(at(signals, {"asset_view_signal", "1001", "background_color"}).integerValue(), 0x0000FF7FLL);
    EXPECT_TRUE(at(signals, {"asset_view_signal", "1005"}).isDictionary());
    // The image does have a white background; the signal is left out because of the kind of view.
    EXPECT_TRUE(at(signals, {"asset_view_signal", "1005", "background_color"}).isNull()) << "not for image views";
    EXPECT_EQ(at(signals, {"scroll_view_signal", "contained_in_scroll_view"}).integerValue(), 0);

    // In a scroll view, on screen.
    auto scroll = std::make_shared<platform::ScrollView>(Rect(0, 20, 320, 400));
    scroll->setContentSize({320, 1200});
    auto container = platform::View::create(Rect(0, 50, 320, 300));
    window_->addSubview(scroll);
    scroll->addSubview(container);
    container->addSubview(adView);
    // The same policy is asked again after the move. The signals describe the views at the moment
    // of the call and are not kept from the first one.
    signals = policy->nativeAdSignalDictionary();
    EXPECT_EQ(at(signals, {"scroll_view_signal", "contained_in_scroll_view"}).integerValue(), 1);
    EXPECT_DOUBLE_EQ(at(signals, {"scroll_view_signal", "content_size", "height"}).doubleValue(), 1200);
    EXPECT_DOUBLE_EQ(at(signals, {"scroll_view_signal", "scroll_view_size", "height"}).doubleValue(), 400);
    // The scroll view's 20 and the container's 50 add up to 70; the ad view itself is at 0 and
    // nothing has been scrolled.
    EXPECT_DOUBLE_EQ(at(signals, {"ad_view_signal", "frame", "y"}).doubleValue(), 70);
    // On screen the visible part is measured in the asset's own coordinates, and all 100 points of
    // the headline's width are visible.
    EXPECT_EQ(at(signals, {"asset_view_signal", "1001", "visible_bounds", "relative_to"}).stringValue(), "self");
    EXPECT_DOUBLE_EQ(at(signals, {"asset_view_signal", "1001", "visible_bounds", "width"}).doubleValue(), 100);
}

TEST_F(NativeAdViewTest, VideoClicksFromTheMediaPageBecomeClicksOnTheMediaAsset) {
    auto adView = DVANativeAppInstallAdView::create(Rect(0, 100, 300, 250));
    auto media = DVAMediaView::create(Rect(20, 30, 200, 100));
    adView->addSubview(media);
    window_->addSubview(adView);
    auto content = DVAMediaContent::create();
    content->setHasVideoContent(true);
    auto page = platform::View::create();
    content->setMediaView(page);
    auto ad = AppInstallAd::create();
    ad->setMediaContent(content);
    adView->setNativeAppInstallAd(ad);
    auto center = platform::NotificationCenter::defaultCenter();

    // Before a media view is registered the notification finds nothing.
    center->post(kDVANativeAdVideoClickNotification, page, {{"touchX", 5}, {"touchY", 6}});
    // The ad has its content and the page posted, but with no media view registered there is no
    // asset to report the click on.
    EXPECT_TRUE(ad->clicks.empty());

    adView->setMediaView(media);
    // The media view takes over the ad's content on a later turn, so the check below needs this.
    settle();
    EXPECT_EQ(media->mediaContent(), content) << "the media view shows the ad's media";
    center->post(kDVANativeAdVideoClickNotification, page, {{"touchX", 5}, {"touchY", platform::Array{}}});
    ASSERT_EQ(ad->clicks.size(), 1u);
    EXPECT_EQ(ad->clicks[0].assetName, "2011");
    EXPECT_EQ(ad->clicks[0].view.lock(), media);
    // The page's touch is moved by the media view's origin (20, 30) into ad view coordinates: 5 +
    // 20 gives 25. The y value posted is an array, which counts as 0, so only the 30 is left.
    EXPECT_DOUBLE_EQ(at(ad->clicks[0].environment, {"click_signal", "click_point", "x"}).doubleValue(), 25);
    EXPECT_DOUBLE_EQ(at(ad->clicks[0].environment, {"click_signal", "click_point", "y"}).doubleValue(), 30)
        << "a touch that is no number counts as 0";
    // A touch past any number the page could mean counts as 0 too: the click's
    // signals must still be written as JSON.
    center->post(kDVANativeAdVideoClickNotification, page, {{"touchX", "1e999"}, {"touchY", "-1e999"}});
    ASSERT_EQ(ad->clicks.size(), 2u);
    EXPECT_DOUBLE_EQ(at(ad->clicks[1].environment, {"click_signal", "click_point", "x"}).doubleValue(), 20);
    EXPECT_DOUBLE_EQ(at(ad->clicks[1].environment, {"click_signal", "click_point", "y"}).doubleValue(), 30);
    // A null result would mean that the environment could not be serialized.
    EXPECT_TRUE(dva_JSONStringPretty(ad->clicks[1].environment, false, nullptr));
    // Another view's notification is not this ad's.
    center->post(kDVANativeAdVideoClickNotification, platform::View::create(), {{"touchX", 1}});
    // The sender of the notification decides: only the view inside this ad's media content counts,
    // so the number of clicks stays at two.
    EXPECT_EQ(ad->clicks.size(), 2u);
}

TEST_F(NativeAdViewTest, TheMediaViewGetsTheAdsContentWhicheverComesFirst) {
    for (bool mediaFirst : {true, false}) {
        SCOPED_TRACE(mediaFirst ? "media view first" : "ad first");
        auto adView = DVANativeContentAdView::create(Rect(0, 0, 300, 250));
        auto media = DVAMediaView::create(Rect(0, 0, 100, 100));
        auto ad = ContentAd::create();
        auto content = DVAMediaContent::create();
        ad->setMediaContent(content);
        // Whichever of the ad and the media view is set second has to bring the two together, so
        // both orders must end with the same content in the view.
        if (mediaFirst) adView->setMediaView(media);
        adView->setNativeContentAd(ad);
        if (!mediaFirst) adView->setMediaView(media);
        settle();
        EXPECT_EQ(media->mediaContent(), content);
    }
}

// ---- Views and ads that go away ----

TEST_F(NativeAdViewTest, ViewsReleasedDuringATapCrashNothingAndNothingIsReportedTwice) {
    auto adView = DVANativeContentAdView::create(Rect(0, 100, 300, 250));
    auto headline = label("Headline", Rect(10, 10, 200, 20));
    adView->addSubview(headline);
    adView->setHeadlineView(headline);
    auto ad = ContentAd::create();
    // Lets the callback reach the ad view and the test see it destroyed without adding an owner
    // that would keep it alive.
    std::weak_ptr<platform::View> weakAdView = adView;
    // The publisher tears its ad view down from inside the click.
    ad->onClick = [&] {
        // The lock keeps the view alive for the length of its own removal. The two resets then
        // drop the test's references while the tap is still being handled.
        if (auto view = weakAdView.lock()) view->removeFromSuperview();
        adView.reset();
        headline.reset();
    };
    adView->setNativeContentAd(ad);
    window_->addSubview(adView);
    settle();
    // The headline covers x 10 to 210 and y 110 to 130 in the window, as the ad view starts at y
    // 100, so this point lies on it.
    window_->tap({110, 120});
    ASSERT_EQ(ad->clicks.size(), 1u);
    EXPECT_EQ(ad->clicks[0].assetName, "1001");
    settle();
    // Checked after another turn of the queue, so that deferred work which held the view for a
    // moment has finished.
    EXPECT_TRUE(weakAdView.expired()) << "the policy keeps no ad view alive";
    // The same place once more, with the ad view gone: nothing there may report a click now.
    window_->tap({110, 120});
    EXPECT_EQ(ad->clicks.size(), 1u);
    // The one impression was recorded by the first settle(), before the tap; tearing the view down
    // does not add another.
    EXPECT_EQ(ad->impressions.size(), 1u);
}

TEST_F(NativeAdViewTest, AnAssetViewThatGoesAwayDropsOutOfTheRegistry) {
    auto adView = DVANativeContentAdView::create(Rect(0, 100, 300, 250));
    auto headline = label("Headline", Rect(10, 10, 200, 20));
    adView->addSubview(headline);
    adView->setHeadlineView(headline);
    auto ad = ContentAd::create();
    adView->setNativeContentAd(ad);
    window_->addSubview(adView);
    headline->removeFromSuperview();
    // With the superview's reference already gone this releases the last owner. The registry must
    // not keep an asset view alive, and it must not list one that has gone.
    headline.reset();
    EXPECT_TRUE(adView->nativeAdViewPolicy()->registeredAssetViews().empty());
    EXPECT_FALSE(adView->headlineView());
    window_->tap({110, 120});
    ASSERT_EQ(ad->clicks.size(), 1u);
    // The tap is where the headline used to be. It falls through to the ad view and is reported as
    // a click on no asset.
    EXPECT_EQ(ad->clicks[0].assetName, "1099");
}

// ---- Registration ----

TEST_F(NativeAdViewTest, RegisteringCorrectsTouchHandlingOnceAndKeepsOneEntryPerOutlet) {
    auto adView = DVANativeContentAdView::create(Rect(0, 0, 300, 250));
    auto policy = adView->nativeAdViewPolicy();
    ASSERT_TRUE(policy);
    EXPECT_TRUE(adView->isUserInteractionEnabled());
    // The ad view brings its two recognizers from creation, before any asset or ad has been set.
    EXPECT_EQ(adView->gestureRecognizers().size(), 2u);

    auto headline = label("Headline", Rect(0, 0, 100, 20));
    // Both views start with the wrong setting: assets have to leave touches to the ad view, while
    // the media view has to take them itself. Registration reverses each and logs it.
    headline->setUserInteractionEnabled(true);
    auto media = DVAMediaView::create();
    media->setUserInteractionEnabled(false);
    captureLog();
    adView->setHeadlineView(headline);
    // The second registration finds the setting already corrected, so the message must appear only
    // once in the log.
    adView->setHeadlineView(headline);
    adView->setMediaView(media);
    const std::string log = loggedText();
    EXPECT_FALSE(headline->isUserInteractionEnabled());
    EXPECT_TRUE(media->isUserInteractionEnabled());
    // Counts by searching on from one character past the last match until nothing more is found.
    auto count = [&log](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("User interactions must be disabled on the asset view to enable click handling."), 1u);
    EXPECT_EQ(count("User interactions must be enabled on the DVAMediaView view to enable media interaction."), 1u);

    auto second = label("Other", Rect(0, 0, 100, 20));
    adView->setHeadlineView(second);
    auto registered = policy->registeredAssetViews();
    // The new headline and the media view. The replaced headline gives up its entry, so an outlet
    // does not gather several views.
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(adView->headlineView(), second);
    for (const auto& [view, name] : registered) EXPECT_NE(view, headline) << "the replaced view left the registry";
    adView->setHeadlineView(nullptr);
    // Setting null only removes the headline's entry and leaves the media view registered.
    EXPECT_EQ(policy->registeredAssetViews().size(), 1u);

    // A policy needs both an ad view and its names. With either one missing, creation gives null
    // and not a half-working object.
    EXPECT_FALSE(DVANativeAdViewPolicy::createWithAdView(nullptr, "1", "2", "3"));
    EXPECT_FALSE(DVANativeAdViewPolicy::createWithAdView(platform::View::create(), "1", std::nullopt, "3"));
}

// ---- Impressions ----

TEST_F(NativeAdViewTest, TheImpressionIsRecordedOnceWhenTheViewIsVisible) {
    auto adView = DVANativeAppInstallAdView::create(Rect(0, 100, 300, 250));
    auto headline = label("Headline", Rect(10, 10, 200, 20));
    adView->addSubview(headline);
    adView->setHeadlineView(headline);
    // The view is in the window and laid out at a visible place before it gets its ad, so the
    // check started by the ad can succeed on its first run.
    window_->addSubview(adView);
    auto ad = AppInstallAd::create();
    adView->setNativeAppInstallAd(ad);
    EXPECT_TRUE(ad->impressions.empty()) << "the first check waits for a later turn";
    settle();
    ASSERT_EQ(ad->impressions.size(), 1u);
    EXPECT_EQ(at(ad->impressions[0], {"asset_view_signal", "2001", "text"}).stringValue(), "Headline");
    // An impression carries the same layout snapshot as a click but has no click signal.
    EXPECT_TRUE(at(ad->impressions[0], {"click_signal"}).isNull());
    // Layout passes and moves in and out of the window are the occasions on which visibility could
    // be checked again. None of them may lead to a second impression.
    for (int i = 0; i < 3; ++i) {
        adView->setNeedsLayout();
        adView->layoutIfNeeded();
        adView->removeFromSuperview();
        window_->addSubview(adView);
    }
    settle();
    EXPECT_EQ(ad->impressions.size(), 1u);
}

TEST_F(NativeAdViewTest, AnOffScreenViewStartsOneMonitorAndRecordsWhenItComesIntoView) {
    // The window is 480 high, so a view at y 1000 is in the hierarchy but not visible.
    auto adView = DVANativeContentAdView::create(Rect(0, 1000, 300, 250));
    window_->addSubview(adView);
    auto ad = ContentAd::create();
    adView->setNativeContentAd(ad);
    settle();
    auto policy = adView->nativeAdViewPolicy();
    auto monitor = policy->impressionMonitor();
    // The first check found the view out of sight and left a monitor behind to keep looking.
    ASSERT_TRUE(monitor);
    for (int i = 0; i < 3; ++i) {
        adView->setNeedsLayout();
        adView->layoutIfNeeded();
    }
    // Repeated layout passes while the view is still hidden must go on with the same monitor.
    EXPECT_EQ(policy->impressionMonitor(), monitor) << "no second monitor";
    EXPECT_TRUE(ad->impressions.empty());
    adView->setFrame(Rect(0, 100, 300, 250));
    ASSERT_TRUE(waitFor([&] {
        // The monitor runs on the test clock, so each poll moves the time on by a quarter of a
        // second until it notices the view's new place.
        clock_.advance(0.25s);
        return !ad->impressions.empty();
    }));
    // The monitor is given up once the impression is recorded. The time and the layout pass that
    // follow confirm that nothing is left to record again.
    EXPECT_FALSE(policy->impressionMonitor());
    clock_.advance(5s);
    adView->setNeedsLayout();
    adView->layoutIfNeeded();
    settle();
    EXPECT_EQ(ad->impressions.size(), 1u);
}

// ---- AdChoices and overlay ----

TEST_F(NativeAdViewTest, AdChoicesIsPinnedToItsCornerBeneathTheOverlayAndRepinnedOnAnAdChange) {
    using platform::LayoutAttribute;
    // Pairs a corner with the two edges on which the badge has to be pinned.
    struct Case {
        DVAAdChoicesPosition corner;
        LayoutAttribute vertical, horizontal;
    };
    const std::vector<Case> cases = {
        {DVAAdChoicesPosition::TopRightCorner, LayoutAttribute::Top, LayoutAttribute::Right},
        {DVAAdChoicesPosition::TopLeftCorner, LayoutAttribute::Top, LayoutAttribute::Left},
        {DVAAdChoicesPosition::BottomRightCorner, LayoutAttribute::Bottom, LayoutAttribute::Right},
        {DVAAdChoicesPosition::BottomLeftCorner, LayoutAttribute::Bottom, LayoutAttribute::Left},
    };
    auto attribution = loadedAttribution();
    auto adView = DVANativeContentAdView::create(Rect(0, 100, 300, 250));
    window_->addSubview(adView);
    auto policy = adView->nativeAdViewPolicy();
    // Holds the old constraints strongly. Their addresses cannot be used again while they are
    // here, so comparing pointers reliably tells old from new.
    std::vector<platform::LayoutConstraintPtr> previous;
    std::shared_ptr<ContentAd> previousAd;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.corner));
        auto ad = ContentAd::create({}, cornerOptions(c.corner));
        auto badge = DVANativeAdAttributionView::createWithAttribution(attribution);
        ad->setAdChoicesContentView(badge);
        ad->overlay = DVAOverlayView::create();
        // From the second round on this replaces an ad that is still showing: the old one has to
        // be unloaded and its badge and overlay removed before the new ones take their place.
        adView->setNativeContentAd(ad);
        if (previousAd) {
            EXPECT_EQ(previousAd->unloads, 1) << "the replaced ad hears it was unloaded";
            EXPECT_FALSE(previousAd->adChoicesContentView()->superview());
            EXPECT_FALSE(previousAd->overlay->superview());
        }
        // The old constraints are gone, two new ones pin the corner.
        for (const auto& old : previous)
            for (const auto& installed : adView->constraints()) EXPECT_NE(old, installed);
        // The vertical pin comes first and the horizontal one second; the checks below depend on
        // that order.
        const auto& pins = policy->adChoicesViewConstraints();
        ASSERT_EQ(pins.size(), 2u);
        EXPECT_EQ(pins[0]->firstAttribute(), c.vertical);
        EXPECT_EQ(pins[1]->firstAttribute(), c.horizontal);
        // A copy, because the policy changes its own list when the next ad arrives.
        previous = pins;

        // A publisher's late subview is put beneath AdChoices and the overlay at the next layout.
        adView->addSubview(platform::View::create(Rect(0, 0, 10, 10)));
        adView->setNeedsLayout();
        window_->layoutIfNeeded();
        const auto& subviews = adView->subviews();
        ASSERT_GE(subviews.size(), 2u);
        EXPECT_EQ(subviews.back(), ad->overlay) << "the overlay is topmost";
        EXPECT_EQ(subviews[subviews.size() - 2], badge) << "AdChoices just beneath it";
        EXPECT_EQ(ad->overlay->frame(), adView->bounds()) << "the overlay fills the ad view";

        const Rect frame = badge->frame();
        const Rect area = adView->bounds();
        EXPECT_GT(frame.size.width, 0);
        const bool top = c.vertical == LayoutAttribute::Top;
        const bool left = c.horizontal == LayoutAttribute::Left;
        // A top badge starts at 0, while a bottom one has to end at the ad view's height: origin
        // plus height is 250. The horizontal check works the same way, with a right edge at 300.
        EXPECT_DOUBLE_EQ(top ? frame.origin.y : frame.origin.y + frame.size.height, top ? 0 : area.size.height);
        EXPECT_DOUBLE_EQ(left ? frame.origin.x : frame.origin.x + frame.size.width, left ? 0 : area.size.width);
        previousAd = ad;
    }
    // No ad: the last one is unloaded, its badge and overlay leave, later layouts record nothing.
    const std::size_t impressions = previousAd->impressions.size();
    // Clearing the ad unloads it as a replacement would, and the ad hears of it once.
    adView->setNativeContentAd(nullptr);
    EXPECT_EQ(previousAd->unloads, 1);
    EXPECT_FALSE(previousAd->adChoicesContentView()->superview());
    EXPECT_FALSE(previousAd->overlay->superview());
    adView->setNeedsLayout();
    window_->layoutIfNeeded();
    settle();
    // Compared with the count taken before the ad was cleared, as the view is still visible and a
    // late check could otherwise add one.
    EXPECT_EQ(previousAd->impressions.size(), impressions);
}

TEST_F(NativeAdViewTest, ThePublishersAdChoicesViewHostsTheBadgeWhenTheAdAllowsIt) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        auto adView = DVANativeAppInstallAdView::create(Rect(0, 100, 300, 250));
        // An ordinary subview of the ad view, 60×30 at (200, 200), registered as the place where
        // the publisher wants the badge.
        auto slot = DVAAdChoicesView::create(Rect(200, 200, 60, 30));
        adView->addSubview(slot);
        adView->setAdChoicesView(slot);
        window_->addSubview(adView);
        // The permission comes with the ad's own data, under "attribution", and not from the view.
        auto ad = AppInstallAd::create(
            {{"attribution", platform::Dictionary{{"allow_pub_rendering", allowed}}}});
        auto badge = DVANativeAdAttributionView::createWithAttribution(loadedAttribution());
        ad->setAdChoicesContentView(badge);
        adView->setNativeAppInstallAd(ad);
        adView->setNeedsLayout();
        window_->layoutIfNeeded();
        EXPECT_EQ(adView->nativeAdViewPolicy()->shouldAllowPublisherRenderAdChoices(), allowed);
        // Without the permission the badge goes straight into the ad view as usual, and the
        // publisher's view stays empty.
        EXPECT_EQ(badge->superview(), allowed ? platform::ViewPtr(slot) : platform::ViewPtr(adView));
        EXPECT_EQ(slot->adChoicesContentView(), allowed ? platform::ViewPtr(badge) : nullptr);
        if (allowed) {
            EXPECT_EQ(adView->subviews().back(), slot) << "not brought to the front";
            // Centred in the publisher's view; a tap on its icon still names the icon.
            window_->tap(centreOf(badge->iconView()));
            // The badge is now two levels below the ad view, and the tap must still find the icon
            // inside it.
            ASSERT_EQ(ad->clicks.size(), 1u);
            EXPECT_EQ(ad->clicks[0].assetName, "2009");
        }
        adView->removeFromSuperview();
    }
    // The same content twice is not added again.
    auto slot = DVAAdChoicesView::create();
    auto content = platform::View::create(Rect(0, 0, 10, 10));
    slot->setAdChoicesContentView(content);
    auto other = platform::View::create();
    // Put on top of the content. If setting the same content again removed and added it, the
    // content would end up last in place of this view.
    slot->addSubview(other);
    slot->setAdChoicesContentView(content);
    EXPECT_EQ(slot->subviews().back(), other);
}

// ---- The badge ----

TEST_F(NativeAdViewTest, TheBadgesIconAreaIsTheLargestIconWidthByTheLargestHeight) {
    auto withIcons = DVANativeAdAttributionView::createWithAttribution(loadedAttribution());
    // The width comes from the 20×10 icon and the height from the 15×15 one, so the area matches
    // neither of them exactly.
    EXPECT_EQ(withIcons->iconAreaSize(), platform::Size(20, 15));
    EXPECT_FALSE(withIcons->isHidden());
    EXPECT_EQ(withIcons->iconView()->views().size(), 2u);
    EXPECT_EQ(withIcons->textView()->text(), "AdChoices");
    const platform::Size size = withIcons->intrinsicContentSize();
    EXPECT_GE(size.height, 15);
    // The badge is given just the size it asks for, so the icon area must fit in at full size and
    // end at the right edge.
    withIcons->setFrame({{0, 0}, size});
    withIcons->layoutIfNeeded();
    EXPECT_EQ(withIcons->iconView()->frame().size, platform::Size(20, 15));
    EXPECT_DOUBLE_EQ(withIcons->iconView()->frame().origin.x + 20, size.width) << "the icon area closes the badge";
    EXPECT_DOUBLE_EQ(withIcons->layer()->cornerRadius(), 3.0);

    auto textOnly = DVANativeAdAttributionView::createWithAttribution(
        DVANativeAdAttribution::createWithDictionary({{"text", "Ad"}}));
    // Without images the icon area is empty, but a text alone is enough to keep the badge visible.
    // With neither, the badge hides itself.
    EXPECT_EQ(textOnly->iconAreaSize(), platform::Size(0, 0));
    EXPECT_FALSE(textOnly->isHidden());
    auto nothing = DVANativeAdAttributionView::createWithAttribution(DVANativeAdAttribution::createWithDictionary({}));
    EXPECT_TRUE(nothing->isHidden());
}

// ---- End to end ----

TEST_F(NativeAdViewTest, ALoadedAdsClickAndImpressionReachTheSupportPage) {
    server_->setScenario(bridgetest::json(R"({"native": {"template_id": 2}})"));
    auto loader = makeLoader({"2"});
    ASSERT_TRUE(loadAndWait(loader));
    // The ad loader's own description is added to the failure message if an error was reported,
    // and the lookup is skipped when there is none.
    ASSERT_EQ(delegate_->appInstallAds.size(), 1u)
        << (delegate_->failures.empty() ? "" : delegate_->failures[0].description());
    auto ad = delegate_->appInstallAds[0];
    auto adView = DVANativeAppInstallAdView::create(Rect(0, 100, 300, 250));
    auto headline = label(*ad->headline(), Rect(10, 10, 200, 20));
    adView->addSubview(headline);
    adView->setHeadlineView(headline);
    window_->addSubview(adView);
    adView->setNativeAppInstallAd(ad);
    settle();
    // Recorded through the policy's visibility check, as the test makes no report by hand.
    ASSERT_TRUE(ad->hasRecordedImpression());
    // The loaded ad makes its own attribution view; here the test does not set one.
    ASSERT_TRUE(dynamic_cast<DVANativeAdAttributionView*>(ad->adChoicesContentView().get()));
    // Two separate calls must give the same object, otherwise a badge already placed in a view
    // would not be the one the ad returns later.
    EXPECT_EQ(ad->adChoicesContentView(), ad->adChoicesContentView()) << "made once";
    window_->tap(centreOf(headline));
    ASSERT_TRUE(waitFor([&] { return recordSize(ad, "clicks") == 1; }));
    // Kept in a local because the click pointer below leads into it.
    const platform::Value clicks = pageRecord(ad, "clicks");
    const platform::Dictionary* click = clicks.asArray()->at(0).asDictionary();
    ASSERT_TRUE(click);
    EXPECT_EQ(at(*click, {"click_signal", "asset_id"}).stringValue(), "2001");
    // The text is taken from the label when the tap is handled and makes the whole way to the
    // page's record unchanged.
    EXPECT_EQ(at(*click, {"asset_view_signal", "2001", "text"}).stringValue(), *ad->headline());
    ASSERT_TRUE(waitFor([&] { return recordSize(ad, "impressions") == 1; }));
}

} // namespace
