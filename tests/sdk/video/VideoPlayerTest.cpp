// The ad video player under a real ad page: what the page hears
// ("onVideoEvent"), the buffering notifications, the delegate, the reports
// to the audio-video manager, refused sources, a failing clip, and the zcache
// road with its fallback, on clips served over HTTP.
#include "../render/AdPageTestSupport.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/MediaClips.h"
#include "platform/ui/Screen.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/startup/DVAMobileAds.h"
#include "sdk/video/DVAAudioVideoManager.h"
#include "sdk/video/DVAVideoPlayer.h"

#include <gtest/gtest.h>

#include <regex>

using adpagetest::AdPageTest;
using platform::URL;

namespace {

using Strings = std::vector<std::string>;

// Stores the address of each load the delegate hears of, with a null one as an empty string, and
// whether the platform player handed over is the one that player() returns.
struct PlayerDelegateRecorder : DVAVideoPlayerDelegate {
    void playerDidLoadURLWithAVPlayer(const std::shared_ptr<DVAVideoPlayer>& player, const platform::URLPtr& url,
                                      const platform::PlayerPtr& avPlayer) override {
        loads.push_back(url ? url->absoluteString() : "");
        sameAVPlayer = avPlayer == player->player();
    }
    Strings loads;
    bool sameAVPlayer = false;
};

class VideoPlayerTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        // A skip or fatal failure inside the base SetUp only leaves that function, so it has to be
        // checked here before the page and the server are used.
        if (IsSkipped() || HasFatalFailure()) return;
        const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
        ASSERT_FALSE(clip.empty());
        platform::testing::Route video;
        video.contentType = "video/webm";
        video.body = clip;
        media_.route("/clip.webm", video);
        platform::testing::Route text;
        text.contentType = "video/webm";
        // The content type claims a video but the bytes are no media, so the failure shows up only
        // once the player tries to read the clip.
        text.body = std::string(5000, 'x');
        media_.route("/not-media.webm", text);

        // A phone screen of density 2: sizes reach the page in points.
        platform::Screen::mainScreen()->setScale(2);
        // The device object caches the density, so this must come after the scale is set;
        // otherwise the sizes sent to the page would be divided by the old value.
        DVADevice::sharedInstance()->cacheStaticParameters();
        adView_ = DVAAdView::create({0, 0, 320, 250});
        // The page is loaded before the player exists, because the tests read the events from this
        // page's window.received.
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page(""), baseURL()));
        player_ = DVAVideoPlayer::createWithAdView(adView_);
        player_->setDelegate(delegate_);
        auto center = platform::NotificationCenter::defaultCenter();
        // Only notifications posted by player_ are observed, so a second player made by a test
        // adds nothing to buffering_. With no queue given they arrive during the post, which is
        // why tests can check the list right after setSourceURL.
        for (const char* name : {DVAVideoPlayerWillStartBufferingNotification, DVAVideoPlayerDidStopBufferingNotification})
            tokens_.push_back(center->addObserverForName(name, player_.get(), nullptr, [this](const platform::Notification& n) {
                buffering_.push_back(n.name == DVAVideoPlayerWillStartBufferingNotification ? "will" : "did");
            }));
    }
    void TearDown() override {
        // The observers capture this fixture, so they go first; the "did" that invalidating may
        // post is then no longer recorded. player_ is null when SetUp stopped early.
        for (const auto& token : tokens_) platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
        if (player_) player_->invalidate();
        AdPageTest::TearDown();
    }

    // The "event" of every "onVideoEvent" the page received, in order.
    Strings events(bool withTimeUpdates = false) {
        // The list comes over as JSON text. If it can't be parsed the result is empty, so a
        // comparison fails instead of the helper crashing. Time updates are left out by default,
        // as their number depends on timing.
        auto parsed = platform::jsonParse(evaluate(adView_,
            "JSON.stringify(window.received.filter(e => e.name === 'onVideoEvent').map(e => e.parameters.event))"));
        Strings result;
        if (!parsed || !parsed->asArray()) return result;
        for (const auto& value : *parsed->asArray())
            if (withTimeUpdates || value.stringValue() != "timeupdate") result.push_back(value.stringValue());
        return result;
    }
    // One key of the first event of that name, as the page has it.
    std::string eventValue(const std::string& event, const std::string& key) {
        // The event must already have arrived, since [0] has nothing to read otherwise. String()
        // leaves a text such as "1.000000" as it was sent, while a number would turn into "1" and
        // fail the six-digit patterns.
        return evaluate(adView_, "String(window.received.filter(e => e.name === 'onVideoEvent' && e.parameters.event === '" +
                                     event + "')[0].parameters." + key + ")");
    }
    // Looks through everything received so far, so an event that came earlier satisfies it at
    // once. Tests that need a second event of the same name have to count instead.
    bool waitForEvent(const std::string& event) {
        return waitFor([&] {
            auto all = events(true);
            return std::find(all.begin(), all.end(), event) != all.end();
        });
    }
    std::string zcacheURL(const std::string& url) const {
        return "zcache://resource?url=" + dva_stringByEscapingAsURLParameter(url);
    }

    // Declared before the players and the ad view, so it's destroyed after them.
    platform::testing::LoopbackServer media_;
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAVideoPlayer> player_;
    std::shared_ptr<PlayerDelegateRecorder> delegate_ = std::make_shared<PlayerDelegateRecorder>();
    std::vector<platform::ObjectPtr> tokens_;
    Strings buffering_;
};

// A user whose language writes "1,5" gets the same times in the page's events.
TEST_F(VideoPlayerTest, TimesAreWrittenWithAPointUnderAUserLocale) {
    // Set before the source, so that every event of this test is written under the locale with the
    // decimal comma.
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    player_->setSourceURL(URL::create(media_.url("/clip.webm")));
    ASSERT_TRUE(waitForEvent("canplaythrough"));
    const std::string duration = eventValue("canplaythrough", "duration");
    // Needs a point and exactly six decimals: "1.000000" matches, "1,000000" does not.
    EXPECT_TRUE(std::regex_match(duration, std::regex(R"(\d+\.\d{6})"))) << duration;
    player_->playNativePlayer();
    ASSERT_TRUE(waitForEvent("timeupdate"));
    const std::string time = eventValue("timeupdate", "time");
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d+\.\d{6})"))) << time;
}

TEST_F(VideoPlayerTest, ThePageHearsCanPlayThroughOnceThenPlayTimeUpdatesPauseAndEnded) {
    auto manager = DVAMobileAds::sharedInstance()->audioVideoManager();
    ASSERT_TRUE(manager);
    const auto url = media_.url("/clip.webm");
    player_->setSourceURL(URL::create(url));
    // The period opens inside setSourceURL, before the main loop has run at all.
    EXPECT_EQ(buffering_, (Strings{"will"}));
    ASSERT_TRUE(waitForEvent("canplaythrough"));

    EXPECT_EQ(events(true), (Strings{"canplaythrough"}));
    EXPECT_EQ(buffering_, (Strings{"will", "did"}));
    const std::string duration = eventValue("canplaythrough", "duration");
    EXPECT_TRUE(std::regex_match(duration, std::regex(R"(\d+\.\d{6})"))) << duration;
    EXPECT_NEAR(std::stod(duration), 1.0, 0.1);
    const float density = DVADevice::sharedInstance()->mainScreenDensity();
    // Asserted, because the expected sizes below rest on it: the 160 by 120 clip must reach the
    // page as 80 by 60.
    ASSERT_EQ(density, 2.0f);
    EXPECT_DOUBLE_EQ(std::stod(eventValue("canplaythrough", "videoWidth")), 160.0 / density);
    EXPECT_DOUBLE_EQ(std::stod(eventValue("canplaythrough", "videoHeight")), 120.0 / density);
    EXPECT_DOUBLE_EQ(std::stod(eventValue("canplaythrough", "screenDensity")), density);
    // The delegate is waited for separately, as the page's event doesn't prove that the delegate
    // has already been called.
    ASSERT_TRUE(waitFor([&] { return !delegate_->loads.empty(); }));
    EXPECT_EQ(delegate_->loads, (Strings{url}));
    EXPECT_TRUE(delegate_->sameAVPlayer);

    player_->playNativePlayer();
    EXPECT_EQ(manager->playingVideoCount(), 1u);
    ASSERT_TRUE(waitForEvent("ended"));
    // Reaching the end sends "pause" before "ended", although nobody paused the player.
    EXPECT_EQ(events(), (Strings{"canplaythrough", "play", "pause", "ended"}));
    EXPECT_EQ(manager->playingVideoCount(), 0u) << "the end is reported as a pause";
    const auto all = events(true);
    const auto updates = std::count(all.begin(), all.end(), "timeupdate");
    // One second holds about four quarter-second ticks; asking for three leaves room for one lost
    // at the edge.
    EXPECT_GE(updates, 3) << "every quarter second of a one-second clip";
    EXPECT_TRUE(std::regex_match(eventValue("timeupdate", "time"), std::regex(R"(\d+\.\d{6})")));
    // Both positions are taken from the list that includes time updates, so they can be compared.
    const auto firstUpdate = std::find(all.begin(), all.end(), "timeupdate") - all.begin();
    const auto play = std::find(all.begin(), all.end(), "play") - all.begin();
    EXPECT_GT(firstUpdate, play) << "no time passes before the play";

    // Playing on after the end: "play" again, no second "canplaythrough" for the same source.
    player_->playNativePlayer();
    // Four events are already there, so the fifth is the new "play".
    ASSERT_TRUE(waitFor([&] { return events().size() == 5; }));
    EXPECT_EQ(events(), (Strings{"canplaythrough", "play", "pause", "ended", "play"}));
    EXPECT_EQ(buffering_, (Strings{"will", "did"}));
}

TEST_F(VideoPlayerTest, CommandsWithoutASourceReachThePlayerButThePageHearsNothing) {
    auto manager = DVAMobileAds::sharedInstance()->audioVideoManager();
    player_->setSourceURL(nullptr);  // the page's "new": a reset, no period
    player_->playNativePlayer();
    // The rate changes and the manager counts the play even though there is no item; only the page
    // is left out.
    EXPECT_EQ(player_->player()->rate(), 1.0f);
    EXPECT_EQ(manager->playingVideoCount(), 1u);
    player_->seekToTime(5);
    player_->setVolume(0.5f);
    player_->setMuted(true);
    player_->pauseNativePlayer();
    EXPECT_EQ(manager->playingVideoCount(), 0u);
    EXPECT_EQ(player_->volume(), 0.5f);
    EXPECT_TRUE(player_->muted());
    // The absence of an event can't be waited for, so the main loop runs a while to let a late one
    // show up.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(events(true), Strings{}) << "play and pause before canplaythrough are not sent";
    EXPECT_EQ(buffering_, Strings{});
    EXPECT_FALSE(player_->isBuffering());
}

TEST_F(VideoPlayerTest, SourcesOfOtherKindsAreRefusedWithAnErrorAndNoBuffering) {
    // The first three have a refused scheme of their own. The last two are zcache addresses, one
    // wrapping a file address and one with no inner address, so the wrapped address is checked as
    // well.
    const char* refused[] = {"file:///etc/passwd", "ftp://cdn.example/v.webm", "javascript:alert(1)",
                             "zcache://r?url=file%3A%2F%2F%2Fetc%2Fpasswd", "zcache://r"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        // Events pile up over the loop, so each source is measured against the count before it and
        // must add exactly one.
        const auto before = events(true).size();
        player_->setSourceURL(URL::create(text));
        // The refusal takes effect within the call, with neither a loader nor an item left behind;
        // only the page's "error" has to be waited for.
        EXPECT_FALSE(player_->videoLoader());
        EXPECT_FALSE(player_->player()->currentItem());
        ASSERT_TRUE(waitFor([&] { return events(true).size() == before + 1; }));
        EXPECT_EQ(events(true).back(), "error");
    }
    EXPECT_EQ(buffering_, Strings{});
}

TEST_F(VideoPlayerTest, AClipThatIsNoMediaSendsErrorAndEndsItsBufferingPeriod) {
    player_->setSourceURL(URL::create(media_.url("/not-media.webm")));
    ASSERT_TRUE(waitForEvent("error"));
    // The whole list is compared, so a "canplaythrough" before the error would fail the test too.
    EXPECT_EQ(events(true), (Strings{"error"}));
    EXPECT_EQ(buffering_, (Strings{"will", "did"})) << "a failed video no longer holds the period open";
    EXPECT_FALSE(player_->isBuffering());
}

TEST_F(VideoPlayerTest, EachFailingSourceSendsOneErrorAndEndsItsPeriod) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        player_->setSourceURL(URL::create(media_.url("/not-media.webm")));
        ASSERT_TRUE(waitFor([&] { return events(true).size() == static_cast<std::size_t>(round); }));
        // Gives a duplicate error time to arrive before the exact comparison: after round 2 there
        // must be two errors, not three.
        platform::testing::spinMain(0.1);
        EXPECT_EQ(events(true), Strings(round, "error"));
        EXPECT_FALSE(player_->isBuffering());
    }
    // Each period was closed before the next source was set, so every round opens its own.
    EXPECT_EQ(buffering_, (Strings{"will", "did", "will", "did", "will", "did"}));
    // And a good one still plays after them.
    player_->setSourceURL(URL::create(media_.url("/clip.webm")));
    ASSERT_TRUE(waitForEvent("canplaythrough"));
}

TEST_F(VideoPlayerTest, ANewSourceDropsTheOldOneAndKeepsOnePeriod) {
    player_->setSourceURL(URL::create(media_.url("/not-media.webm")));
    // Set with no wait in between, so the first source is replaced while its period is still open.
    player_->setSourceURL(URL::create(media_.url("/clip.webm")));
    EXPECT_EQ(buffering_, (Strings{"will"})) << "a second source while buffering opens nothing new";
    ASSERT_TRUE(waitForEvent("canplaythrough"));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(events(true), (Strings{"canplaythrough"})) << "the dropped source is not heard from";
    EXPECT_EQ(buffering_, (Strings{"will", "did"}));
    // The page's "new": the item goes, nothing is announced.
    player_->setSourceURL(nullptr);
    EXPECT_FALSE(player_->player()->currentItem());
    // The flag belongs to the current source, so clearing the source resets it and the next one
    // can announce itself again.
    EXPECT_FALSE(player_->hasPostedCanPlayThrough());
    EXPECT_EQ(buffering_, (Strings{"will", "did"}));
}

TEST_F(VideoPlayerTest, AZCacheSourceFallsBackToStreamingThenPlaysFromTheCacheOnceCached) {
    const auto inner = media_.url("/clip.webm");
    // Not cached yet: the SDK core starts caching and the player streams the address instead.
    player_->setSourceURL(URL::create(zcacheURL(inner)));
    ASSERT_TRUE(waitForEvent("canplaythrough"));
    // After the fallback sourceURL is the inner address, which is how the test tells streaming
    // from playing out of the cache.
    EXPECT_EQ(player_->sourceURL()->absoluteString(), inner);
    EXPECT_EQ(buffering_, (Strings{"will", "did"}));

    // Once the core has it, the next player plays the cached file.
    auto page = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
    ASSERT_TRUE(page);
    // Caching runs apart from playback, so "canplaythrough" doesn't show that it's done; the core
    // page's own report does.
    ASSERT_TRUE(waitFor([&] { return pageState(page, "resourceReports").find("succeed") != std::string::npos; }));
    auto second = DVAVideoPlayer::createWithAdView(adView_);
    second->setSourceURL(URL::create(zcacheURL(inner)));
    // Asks the second player itself, because the page already holds a "canplaythrough" from the
    // first one and waitForEvent would return at once.
    ASSERT_TRUE(waitFor([&] { return second->hasPostedCanPlayThrough(); }));
    EXPECT_EQ(second->sourceURL()->absoluteString(), zcacheURL(inner));
    ASSERT_TRUE(second->player()->currentItem());
    // The item's own scheme, together with the unchanged zcache address above, shows that this
    // player did not fall back to the HTTP address.
    EXPECT_EQ(second->player()->currentItem()->asset()->URL()->scheme(), "dva-stream");
    second->playNativePlayer();
    // player_ was never played in this test, so an "ended" can only come from the second player.
    ASSERT_TRUE(waitForEvent("ended"));
    // The cached file can be read anywhere: back to the start, and to the end again.
    second->seekToTime(0);
    second->playNativePlayer();
    ASSERT_TRUE(waitFor([&] {
        const auto all = events();
        return std::count(all.begin(), all.end(), "ended") == 2;
    }));
    const auto all = events();
    // Both players report to the same page, so two are expected; seeking back and playing again
    // must not add a third.
    EXPECT_EQ(std::count(all.begin(), all.end(), "canplaythrough"), 2) << "once for each player's source";
    // TearDown only knows player_, so this local player has to be invalidated here.
    second->invalidate();
}

TEST_F(VideoPlayerTest, InvalidateReportsThePauseAndClosesTheOpenPeriod) {
    auto manager = DVAMobileAds::sharedInstance()->audioVideoManager();
    player_->setSourceURL(URL::create(media_.url("/clip.webm")));
    // The clip isn't ready yet, but the manager counts the play at once, which gives invalidate
    // something to take back.
    player_->playNativePlayer();
    EXPECT_EQ(manager->playingVideoCount(), 1u);
    // Called in the middle of buffering: the count and the period must both be settled when it
    // returns, with no wait. TearDown invalidates the same player again, so a second call has to
    // be harmless.
    player_->invalidate();
    EXPECT_EQ(manager->playingVideoCount(), 0u);
    EXPECT_EQ(buffering_, (Strings{"will", "did"}));
    // Lets callbacks still under way for the dropped clip arrive before the player is tried again.
    platform::testing::spinMain(0.3);
    player_->setSourceURL(URL::create(media_.url("/clip.webm")));
    EXPECT_EQ(buffering_, (Strings{"will", "did"})) << "an invalidated player takes no source";
}

} // namespace
