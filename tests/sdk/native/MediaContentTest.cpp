// A native ad's video against the reference servers' video support page: the
// page loads into the content's private slot and gets the video description,
// the placeholder stands in until then, the publisher's start-muted choice
// reaches the page, loads that cannot start or finish fail with their texts
// (the time-out on the manual clock), and the media view hosts what the
// content offers when it is given the content.
#include "NativeTestSupport.h"
#include "tests/sdk/foundation/ApplicationTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/MediaClips.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"
#include "sdk/native/DVAMediaContent.h"
#include "sdk/native/DVAMediaView.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/web/DVAWebKitWebView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

using platform::Rect;

// One load's outcome.
struct AssetOutcome {
    bool done = false;
    std::optional<platform::Error> error;
};

class MediaContentTest : public nativetest::NativeTest {
protected:
    void TearDown() override {
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        NativeTest::TearDown();
    }

    // Lets deferred main-queue work run.
    void settle() {
        bool turned = false;
        platform::DispatchQueue::main()->async([&] { turned = true; });
        ASSERT_TRUE(waitFor([&] { return turned; }));
    }
    DVAAssetCompletionHandler record(AssetOutcome& outcome) {
        return [&outcome](const std::optional<platform::Error>& error) {
            outcome.done = true;
            outcome.error = error;
        };
    }
    std::string clipURL() const { return server_->baseURL() + adserver::kVideoFolder + "clip.webm"; }
    // The video page's record of one list.
    static platform::Value pageState(const std::shared_ptr<DVAMediaContent>& content, const std::string& list) {
        return bridgetest::jsonInAdView(
            content->slot()->adView(),
            "JSON.stringify(window.KestraneNativeVideo ? window.KestraneNativeVideo.state." + list + " : null)");
    }
    static std::size_t pageCount(const std::shared_ptr<DVAMediaContent>& content, const std::string& list) {
        const platform::Value value = pageState(content, list);
        return value.isArray() ? value.asArray()->size() : 0;
    }
    // Content of the reference clip, loaded and rendered by its video page.
    std::shared_ptr<DVAMediaContent> renderedContent() {
        const platform::Dictionary description{{"url", clipURL()}};
        auto content = DVAMediaContent::createWithVideoDictionaryPlaceholderImageVideoOptions(description, nullptr, nullptr);
        AssetOutcome outcome;
        content->loadVideoWithCompletionHandler(record(outcome));
        EXPECT_TRUE(waitFor([&] { return outcome.done && pageCount(content, "rendered") == 1; }));
        EXPECT_FALSE(outcome.error) << outcome.error->description();
        return content;
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create();
};

TEST_F(MediaContentTest, TheVideoPageGetsTheDescriptionAndBecomesTheMediaAfterThePlaceholder) {
    auto placeholder = DVANativeAdImage::createWithImage(platform::Image::filled({40, 30}, platform::Color::redColor()));
    auto options = DVAVideoOptions::create();
    options->setStartMuted(true);
    const platform::Dictionary description{{"url", clipURL()}, {"width", 16}, {"height", 9}};
    auto content = DVAMediaContent::createWithVideoDictionaryPlaceholderImageVideoOptions(description, placeholder, options);
    options->setStartMuted(false);
    EXPECT_TRUE(content->videoOptions()->startMuted()) << "the options are copied";

    // Before the load: the placeholder, in an aspect-fit image view made once.
    auto placeholderView = std::dynamic_pointer_cast<platform::ImageView>(content->mediaView());
    ASSERT_TRUE(placeholderView);
    EXPECT_EQ(placeholderView->image(), placeholder->image());
    EXPECT_EQ(placeholderView->contentMode(), platform::ContentMode::ScaleAspectFit);
    EXPECT_EQ(content->mediaView(), placeholderView);
    EXPECT_FALSE(content->videoController());
    EXPECT_FALSE(content->hasVideoContent());

    AssetOutcome outcome;
    content->loadVideoWithCompletionHandler(record(outcome));
    EXPECT_FALSE(outcome.done) << "never inside the call";
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_TRUE(content->hasLoaded());
    EXPECT_EQ(server_->hitCount(adserver::kNativeVideoSupportPagePath), 1u);
    auto adView = content->slot()->adView();
    EXPECT_EQ(content->mediaView(), adView);
    EXPECT_EQ(content->videoController(), adView->videoController());
    EXPECT_TRUE(content->videoController()->startMuted());

    // The page renders the description and reports its video.
    ASSERT_TRUE(waitFor([&] { return pageCount(content, "rendered") == 1; }));
    const platform::Value rendered = pageState(content, "rendered")[0];
    EXPECT_EQ(rendered["url"].stringValue(), clipURL());
    EXPECT_EQ(rendered["width"].integerValue(), 16);
    ASSERT_TRUE(waitFor([&] { return content->hasVideoContent() && content->videoController()->aspectRatio() > 0; }));
    EXPECT_NEAR(content->videoController()->aspectRatio(), 16.0 / 9.0, 1e-6);
    // The publisher's choice reached the page as its initial state.
    ASSERT_TRUE(waitFor([&] { return pageCount(content, "commands") >= 1; }));
    const platform::Value command = pageState(content, "commands")[0];
    EXPECT_EQ(command["action"].stringValue(), "initialState");
    EXPECT_EQ(command["muteStart"].stringValue(), "1");

    // Loaded content completes a new load at once, without a new page.
    AssetOutcome again;
    content->loadVideoWithCompletionHandler(record(again));
    ASSERT_TRUE(waitFor([&] { return again.done; }));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(server_->hitCount(adserver::kNativeVideoSupportPagePath), 1u);
}

// The page goes with its web process: each time it is loaded again and
// given the video once, a few times in a row; after that it is left gone,
// rather than take every page of its process down with it again and again.
struct PageLosses {
    const char* name;
    std::size_t losses;    // of the page's process, in a row
    std::size_t reloaded;  // of them, the ones after which the page is loaded again
};

class MediaContentLossTest : public MediaContentTest, public ::testing::WithParamInterface<PageLosses> {};

TEST_P(MediaContentLossTest, AVideoPageThatWentWithItsWebProcessIsLoadedAgainAFewTimesInARow) {
    const PageLosses& row = GetParam();
    auto content = renderedContent();
    ASSERT_FALSE(HasFailure());
    const auto slot = content->slot();
    const auto media = content->mediaView();
    const auto pageLoads = [&] { return server_->hitCount(adserver::kNativeVideoSupportPagePath); };

    for (std::size_t loss = 1; loss <= row.losses; ++loss) {
        SCOPED_TRACE(loss);
        ASSERT_FALSE(platform::testing::killWebProcesses().empty());
        if (loss > row.reloaded) {
            ASSERT_TRUE(waitFor([&] { return slot->state() == DVASlotState::Failed; })) << "the page's end is heard";
            continue;
        }
        // The media would stay blank: the page is loaded again and given the video.
        ASSERT_TRUE(waitFor([&] {
            return pageLoads() == loss + 1 && slot->state() == DVASlotState::ValidAd && pageCount(content, "rendered") == 1;
        })) << pageLoads() << " loads";
        EXPECT_EQ(pageState(content, "rendered")[0]["url"].stringValue(), clipURL());
        EXPECT_EQ(content->slot(), slot);
        EXPECT_EQ(content->mediaView(), media);
        EXPECT_TRUE(content->hasLoaded());
    }
    platform::testing::spinMain(0.5);
    EXPECT_EQ(pageLoads(), row.reloaded + 1) << "loaded again once per loss, and no more after the last reload";
}

INSTANTIATE_TEST_SUITE_P(Losses, MediaContentLossTest,
                         ::testing::Values(PageLosses{"Once", 1, 1},
                                           PageLosses{"AgainAndAgain", kDVAMediaContentQuickReloadLimit + 1,
                                                      kDVAMediaContentQuickReloadLimit}),
                         [](const ::testing::TestParamInfo<PageLosses>& info) { return std::string(info.param.name); });

// The reload of a page that went with its web process fails (here the
// server's error): the page is loaded again.
TEST_F(MediaContentTest, AVideoPageWhoseReloadFailsIsLoadedAgain) {
    auto content = renderedContent();
    ASSERT_FALSE(HasFailure());
    const auto slot = content->slot();

    // The next load of the page meets a server error.
    server_->setScenario(platform::Dictionary{
        {"sinks", platform::Dictionary{{"/sink/video.html", platform::Dictionary{{"status", 500}, {"hold", "page"}}}}}});
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(platform::Value(server_->baseURL() + "/sink/video.html"), kDVANativeVideoSupportURLKey);
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    // The reload is under way (the server holds its answer until the test lets it go).
    ASSERT_TRUE(waitFor([&] { return slot->state() != DVASlotState::ValidAd && slot->state() != DVASlotState::Failed; }));
    defaults->removeObjectForKey(kDVANativeVideoSupportURLKey);
    server_->release("page");

    ASSERT_TRUE(waitFor([&] {
        return server_->hitCount(adserver::kNativeVideoSupportPagePath) == 2 && slot->state() == DVASlotState::ValidAd &&
               pageCount(content, "rendered") == 1;
    })) << "the video page never came back";
    EXPECT_EQ(server_->hitCount("/sink/video.html"), 1u);
}

// The page goes with its web process while the application is in the
// background, where slots load nothing: it is loaded again once the
// application is back.
TEST_F(MediaContentTest, AVideoPageThatWentInTheBackgroundIsLoadedAgainWhenTheApplicationIsBack) {
    auto content = renderedContent();
    ASSERT_FALSE(HasFailure());
    const auto slot = content->slot();

    auto application = platform::Application::sharedApplication();
    applicationtest::ApplicationInBackground inBackground;
    ASSERT_FALSE(DVAApplication::sharedInstance()->slotsLoadNow());
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return slot->state() == DVASlotState::Failed; })) << "the page's end is heard";
    platform::testing::spinMain(0.3);
    EXPECT_EQ(server_->hitCount(adserver::kNativeVideoSupportPagePath), 1u) << "no page loads in the background";

    application->enterForeground();
    ASSERT_TRUE(waitFor([&] {
        return server_->hitCount(adserver::kNativeVideoSupportPagePath) == 2 && slot->state() == DVASlotState::ValidAd &&
               pageCount(content, "rendered") == 1;
    })) << "the video page never came back";
}

TEST_F(MediaContentTest, LoadsThatCannotStartOrFinishFailWithTheirTexts) {
    // No description.
    auto empty = DVAMediaContent::create();
    EXPECT_FALSE(empty->mediaView()) << "no placeholder, nothing to show";
    AssetOutcome none;
    empty->loadVideoWithCompletionHandler(record(none));
    ASSERT_TRUE(waitFor([&] { return none.done; }));
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code, kDVAErrorInternalError);
    EXPECT_EQ(none.error->localizedDescription(), "Failed to load video. Empty video configuration.");

    // A second load while one is pending: refused, and the first still completes.
    auto content = DVAMediaContent::createWithVideoDictionary({{"url", clipURL()}});
    AssetOutcome first;
    AssetOutcome second;
    content->loadVideoWithCompletionHandler(record(first));
    content->loadVideoWithCompletionHandler(record(second));
    content->loadVideoWithCompletionHandler(nullptr);
    ASSERT_TRUE(waitFor([&] { return second.done; }));
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code, kDVAErrorInternalError);
    EXPECT_EQ(second.error->localizedDescription(), "Video load request already in progress.");
    ASSERT_TRUE(waitFor([&] { return first.done; }));
    EXPECT_FALSE(first.error);

    // A description the page cannot be given as JSON fails before any page loads.
    auto unencodable = DVAMediaContent::createWithVideoDictionary({{"length", platform::Value(std::nan(""))}});
    AssetOutcome encoded;
    unencodable->loadVideoWithCompletionHandler(record(encoded));
    ASSERT_TRUE(waitFor([&] { return encoded.done; }));
    ASSERT_TRUE(encoded.error);
    EXPECT_EQ(encoded.error->code, kDVAErrorInternalError);
    EXPECT_NE(encoded.error->localizedDescription().find("can't be JSON encoded."), std::string::npos)
        << encoded.error->localizedDescription();
    EXPECT_FALSE(unencodable->hasLoaded());
}

TEST_F(MediaContentTest, APageThatNeverLoadsTimesOutOnTheClock) {
    struct Case {
        std::optional<platform::Value> configured;
        double seconds;
    };
    const Case cases[] = {
        {std::nullopt, 10.0},
        {platform::Value(2.5), 2.5},
        {platform::Value("2.5"), 2.5},
        {platform::Value("-3"), 10.0},  // no usable time: the default
        {platform::Value("1e12"), 10.0},
    };
    int round = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.seconds);
        auto defaults = platform::UserDefaults::standard();
        if (row.configured) defaults->setObjectForKey(*row.configured, kDVANativeVideoLoadTimeoutKey);
        else defaults->removeObjectForKey(kDVANativeVideoLoadTimeoutKey);
        // The page's address is answered only when the test lets it go: never.
        defaults->setObjectForKey(platform::Value(imageURL(8, 8, "&hold=never" + std::to_string(round++))),
                                  kDVANativeVideoSupportURLKey);
        auto content = DVAMediaContent::createWithVideoDictionary({{"url", clipURL()}});
        AssetOutcome outcome;
        content->loadVideoWithCompletionHandler(record(outcome));
        clock_.advance(platform::Seconds(row.seconds - 0.1));
        settle();
        EXPECT_FALSE(outcome.done);
        clock_.advance(0.1s);
        ASSERT_TRUE(waitFor([&] { return outcome.done; }));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, kDVAErrorTimeout);
        EXPECT_EQ(outcome.error->localizedDescription(), "Video load has timed out.");
        EXPECT_FALSE(content->hasLoaded());
    }
}

TEST_F(MediaContentTest, ALoadAfterAFailedOneHasItsOwnTimeOut) {
    auto defaults = platform::UserDefaults::standard();
    defaults->removeObjectForKey(kDVANativeVideoLoadTimeoutKey);
    int closedPort;
    {
        platform::testing::LoopbackServer gone;
        closedPort = gone.port();
    }
    defaults->setObjectForKey(platform::Value("http://127.0.0.1:" + std::to_string(closedPort) + "/video.html"),
                              kDVANativeVideoSupportURLKey);
    auto content = DVAMediaContent::createWithVideoDictionary({{"url", clipURL()}});
    AssetOutcome failed;
    content->loadVideoWithCompletionHandler(record(failed));
    ASSERT_TRUE(waitFor([&] { return failed.done; }));
    ASSERT_TRUE(failed.error);
    ASSERT_NE(failed.error->code, kDVAErrorTimeout) << "the page could not be reached";

    // The next load's page is answered only when the test lets it go: never.
    defaults->setObjectForKey(platform::Value(imageURL(8, 8, "&hold=never-again")), kDVANativeVideoSupportURLKey);
    ASSERT_TRUE(clock_.advanceAndRunDueMainBlocks(6s));
    AssetOutcome pending;
    content->loadVideoWithCompletionHandler(record(pending));
    // Past the failed load's time limit, short of this one's.
    ASSERT_TRUE(clock_.advanceAndRunDueMainBlocks(4.5s));
    settle();
    EXPECT_FALSE(pending.done) << "timed out by the time limit of the load before";
    clock_.advance(5.5s);
    ASSERT_TRUE(waitFor([&] { return pending.done; }));
    ASSERT_TRUE(pending.error);
    EXPECT_EQ(pending.error->localizedDescription(), "Video load has timed out.");
}

TEST_F(MediaContentTest, TheVideoPageAddressIsAWebAddress) {
    const std::string builtIn = server_->baseURL() + kDVANativeVideoSupportPagePath;
    struct Case {
        std::optional<std::string> configured;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, builtIn},
        {"https://video.example/page.html", "https://video.example/page.html"},
        {"http://video.example/page.html", "http://video.example/page.html"},
        {"file:///etc/passwd", builtIn},
        {"javascript:alert(1)", builtIn},
        {"not a url", builtIn},
    };
    for (const auto& row : cases) {
        auto defaults = platform::UserDefaults::standard();
        if (row.configured) defaults->setObjectForKey(platform::Value(*row.configured), kDVANativeVideoSupportURLKey);
        else defaults->removeObjectForKey(kDVANativeVideoSupportURLKey);
        auto url = DVAMediaContent::videoSupportURL();
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), row.expected) << row.configured.value_or("(none)");
    }
}

TEST_F(MediaContentTest, TheMediaViewHostsWhatTheContentOffersWhenItIsGiven) {
    auto placeholder = DVANativeAdImage::createWithImage(platform::Image::filled({40, 30}, platform::Color::redColor()));
    auto content = DVAMediaContent::createWithVideoDictionaryPlaceholderImageVideoOptions(
        platform::Dictionary{{"url", clipURL()}}, placeholder, nullptr);
    auto media = DVAMediaView::create(Rect(10, 20, 200, 100));
    window_->addSubview(media);
    window_->makeKeyAndVisible();

    media->setMediaContent(content);
    auto hosted = media->mediaView();
    ASSERT_TRUE(std::dynamic_pointer_cast<platform::ImageView>(hosted));
    EXPECT_EQ(hosted->superview(), media);
    EXPECT_EQ(hosted->frame(), Rect(0, 0, 200, 100));
    EXPECT_EQ(hosted->autoresizingMask(), platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    EXPECT_EQ(media->intrinsicContentSize(), platform::Size(40, 30)) << "the image's own size";
    EXPECT_EQ(content->delegate(), media);

    AssetOutcome outcome;
    content->loadVideoWithCompletionHandler(record(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error);
    // The view was chosen when the content was given: still the placeholder.
    EXPECT_EQ(media->mediaView(), hosted);

    // Given again, it hosts the video page in the placeholder's place.
    media->setMediaContent(content);
    auto adView = content->slot()->adView();
    EXPECT_EQ(media->mediaView(), adView);
    EXPECT_EQ(adView->superview(), media);
    EXPECT_FALSE(hosted->superview());
    EXPECT_EQ(adView->frame(), Rect(0, 0, 200, 100));
    EXPECT_EQ(media->intrinsicContentSize(), platform::Size(200, 100)) << "no video size yet: the page's frame";
    // The slot places the page in the interface through the content.
    auto frame = content->frameInInterface();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, Rect(10, 20, 200, 100));

    // Leaving the window reaches the content's slot.
    int left = 0;
    auto center = platform::NotificationCenter::defaultCenter();
    center->addObserver(this, [&](const platform::Notification&) { ++left; }, kDVASlotDidLeaveWindowNotification,
                        content->slot().get());
    media->removeFromSuperview();
    EXPECT_EQ(left, 1);
    EXPECT_EQ(content->frameInInterface(), Rect{}) << "out of any window";
    center->removeObserver(this);

    // Other content: the old one is let go.
    auto other = DVAMediaContent::create();
    media->setMediaContent(other);
    EXPECT_EQ(content->delegate(), nullptr);
    EXPECT_FALSE(media->mediaView());
    EXPECT_FALSE(adView->superview());
    EXPECT_EQ(media->intrinsicContentSize(), platform::Size(0, 0));
}

TEST_F(MediaContentTest, NativeAdsPlayTheirVideoAndHandOutItsController) {
    struct Case {
        const char* templateID;
        bool video;
    };
    const Case cases[] = {{"2", true}, {"1", true}, {"2", false}};
    std::size_t pages = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.templateID) + (row.video ? " with video" : " without video"));
        const std::string video =
            row.video ? R"(, "ad": {"video": {"url": ")" + clipURL() + R"(", "width": 4, "height": 3}})" : std::string();
        server_->setScenario(bridgetest::json(R"({"native": {"template_id": )" + std::string(row.templateID) + video + "}}"));
        auto options = DVAVideoOptions::create();
        options->setStartMuted(true);
        auto loader = makeLoader({"1", "2"}, {options});
        ASSERT_TRUE(loadAndWait(loader));
        ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].description();
        std::shared_ptr<DVANativeAd> ad;
        std::vector<DVANativeAdImagePtr> images;
        if (std::string(row.templateID) == "2") {
            ad = delegate_->appInstallAds.back();
            images = delegate_->appInstallAds.back()->images();
        } else {
            ad = delegate_->contentAds.back();
            images = delegate_->contentAds.back()->images();
        }
        auto controller = ad->videoController();
        ASSERT_TRUE(controller);
        auto content = ad->mediaContent();
        ASSERT_TRUE(content) << "made with or without a video";
        ASSERT_FALSE(images.empty());
        EXPECT_EQ(content->placeholderImage(), images[0]);
        if (!row.video) {
            // No video page: the first image is the media, as a publisher's media view shows it.
            EXPECT_FALSE(content->hasLoaded());
            EXPECT_FALSE(content->slot()) << "no private slot for content without a video";
            EXPECT_FALSE(controller->hasVideoContent());
            EXPECT_EQ(server_->hitCount(adserver::kNativeVideoSupportPagePath), pages);
            auto media = DVAMediaView::create(Rect(0, 0, 80, 60));
            media->setMediaContent(content);
            auto shown = std::dynamic_pointer_cast<platform::ImageView>(media->mediaView());
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->image(), images[0]->image());
            EXPECT_GT(media->snapshotImage(1)->pixelColor(40, 30)->alpha(), 0.0) << "the image is drawn";
            continue;
        }
        ++pages;
        EXPECT_TRUE(content->hasLoaded()) << "the ad arrives with its video page loaded";
        EXPECT_EQ(server_->hitCount(adserver::kNativeVideoSupportPagePath), pages);
        EXPECT_EQ(controller->internalVideoController(), content->videoController());
        EXPECT_TRUE(controller->startMuted()) << "the loader's video option";
        ASSERT_TRUE(waitFor([&] { return controller->hasVideoContent() && controller->aspectRatio() > 0; }));
        EXPECT_NEAR(controller->aspectRatio(), 4.0 / 3.0, 1e-6);
    }
}

TEST_F(MediaContentTest, TheVideoPagePlaysARealClipAndTheMediaViewTakesItsSize) {
    platform::testing::LoopbackServer media;
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
    ASSERT_FALSE(clip.empty());
    platform::testing::Route route;
    route.contentType = "video/webm";
    route.body = clip;
    media.route("/clip.webm", route);
    server_->setScenario(bridgetest::json(R"({"native_video_page": {"autoplay": true}})"));

    auto content = DVAMediaContent::createWithVideoDictionary({{"url", media.url("/clip.webm")}});
    AssetOutcome outcome;
    content->loadVideoWithCompletionHandler(record(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error);
    auto view = DVAMediaView::create(Rect(0, 0, 200, 100));
    window_->addSubview(view);
    window_->makeKeyAndVisible();
    view->setMediaContent(content);
    ASSERT_EQ(view->mediaView(), content->slot()->adView());

    // Once the clip can play, its size becomes the media view's natural size, and the page plays it to its end.
    auto adView = content->slot()->adView();
    ASSERT_TRUE(waitFor([&] { return adView->videoSize().width > 0; }));
    const platform::Size videoSize = adView->videoSize();
    EXPECT_DOUBLE_EQ(videoSize.width / videoSize.height, 160.0 / 120.0) << "the clip's size in points";
    EXPECT_EQ(view->intrinsicContentSize(), videoSize);
    auto controller = content->videoController();
    ASSERT_TRUE(waitFor([&] { return controller->videoPlaybackState() == kDVAVideoPlaybackStateEnded; }));
    EXPECT_NEAR(controller->aspectRatio(), 160.0 / 120.0, 1e-6);
    EXPECT_GT(controller->videoDuration(), 0.5);
}

} // namespace
