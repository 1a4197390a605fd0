// An ad page's native video: the "video" message's sub-actions and their
// effect on the ad view, its player and its video view (flat, or spherical
// through a registered renderer, with the fall-back to flat), refused
// sources, commands before "new", a real clip played under a real page, and
// the page's side of the video controller ("pubVideoCmd" out, "videoMeta"
// in, the end of playback reaching the publisher).
#include "AdPageTestSupport.h"

#include "platform/foundation/JSON.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Player.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/MediaClips.h"
#include "platform/ui/Color.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAMRAIDZMSGHandler.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/render/DVAVideoPlayerZMSGHandler.h"
#include "sdk/request/DVASlot.h"
#include "sdk/startup/DVAMobileAds.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/video/DVAAudioVideoManager.h"
#include "sdk/video/DVASphericalVideoViewing.h"
#include "sdk/video/DVAVideoController.h"
#include "sdk/video/DVAVideoPlayerGLView.h"
#include "sdk/video/DVAVideoPlayerView.h"
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using adpagetest::AdPageTest;
using platform::Rect;

namespace {

using Strings = std::vector<std::string>;

// A spherical view that records what it is asked and answers its set-up as told.
class FakeSphericalView : public platform::View, public DVASphericalVideoViewing {
public:
    explicit FakeSphericalView(const Rect& frame) : platform::View(frame) {}
    // Notes the player first, null included, and then answers within the same call, so the ad view
    // knows the outcome before this returns. A null player means the view is being taken down and
    // gets no answer.
    void setUpWithPlayer(const platform::PlayerPtr& player) override {
        setUps.push_back(player);
        // The delegate is held weakly, so it may be gone by now, and then there is nobody to
        // answer.
        auto delegate = delegate_.lock();
        if (!player || !delegate) return;
        if (fail) delegate->sphericalVideoViewDidFailToSetUpVideoPlayerWithError(
            self(), player, platform::Error::withDescription("test", 1, "No GL context."));
        else delegate->sphericalVideoViewDidSetUpVideoPlayer(self(), player);
    }
    void enableVideoPlaybackOptimization() override {}
    void resetVideoPlaybackOptimization() override {}
    void disableVideoPlaybackOptimization() override {}
    void optimizeVideoForAdVisibility(bool) override {}
    void setSphericalVideoViewDelegate(const std::weak_ptr<DVASphericalVideoViewDelegate>& delegate) override {
        delegate_ = delegate;
    }
    void handleUserTouchMovedByVector(float dx, float dy) override { moves.emplace_back(dx, dy); }
    // False when the delegate was cleared or has died. The test that uses it keeps the ad view
    // alive, so there false means cleared.
    bool hasDelegate() const { return !delegate_.expired(); }

    // Read when a player is set up, so it has to be set before the view is handed to the ad view.
    bool fail = false;
    // A null entry marks a take-down. The others are the players the view was asked to show, in
    // order.
    std::vector<platform::PlayerPtr> setUps;
    std::vector<std::pair<float, float>> moves;

private:
    std::weak_ptr<DVASphericalVideoViewDelegate> delegate_;
};

// An ad view delegate that also notes the size reported for each video that loads.
class SizeRecordingDelegate : public adpagetest::RecordingAdViewDelegate {
public:
    static std::shared_ptr<SizeRecordingDelegate> create() {
        auto delegate = std::make_shared<SizeRecordingDelegate>();
        // The base handlers include the one for "video" messages. Without them a message sent by
        // the page itself would reach nothing, and only direct calls to a handler would work.
        delegate->addBaseZMSGHandlers();
        return delegate;
    }
    bool adViewDidLoadVideoWithSize(const std::shared_ptr<DVAAdView>&, platform::Size size) override {
        sizes.push_back(size);
        return true;
    }
    std::vector<platform::Size> sizes;
};

// Keeps the controllers it is told of, so a test can check the number of ends and also which
// controller object reported them.
class EndRecorder : public DVAVideoControllerDelegate {
public:
    bool videoControllerDidEndVideoPlayback(const std::shared_ptr<DVAVideoController>& controller) override {
        ends.push_back(controller);
        return true;
    }
    std::vector<std::shared_ptr<DVAVideoController>> ends;
};

// Each test starts with a 320 by 250 ad view in a window with a page loaded. There are two ways to
// command it: video() calls the handler directly and its effect can be checked at once, while a
// script calling send() goes through the page and has to be waited for.
class VideoPlayerZMSGHandlerTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        // A skip or a fatal failure in the base only returns to this point, so going on would use
        // a window and a page support that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        adView_ = DVAAdView::create({0, 0, 320, 250});
        // The delegate is set before the page loads, because the page's messages reach their
        // handlers through it.
        adView_->setDelegate(delegate_);
        window_->addSubview(adView_);
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>ad</p>"), baseURL()));
    }
    void TearDown() override {
        // The factory is global, and one registered by registerFakeSphericalViews refers to this
        // fixture. It must be gone before the fixture is.
        DVASetSphericalVideoViewFactory({});
        // The ad view is null when set-up stopped early or when a test has let it go itself.
        if (adView_ && adView_->videoPlayer()) adView_->videoPlayer()->invalidate();
        if (adView_) adView_->removeFromSuperview();
        AdPageTest::TearDown();
    }

    // Lets the main loop run for a while (nothing is expected to happen in it).
    void settleFor(double seconds) {
        // The condition never holds, so the loop runs for the full time given.
        platform::testing::runMainUntil([] { return false; }, seconds);
    }
    // Runs one "video" message through the handler, as the delegate would.
    void video(const platform::Dictionary& parameters) { handler_->adViewDidReceiveVideoAction(adView_, parameters); }
    // The page's received messages of that name, as JSON values.
    platform::Value received(const std::string& name) {
        // The page keeps what it is sent in window.received. The matching parameters travel back
        // as one JSON text and are parsed here. The name is pasted between single quotes in the
        // script, so it must not contain one.
        auto parsed = platform::jsonParse(evaluate(
            adView_, "JSON.stringify(window.received.filter(e => e.name === '" + name + "').map(e => e.parameters))"));
        // Text that does not parse gives an empty value, which receivedCount reads as 0, so both
        // can be polled at any time.
        return parsed ? *parsed : platform::Value();
    }
    // The page's list only grows, so waiting for a count of n and then reading index n - 1 picks
    // out the nth message of that name.
    std::size_t receivedCount(const std::string& name) {
        const platform::Value all = received(name);
        return all.isArray() ? all.asArray()->size() : 0;
    }
    // Makes the player as "new" does, then a video view for its platform player.
    platform::PlayerPtr showVideoView() {
        // No source is set here. A view otherwise appears once a clip can play, so asking for it
        // directly lets a test have one without any clip.
        video({{"action", "new"}});
        auto player = adView_->videoPlayer();
        // This failure does not stop the helper, which is why the lines below still allow for a
        // missing player.
        EXPECT_TRUE(player);
        adView_->createViewForPlayer(player ? player->player() : nullptr);
        return player ? player->player() : nullptr;
    }
    // Serves a generated clip of 30 frames as "/clip.webm"; false when none could be made.
    static bool serveClip(platform::testing::LoopbackServer& media) {
        // Empty bytes are the sign that no clip could be made. The route is then left unset and
        // the caller's assertion ends the test.
        const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 30}));
        if (clip.empty()) return false;
        platform::testing::Route route;
        route.contentType = "video/webm";
        route.body = clip;
        media.route("/clip.webm", route);
        return true;
    }
    // Replaces the global factory with one making fake views that all fail, or all succeed, at
    // set-up. TearDown removes it again.
    void registerFakeSphericalViews(bool fail) {
        DVASetSphericalVideoViewFactory([this, fail](const Rect& frame) {
            auto view = std::make_shared<FakeSphericalView>(frame);
            view->fail = fail;
            // Kept here as well as by the ad view, so a test can still examine a view after the ad
            // view has dropped it.
            made_.push_back(view);
            return view;
        });
    }

    std::shared_ptr<SizeRecordingDelegate> delegate_ = SizeRecordingDelegate::create();
    // A handler apart from the one in the delegate's list. The ad view is passed with each call,
    // so the same handler also serves ad views that a test makes for itself.
    std::shared_ptr<DVAVideoPlayerZMSGHandler> handler_ = DVAVideoPlayerZMSGHandler::create();
    std::shared_ptr<DVAAdView> adView_;
    std::vector<std::shared_ptr<FakeSphericalView>> made_;
};

TEST_F(VideoPlayerZMSGHandlerTest, TheHandlerTakesVideoMessagesFifthAfterMRAID) {
    const auto& handlers = delegate_->ZMSGHandlers();
    // The handlers are read by index below, so a shorter list has to end the test here. Indexes 3
    // and 4 are the fourth and fifth places.
    ASSERT_GE(handlers.size(), 5u);
    EXPECT_TRUE(std::dynamic_pointer_cast<DVAMRAIDZMSGHandler>(handlers[3]));
    EXPECT_TRUE(std::dynamic_pointer_cast<DVAVideoPlayerZMSGHandler>(handlers[4]));
    // Adding or removing a sub-action changes this count, so the test has to be changed with it.
    EXPECT_EQ(DVAVideoPlayerZMSGHandler::subActionBlockDictionary().size(), 14u);

    // From the page: "new" makes the player and places the view's frame.
    evaluate(adView_, "send('video', {action: 'new', x: '10', y: '20', w: '160', h: '90', spherical: 'true'})");
    // The script only sends the message, which arrives later through the main loop, hence the
    // wait. The checks after it see the results of that one message.
    ASSERT_TRUE(waitFor([&] { return adView_->videoPlayer() != nullptr; }));
    EXPECT_TRUE(adView_->isSpherical());
    EXPECT_EQ(adView_->cachedVideoPlayerFrame(), Rect(10, 20, 160, 90));
    EXPECT_FALSE(adView_->videoPlayer()->sourceURL());
    EXPECT_EQ(adView_->videoPlayer()->delegate(), adView_);
    // An unknown or absent action is still taken, and does nothing.
    auto notification = DVANotification::createWithNotificationURL(platform::URL::create("zmsg://ad/video?action=explode"));
    // True means the handler claims the message. It does so by the message's kind, whether or not
    // it knows the action inside.
    EXPECT_TRUE(handler_->handleNotificationAdView(notification, adView_));
    video({});
    // Still the frame set by "new" above, so neither the unknown action nor the empty message
    // touched it.
    EXPECT_EQ(adView_->cachedVideoPlayerFrame(), Rect(10, 20, 160, 90));
}

TEST_F(VideoPlayerZMSGHandlerTest, PositionAndNewPlaceTheVideoAndSetTheSphericalFlag) {
    // The parameters of one message, with the frame and the flag that the ad view must hold
    // afterwards.
    struct Case {
        const char* name;
        platform::Dictionary parameters;
        Rect cached;
        bool spherical;
    };
    // The rows run in order on one ad view, so each also shows what becomes of the previous row's
    // state. With "h" missing, "new" drops the earlier (10, 20, 30, 40) for an empty frame. The
    // text "1e999" overflows to infinity, and one such value voids all four. "no" turns off the
    // flag that "1" turned on.
    const Case cases[] = {
        {"all four", {{"action", "new"}, {"x", "10"}, {"y", "20"}, {"w", "30"}, {"h", "40"}}, Rect(10, 20, 30, 40), false},
        {"one missing", {{"action", "new"}, {"x", "10"}, {"y", "20"}, {"w", "30"}}, Rect{}, false},
        {"not finite", {{"action", "new"}, {"x", "1e999"}, {"y", "0"}, {"w", "30"}, {"h", "40"}}, Rect{}, false},
        {"spherical 1", {{"action", "new"}, {"spherical", "1"}}, Rect{}, true},
        {"spherical no", {{"action", "new"}, {"spherical", "no"}}, Rect{}, false},
        {"position keeps the flag", {{"action", "position"}, {"x", "1"}, {"y", "2"}, {"w", "3"}, {"h", "4"}}, Rect(1, 2, 3, 4), false},
    };
    // One view serves all rows. It is put in and taken out by hand, so that layout can be checked
    // without a player or a clip.
    auto flat = DVAVideoPlayerView::createWithFrame({});
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        video(row.parameters);
        EXPECT_EQ(adView_->cachedVideoPlayerFrame(), row.cached);
        EXPECT_EQ(adView_->isSpherical(), row.spherical);
        // Layout places a video view at the cached frame, or over the whole ad view.
        adView_->setVideoPlayerView(flat);
        adView_->addSubview(flat);
        adView_->layoutIfNeeded();
        // An empty cached frame stands for no placement, and the video then covers the whole 320
        // by 250 of the ad view.
        EXPECT_EQ(flat->frame(), row.cached == Rect{} ? Rect(0, 0, 320, 250) : row.cached);
        flat->removeFromSuperview();
        adView_->setVideoPlayerView(nullptr);
    }
    // "new" again keeps the one player and takes the video view away.
    auto player = adView_->videoPlayer();
    // This sends "new" as well, so the player noted before it has to survive two such messages by
    // the end of the test.
    showVideoView();
    ASSERT_TRUE(adView_->videoPlayerView());
    video({{"action", "new"}});
    EXPECT_EQ(adView_->videoPlayer(), player);
    EXPECT_FALSE(adView_->videoPlayerView());
}

TEST_F(VideoPlayerZMSGHandlerTest, ViewCommandsActOnTheVideoView) {
    // The view commands need a view to act on, and this gives them one without loading a clip.
    showVideoView();
    auto view = adView_->videoPlayerView();
    ASSERT_TRUE(std::dynamic_pointer_cast<DVAVideoPlayerView>(view));
    ASSERT_FALSE(adView_->subviews().empty());
    EXPECT_EQ(adView_->subviews()[0], view) << "below the web view";

    video({{"action", "hide"}});
    EXPECT_TRUE(view->isHidden());
    video({{"action", "show"}});
    EXPECT_FALSE(view->isHidden());

    video({{"action", "rotation"}, {"degrees", "90"}});
    // For 90 degrees the matrix holds cos, sin, -sin, cos, which is 0, 1, -1, 0. The cosine of a
    // quarter turn is not exactly 0 in floating point, hence the tolerance.
    const auto quarter = view->transform();
    EXPECT_NEAR(quarter.a, 0, 1e-6);
    EXPECT_NEAR(quarter.b, 1, 1e-6);
    EXPECT_NEAR(quarter.c, -1, 1e-6);
    EXPECT_NEAR(quarter.d, 0, 1e-6);
    video({{"action", "rotation"}, {"degrees", "nope"}});  // reads as 0
    // Being back at identity after the quarter turn also shows that an angle replaces the one
    // before it. Were angles added up, turning by 0 would have left the 90 degrees in place.
    EXPECT_TRUE(view->transform().isIdentity());
    // A half turn gives cos 180 = -1 for the first matrix entry, and the overflowing value after
    // it has to leave that as it is.
    video({{"action", "rotation"}, {"degrees", "180"}});
    video({{"action", "rotation"}, {"degrees", "1e999"}});  // no number: no turn
    EXPECT_NEAR(view->transform().a, -1, 1e-6);

    video({{"action", "background"}, {"color", "#00ff00"}});
    // The colour is set on the ad view's own layer, behind the video. "#00ff00" reads as green 1
    // and red 0, and the two messages after it, one unreadable and one with no colour, must both
    // leave it.
    auto color = adView_->layer()->backgroundColor();
    ASSERT_TRUE(color);
    EXPECT_DOUBLE_EQ(color->green(), 1.0);
    EXPECT_DOUBLE_EQ(color->red(), 0.0);
    video({{"action", "background"}, {"color", "no colour"}});
    EXPECT_EQ(adView_->layer()->backgroundColor(), color);
    video({{"action", "background"}});
    EXPECT_EQ(adView_->layer()->backgroundColor(), color);

    // A flat view does not steer.
    video({{"action", "touchMove"}, {"dx", "3"}, {"dy", "4"}});
    EXPECT_EQ(adView_->videoPlayerView(), view);
}

TEST_F(VideoPlayerZMSGHandlerTest, PlayerCommandsReachThePlayerOnlyWithTheirValues) {
    // Before "new" nothing is there to command, and nothing is made.
    for (const char* action : {"load", "play", "pause", "volume", "muted", "currentTime", "hide", "show", "rotation", "touchMove"})
        video({{"action", action}, {"volume", "0.5"}, {"muted", "true"}, {"time", "1"}, {"degrees", "90"}});
    // The messages carried a volume, a muted flag, a time and an angle, so the actions that use
    // those were not passed over merely for lack of a value.
    EXPECT_FALSE(adView_->videoPlayer());
    EXPECT_FALSE(adView_->videoPlayerView());

    // This is the platform's player, and the next line takes the SDK's player around it. Each row
    // below checks both, because a value that stopped at the outer one would not be heard.
    auto avPlayer = showVideoView();
    auto player = adView_->videoPlayer();
    ASSERT_TRUE(player);
    // The expected values are the whole state after the message, not just the part that it names.
    struct Case {
        platform::Dictionary parameters;
        float volume;
        bool muted;
    };
    // Each row starts from the state the last one left. The volume of 0.25 from the first row has
    // to last through all the others, and a "muted" message without a value has to keep the true
    // set just before it, while "0" reads as false.
    const Case cases[] = {
        {{{"action", "volume"}, {"volume", "0.25"}}, 0.25f, false},
        {{{"action", "volume"}}, 0.25f, false},                       // no value: unchanged
        {{{"action", "volume"}, {"volume", "1e999"}}, 0.25f, false},  // no finite number: unchanged
        {{{"action", "muted"}, {"muted", "true"}}, 0.25f, true},
        {{{"action", "muted"}}, 0.25f, true},
        {{{"action", "muted"}, {"muted", "0"}}, 0.25f, false},
    };
    for (const auto& row : cases) {
        video(row.parameters);
        // The message is printed on failure, since these rows have no names.
        EXPECT_FLOAT_EQ(player->volume(), row.volume) << platform::Value(row.parameters).description();
        EXPECT_EQ(player->muted(), row.muted);
        EXPECT_FLOAT_EQ(avPlayer->volume(), row.volume);
        EXPECT_EQ(avPlayer->isMuted(), row.muted);
    }
    video({{"action", "play"}});
    // No source was ever set, so the rate shows what the player was asked to do and not that a
    // clip is running.
    EXPECT_GT(avPlayer->rate(), 0.0f);
    video({{"action", "pause"}});
    EXPECT_EQ(avPlayer->rate(), 0.0f);
}

TEST_F(VideoPlayerZMSGHandlerTest, OnlyWebAndZCacheSourcesReachThePlayer) {
    struct Case {
        std::string src;
        bool accepted;
    };
    // Accepted sources are never answered, so the page hears nothing of them.
    platform::testing::LoopbackServer media;
    // With no answer there is neither a loaded video nor a failed one, so each "onVideoEvent" the
    // page counts below comes from a refusal.
    platform::testing::Route silent;
    silent.neverAnswer = true;
    media.route("/clip.webm", silent);
    const std::string web = media.url("/clip.webm");
    // The accepted rows come first, so that each refused one has a current source to leave alone.
    // "FILE:" shows that the scheme is matched whatever its case. For "zcache" the address inside
    // the "url" parameter decides: a web address passes, while a file address or none at all is
    // refused.
    const Case cases[] = {
        {web, true},
        {web + "?again=1", true},
        {"zcache://resource?url=" + dva_stringByEscapingAsURLParameter(web), true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/hosts", false},
        {"javascript:alert(1)", false},
        {"data:video/webm;base64,AAAA", false},
        {"zcache://resource?url=file%3A%2F%2F%2Fetc%2Fpasswd", false},
        {"zcache://resource", false},
    };
    // Counts the refusals so far, so each row waits for its own message and reads the one at the
    // end of the list.
    std::size_t refusals = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.src);
        video({{"action", "src"}, {"src", row.src}});
        if (row.accepted) {
            ASSERT_TRUE(adView_->videoPlayer());
            ASSERT_TRUE(adView_->videoPlayer()->sourceURL());
            // The source is kept exactly as it was sent, so a "zcache" address stays in its
            // wrapped form and is not replaced by the address inside.
            EXPECT_EQ(adView_->videoPlayer()->sourceURL()->absoluteString(), row.src);
        } else {
            ++refusals;
            // The page is told; the current source stays.
            ASSERT_TRUE(waitFor([&] { return receivedCount("onVideoEvent") == refusals; }));
            EXPECT_EQ(received("onVideoEvent")[refusals - 1]["event"].stringValue(), "error");
            if (auto player = adView_->videoPlayer()) {
                ASSERT_TRUE(player->sourceURL());
                EXPECT_NE(player->sourceURL()->absoluteString(), row.src);
            }
        }
    }
}

TEST_F(VideoPlayerZMSGHandlerTest, ASphericalVideoFallsBackToAFlatViewWhenItsRendererFails) {
    // An empty error marks the row where the spherical view works. The others name the error text
    // the page must receive.
    struct Case {
        const char* name;
        int renderer;  // 0 none, 1 failing set-up, 2 working
        std::string error;
    };
    const Case cases[] = {
        {"no renderer", 0, "Failed to create spherical renderer."},
        {"set-up fails", 1, "No GL context."},
        {"renders", 2, ""},
    };
    // The page's messages pile up over the rows, so this running count finds the one that belongs
    // to the current row.
    std::size_t failures = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so that index 0 is the view made in this row.
        made_.clear();
        // A factory that returns null is not the same as no factory. With none registered the ad
        // view makes its own OpenGL view, as the default case further down shows.
        if (row.renderer == 0) DVASetSphericalVideoViewFactory([](const Rect&) { return nullptr; });
        else registerFakeSphericalViews(row.renderer == 1);
        // Starts the row afresh: the view of the row before is taken away, and the spherical flag,
        // which a fall-back clears, is set again.
        video({{"action", "new"}, {"spherical", "true"}});
        auto avPlayer = adView_->videoPlayer()->player();
        // The fake view answers during this call, so any fall-back is already complete when it
        // returns.
        adView_->createViewForPlayer(avPlayer);
        auto view = adView_->videoPlayerView();
        ASSERT_TRUE(view);
        EXPECT_EQ(adView_->subviews()[0], view);
        if (row.error.empty()) {
            ASSERT_EQ(made_.size(), 1u);
            EXPECT_EQ(view, made_[0]);
            EXPECT_TRUE(adView_->isSpherical());
            // Exactly one set-up, with the ad view's own platform player and no second attempt.
            EXPECT_EQ(made_[0]->setUps, (std::vector<platform::PlayerPtr>{avPlayer}));
            // Steering reaches it; values that are no number count as 0.
            video({{"action", "touchMove"}, {"dx", "3.5"}, {"dy", "x"}});
            video({{"action", "touchMove"}, {"dy", "-2"}});
            // The first message has "x" for dy and the second has no dx. Both read as 0, which
            // gives (3.5, 0) and (0, -2).
            EXPECT_EQ(made_[0]->moves, (std::vector<std::pair<float, float>>{{3.5f, 0.0f}, {0.0f, -2.0f}}));
            // Taken away, it lets go of the player and of the ad view.
            video({{"action", "new"}});
            EXPECT_FALSE(made_[0]->hasDelegate());
            // Handing the view a null player is how it is told to let go, and the fake records
            // that as its last set-up.
            EXPECT_EQ(made_[0]->setUps.back(), nullptr);
            EXPECT_FALSE(made_[0]->superview());
            continue;
        }
        ++failures;
        EXPECT_TRUE(std::dynamic_pointer_cast<DVAVideoPlayerView>(view)) << "shown flat";
        EXPECT_FALSE(adView_->isSpherical());
        // In the row where no view could be made the list is empty and this checks nothing. In the
        // failing row it shows that the spherical view is not left lying in the view tree.
        for (const auto& fake : made_) EXPECT_FALSE(fake->superview());
        ASSERT_TRUE(waitFor([&] { return receivedCount("onVideoEvent") == failures; }));
        // The index is one less than the count just waited for, which makes this the message of
        // the current row.
        const platform::Value event = received("onVideoEvent")[failures - 1];
        EXPECT_EQ(event["event"].stringValue(), "spherical_rendering_failed");
        EXPECT_EQ(event["error"].stringValue(), row.error);
    }
}

TEST_F(VideoPlayerZMSGHandlerTest, APagePlaysARealClipInAFlatViewUnderItsWebView) {
    platform::testing::LoopbackServer media;
    ASSERT_TRUE(serveClip(media));
    // At scale 2 pixels and points differ, so the size check below can tell them apart: 160 by 120
    // pixels come out as 80 by 60 points.
    platform::Screen::mainScreen()->setScale(2);
    // Device values are cached, so they are read again after the scale has changed. The other way
    // round, the old scale could remain in use.
    DVADevice::sharedInstance()->cacheStaticParameters();

    // Both messages go out in one script and in this order, so the frame is already cached when
    // the source starts to load and the view is created.
    evaluate(adView_, "send('video', {action: 'new', x: '0', y: '10', w: '160', h: '120'});"
                      "send('video', {action: 'src', src: '" + media.url("/clip.webm") + "'});");
    // The view appears once the clip can play, lowest under the page, where the page asked.
    ASSERT_TRUE(waitFor([&] { return adView_->videoPlayerView() != nullptr; }));
    auto view = std::dynamic_pointer_cast<DVAVideoPlayerView>(adView_->videoPlayerView());
    ASSERT_TRUE(view);
    EXPECT_EQ(adView_->subviews()[0], view);
    EXPECT_EQ(view->player(), adView_->videoPlayer()->player());
    adView_->layoutIfNeeded();
    EXPECT_EQ(view->frame(), Rect(0, 10, 160, 120));
    // Exactly one report for one load. The assertion also guards the index below.
    ASSERT_EQ(delegate_->sizes.size(), 1u);
    EXPECT_EQ(delegate_->sizes[0], platform::Size(80, 60)) << "the clip's size in points";
    EXPECT_EQ(adView_->videoSize(), platform::Size(80, 60));

    evaluate(adView_, "send('video', {action: 'volume', volume: '0.5'}); send('video', {action: 'play'});");
    // Other events of the video may reach the page too, and in no fixed number, so the list is
    // searched for "play" and not counted.
    ASSERT_TRUE(waitFor([&] {
        const platform::Value events = received("onVideoEvent");
        if (!events.isArray()) return false;
        for (const auto& event : *events.asArray())
            if (event["event"].stringValue() == "play") return true;
        return false;
    }));
    EXPECT_FLOAT_EQ(adView_->videoPlayer()->volume(), 0.5f);
    // The pause goes first, because a clip that still played would run on past the time it is then
    // sent to.
    evaluate(adView_, "send('video', {action: 'pause'}); send('video', {action: 'currentTime', time: '0.5'});");
    ASSERT_TRUE(waitFor([&] { return adView_->videoPlayer()->player()->rate() == 0.0f; }));
    // A seek may land on a frame near the time asked for, so up to 0.15 seconds either way is
    // accepted.
    ASSERT_TRUE(waitFor([&] { return std::abs(adView_->videoPlayer()->player()->currentTime().seconds() - 0.5) < 0.15; }));
}

TEST_F(VideoPlayerZMSGHandlerTest, APageShowsARealClipInTheOpenGLSphericalViewByDefault) {
    platform::testing::LoopbackServer media;
    ASSERT_TRUE(serveClip(media));
    // No factory of a test's own: the ad view takes the OpenGL renderer.
    evaluate(adView_, "send('video', {action: 'new', w: '160', h: '120', spherical: 'true'});"
                      "send('video', {action: 'src', src: '" + media.url("/clip.webm") + "'});");
    // The page gave only "w" and "h", which is no full placement, so here the wait is for the view
    // alone and its frame is not checked.
    ASSERT_TRUE(waitFor([&] { return adView_->videoPlayerView() != nullptr; }));
    auto view = std::dynamic_pointer_cast<DVAVideoPlayerGLView>(adView_->videoPlayerView());
    ASSERT_TRUE(view) << "shown in " << adView_->videoPlayerView()->className();
    EXPECT_TRUE(adView_->isSpherical());
    EXPECT_EQ(view->currentPlayer(), adView_->videoPlayer()->player());
    // The render thread sets up (its shader is read there) and nothing falls
    // back to the flat view.
    ASSERT_TRUE(waitFor([&] { return view->isRenderThreadRunning(); }));
    bool hasShader = false;
    // The shader is looked at on the render thread, where it is set up. The last argument makes
    // the call wait for the block, so the flag can be read here straight after it. The thread may
    // be running before the shader is ready, hence the repeated asking.
    ASSERT_TRUE(waitFor([&] {
        view->renderThread()->perform([&] { hasShader = view->sphericalShader() != nullptr; }, true);
        return hasShader;
    }));
    // Leaves time for a late failure. A fall-back would replace the view and clear the flag, and
    // both are checked next.
    settleFor(0.3);
    EXPECT_EQ(adView_->videoPlayerView(), view);
    EXPECT_TRUE(adView_->isSpherical());
    const platform::Value events = received("onVideoEvent");
    // If the page has heard nothing there may be no list, and then there is nothing to search.
    if (events.isArray()) {
        for (const auto& event : *events.asArray()) EXPECT_NE(event["event"].stringValue(), "spherical_rendering_failed");
    }
    // The view is ended while its player is still valid, since TearDown invalidates the player.
    view->invalidate();
}

// Follows one ad view through a flat video, a failed spherical one and its fall-back, then reads
// the recorded commands of its logger. Most steps call the ad view or the player directly, so
// their reports come in a known order without a clip.
TEST_F(VideoPlayerZMSGHandlerTest, TheVideoRoadIsReportedToTheLoggerOfTheAdViewsPlace) {
    chronicletest::setSettings(chronicletest::enabledSettings());
    // The recorder is installed before the logger is made, so that no report of the logger can
    // miss it.
    auto executor = chronicletest::installRecordingScript();
    auto root = std::make_shared<platform::Object>();
    auto logger = DVAChronicleLogger::create();
    auto hierarchy = DVALoggingHierarchy::sharedInstance();
    hierarchy->setLoggerForRootObject(logger, root);
    // A logger is found by an object's place in the hierarchy. It is set for the root only, and
    // the link lets the ad view find it there.
    hierarchy->linkObjectWithChildObjects(root, {adView_});
    // New content takes the logger of the ad view's place.
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>ad</p>"), baseURL()));
    EXPECT_EQ(adView_->logger(), logger);
    // Reads the recording anew at each call and keeps only the ad view's own events, since the
    // logger also carries those of the player.
    auto events = [&] {
        std::vector<std::string> names;
        for (const auto& name : chronicletest::eventNames(
                 chronicletest::commandsOfLogger(chronicletest::received(executor), logger->loggerID())))
            if (name.rfind("adview.", 0) == 0) names.push_back(name);
        return names;
    };

    // A source for a new player: the player joins the ad view's place.
    video({{"action", "src"}, {"src", "http://127.0.0.1:9/clip.webm"}});
    // The "src" message made this player without a "new" before it.
    ASSERT_TRUE(adView_->videoPlayer());
    EXPECT_EQ(hierarchy->loggerForObject(adView_->videoPlayer().get()), logger);
    // Flat, then a spherical view whose renderer fails.
    auto avPlayer = adView_->videoPlayer()->player();
    // The success of the load is announced by hand, which makes the ad view create its flat view
    // with no media served at all.
    adView_->playerDidLoadURLWithAVPlayer(adView_->videoPlayer(), platform::URL::create("http://127.0.0.1:9/clip.webm"),
                                          avPlayer);
    registerFakeSphericalViews(true);
    // Set directly and not by a "new", which would also have taken the current view away.
    adView_->setSpherical(true);
    adView_->createViewForPlayer(avPlayer);
    // The eight names fall into four pairs: the load, the flat view, the spherical attempt that
    // fails, and the flat view shown in its place.
    EXPECT_EQ(events(), (std::vector<std::string>{"adview.video_load_started", "adview.video_load_succeeded",
                                                  "adview.video_rendering_started", "adview.video_rendering_succeeded",
                                                  "adview.opengl_rendering_started", "adview.opengl_rendering_failed",
                                                  "adview.video_rendering_started",
                                                  "adview.video_rendering_succeeded"}));
    const auto commands = chronicletest::commandsOfLogger(chronicletest::received(executor), logger->loggerID());
    // Each of these two events occurs once in the list above, so keeping the last match is enough.
    platform::Value started, failed;
    for (const auto& command : commands) {
        const platform::Value& adview = command["params"]["adview"];
        if (adview["video_load_started"].isDictionary()) started = adview["video_load_started"];
        if (adview["opengl_rendering_failed"].isDictionary()) failed = adview["opengl_rendering_failed"];
    }
    EXPECT_EQ(started["url"].stringValue(), "http://127.0.0.1:9/clip.webm");
    EXPECT_EQ(failed["error_message"].stringValue(), "No GL context.");

    // The player reports each source it loads, and the error of one it cannot.
    auto player = adView_->videoPlayer();
    const std::string cached = "zcache://resource?url=http%3A%2F%2F127.0.0.1%3A9%2Fclip.webm";
    // Given straight to the player, because the handler would refuse a file address before the
    // player saw it.
    player->setSourceURL(platform::URL::create("file:///etc/passwd"));
    player->setSourceURL(platform::URL::create(cached));
    // Collects the details of one kind of player event in the order reported. Commands that do not
    // carry that event have no dictionary there and are passed over.
    auto playerEvents = [&](const std::string& name) {
        std::vector<platform::Value> payloads;
        for (const auto& command : chronicletest::commandsOfLogger(chronicletest::received(executor), logger->loggerID()))
            if (const platform::Value& payload = command["params"]["video_player"][name]; payload.isDictionary())
                payloads.push_back(payload);
        return payloads;
    };
    // The first start belongs to the "src" message at the top. The next one is already the
    // "zcache" address, so the file address set between them never counted as a started load.
    const auto loadsStarted = playerEvents("loading_started");
    ASSERT_GE(loadsStarted.size(), 2u);
    EXPECT_EQ(loadsStarted[0], platform::Value(platform::Dictionary{{"url", "http://127.0.0.1:9/clip.webm"}, {"is_zcache", 0}}));
    EXPECT_EQ(loadsStarted[1], platform::Value(platform::Dictionary{{"url", cached}, {"is_zcache", 1}}));
    // Only the first failure is read. The file address is turned down at once, while the
    // unreachable addresses may add failures of their own later.
    const auto loadsFailed = playerEvents("loading_failed");
    ASSERT_FALSE(loadsFailed.empty());
    EXPECT_EQ(loadsFailed[0]["url"], platform::Value("file:///etc/passwd"));
    EXPECT_EQ(loadsFailed[0]["is_zcache"], platform::Value(0));
    EXPECT_EQ(loadsFailed[0]["error_code"], platform::Value(11));
    EXPECT_NE(loadsFailed[0]["error_message"].stringValue().find("is not supported"), std::string::npos)
        << loadsFailed[0].description();

    // A new load's logger takes over: the old one, which only its load held,
    // finishes although the player lives on.
    auto next = DVAChronicleLogger::create();
    hierarchy->setLoggerForRootObject(next, root);
    // The ID is copied before the logger is let go, because it is the only way to find the old
    // logger's commands afterwards.
    const std::string oldID = logger->loggerID();
    std::weak_ptr<DVAChronicleLogger> old = logger;
    logger.reset();
    ASSERT_TRUE(adView_->videoPlayer());
    // With the test's own pointer dropped this has to hold at once, so neither the ad view, the
    // player nor the hierarchy still keeps the old logger.
    EXPECT_TRUE(old.expired());
    // The finish is recorded some time after the logger is gone, and it must be the last command
    // under the old ID.
    ASSERT_TRUE(waitFor([&] {
        const auto names = chronicletest::eventNames(chronicletest::commandsOfLogger(chronicletest::received(executor), oldID));
        return !names.empty() && names.back() == "chronicle.finish";
    }));
}

// A spherical view that cannot be made leaves no open "opengl_rendering_started":
// the failure is logged with the message the page hears.
TEST_F(VideoPlayerZMSGHandlerTest, ASphericalRendererThatCannotBeMadeIsLoggedAsFailed) {
    platform::testing::LoopbackServer media;
    ASSERT_TRUE(serveClip(media));
    // Set before the page sends "new", so that the null answer is what the ad view meets when the
    // clip becomes ready.
    DVASetSphericalVideoViewFactory([](const Rect&) { return nullptr; });
    chronicletest::setSettings(chronicletest::enabledSettings());
    auto executor = chronicletest::installRecordingScript();
    auto root = std::make_shared<platform::Object>();
    auto logger = DVAChronicleLogger::create();
    DVALoggingHierarchy::sharedInstance()->setLoggerForRootObject(logger, root);
    DVALoggingHierarchy::sharedInstance()->linkObjectWithChildObjects(root, {adView_});
    // The page loaded in SetUp came before the logger existed. Loading again makes the ad view
    // take up the logger of its place.
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>ad</p>"), baseURL()));
    ASSERT_EQ(adView_->logger(), logger);

    evaluate(adView_, "send('video', {action: 'new', w: '160', h: '120', spherical: '1'});"
                      "send('video', {action: 'src', src: '" + media.url("/clip.webm") + "'});");
    ASSERT_TRUE(waitFor([&] { return adView_->videoPlayerView() != nullptr; }));
    EXPECT_TRUE(std::dynamic_pointer_cast<DVAVideoPlayerView>(adView_->videoPlayerView())) << "shown flat";
    EXPECT_FALSE(adView_->isSpherical());

    const auto commands = chronicletest::commandsOfLogger(chronicletest::received(executor), logger->loggerID());
    // Gathers every ad view event with "rendering" in its name, not just the two expected, so that
    // an extra start or success would show up in the comparison.
    Strings rendering;
    platform::Value failed;
    for (const auto& command : commands) {
        const platform::Value& adview = command["params"]["adview"];
        if (!adview.isDictionary()) continue;
        for (const auto& [name, value] : *adview.asDictionary())
            if (name.find("rendering") != std::string::npos) rendering.push_back(name);
        if (adview["opengl_rendering_failed"].isDictionary()) failed = adview["opengl_rendering_failed"];
    }
    // The attempt is opened and closed, and nothing else. Unlike the case of a failing set-up, the
    // flat view shown here adds no rendering events of its own.
    EXPECT_EQ(rendering, (Strings{"opengl_rendering_started", "opengl_rendering_failed"}));
    EXPECT_EQ(failed["error_code"], platform::Value(11));
    EXPECT_EQ(failed["error_message"].stringValue(), "Failed to create spherical renderer.");
}

TEST_F(VideoPlayerZMSGHandlerTest, PublisherCommandsReachThePageAndItsEndReachesThePublisher) {
    auto controller = adView_->videoController();
    controller->play();
    controller->pause();
    controller->setMute(true);
    controller->setMute(false);
    controller->setStartMuted(true);
    // Read back from the controller itself, without waiting for the page to receive the command.
    EXPECT_TRUE(controller->startMuted()) << "at once";
    // The five calls above make one message each, and setMute becomes "mute" or "unmute" by its
    // argument.
    ASSERT_TRUE(waitFor([&] { return receivedCount("pubVideoCmd") == 5; }));
    const platform::Value commands = received("pubVideoCmd");
    const Strings actions = {"play", "pause", "mute", "unmute", "initialState"};
    for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(commands[i]["action"].stringValue(), actions[i]);
    EXPECT_EQ(commands[4]["muteStart"].stringValue(), "1");
    // Two entries, the action and "muteStart", while a plain command such as "play" has the action
    // alone.
    EXPECT_EQ(commands[4].asDictionary()->size(), 2u);
    EXPECT_EQ(commands[0].asDictionary()->size(), 1u);

    // The page's reports of an ended video reach the publisher once per end.
    auto publisher = DVAVideoController::create();
    auto recorder = std::make_shared<EndRecorder>();
    publisher->setDelegate(recorder);
    // Links the publisher's controller to the ad view's inner one. Both the delegate and this link
    // must be in place before the page reports, or the first end would be missed.
    publisher->setInternalVideoController(controller);
    // The states sent are 4, 4, 2, 4, where 4 means ended. The second 4 repeats the state and is
    // no new end, and the 2 between makes the last 4 count again, which gives two ends.
    evaluate(adView_, "send('videoMeta', {playbackState: '4'}); send('videoMeta', {playbackState: '4'});"
                      "send('videoMeta', {playbackState: '2'}); send('videoMeta', {playbackState: '4', aspectRatio: '2'});");
    // The aspect ratio comes only with the last message, so once it is seen all four reports have
    // arrived.
    ASSERT_TRUE(waitFor([&] { return controller->aspectRatio() == 2.0; }));
    ASSERT_TRUE(waitFor([&] { return recorder->ends.size() == 2; }));
    // The delegate is given the publisher's own controller and not the inner one that received the
    // page's report.
    EXPECT_EQ(recorder->ends[0], publisher);
    EXPECT_TRUE(publisher->hasVideoContent());
}

// The handler gets to the slot through the opener of the ad view's delegate, asks the slot's
// delegate once a player is made, and writes the answer into the player's configuration.
TEST_F(VideoPlayerZMSGHandlerTest, TheSlotDelegateDecidesWhetherThePlayerReportsToTheManager) {
    struct SlotDelegate : DVASlotDelegate {
        // No value means that the delegate leaves the question open, which is different from
        // answering no.
        std::optional<bool> answer;
        platform::ObjectPtr askedWith;
        std::optional<bool> slotShouldDisableVideoEventReportToAudioVideoManager(const DVASlotPtr&,
                                                                                const platform::ObjectPtr& manager) override {
            askedWith = manager;
            return answer;
        }
    };
    struct Case {
        const char* name;
        bool slot;
        std::optional<bool> answer;
        bool disabled;
    };
    // Only an outright yes turns the reporting off. With no slot, no answer or a no, it stays on.
    const Case cases[] = {
        {"no slot", false, std::nullopt, false},
        {"no answer", true, std::nullopt, false},
        {"answers no", true, false, false},
        {"answers yes", true, true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto adView = DVAAdView::create({0, 0, 320, 250});
        auto delegate = DVAAdViewDelegate::create();
        adView->setDelegate(delegate);
        auto slot = row.slot ? DVASlot::create() : nullptr;
        auto slotDelegate = std::make_shared<SlotDelegate>();
        slotDelegate->answer = row.answer;
        if (slot) slot->setSlotDelegate(slotDelegate);
        delegate->opener()->setSlot(slot);
        // No page is loaded in this ad view. Calling the handler directly is enough to make the
        // player.
        handler_->adViewDidReceiveVideoAction(adView, {{"action", "new"}});
        ASSERT_TRUE(adView->videoPlayer());
        EXPECT_EQ(adView->videoPlayer()->configuration()->playerToVideoManagerReportingDisabled(), row.disabled);
        if (row.slot) {
            // The delegate must have been asked about the shared manager, which also proves that
            // it was asked at all.
            platform::ObjectPtr manager = DVAMobileAds::sharedInstance()->audioVideoManager();
            EXPECT_EQ(slotDelegate->askedWith, manager);
        }
        // TearDown only takes care of the fixture's ad view, so the player of each row is ended
        // here.
        adView->videoPlayer()->invalidate();
    }
}

TEST_F(VideoPlayerZMSGHandlerTest, AStalledVideoStopsBufferingWhenItsAdViewGoes) {
    // The clip's address never answers while the test runs.
    platform::testing::LoopbackServer media;
    platform::testing::Route stalled;
    stalled.neverAnswer = true;
    media.route("/stalled.webm", stalled);
    video({{"action", "src"}, {"src", media.url("/stalled.webm")}});
    // Held weakly, so that the test does not itself keep alive the player whose end it is
    // watching.
    std::weak_ptr<DVAVideoPlayer> player = adView_->videoPlayer();
    ASSERT_TRUE(player.lock());
    EXPECT_TRUE(player.lock()->isBuffering());
    int stops = 0;
    // Observes this player only, so another player that stops buffering cannot change the count.
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        DVAVideoPlayerDidStopBufferingNotification, player.lock().get(), nullptr,
        [&](const platform::Notification&) { ++stops; });
    // Shows that the stop does not come by itself, so the one counted later is due to the ad view
    // going.
    settleFor(0.2);
    EXPECT_EQ(stops, 0) << "still stalled";

    std::weak_ptr<DVAAdView> weakAdView = adView_;
    adView_->removeFromSuperview();
    // The window's reference went with the line above and this drops the fixture's, so nothing in
    // the test keeps the ad view any longer.
    adView_.reset();
    ASSERT_TRUE(waitFor([&] { return weakAdView.expired(); }));
    ASSERT_TRUE(waitFor([&] { return stops == 1; }));
    // The player may be freed by now or may live a little longer, and both are accepted.
    if (auto still = player.lock()) {
        EXPECT_FALSE(still->isBuffering());
    }
    // The observer's block writes to a local counter, so it has to be removed before the test
    // returns.
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
}

TEST_F(VideoPlayerZMSGHandlerTest, AFullScreenPresentationPausesTheVideoOfASlotsAdViewInAWindow) {
    platform::testing::LoopbackServer media;
    ASSERT_TRUE(serveClip(media));

    // Uses the slot's own ad view and not the fixture's, because the pause concerns ad views that
    // belong to a slot. It is in no window at first.
    auto slot = DVASlot::create({0, 0, 320, 250});
    auto adView = slot->adView();
    ASSERT_TRUE(adView);
    ASSERT_TRUE(loadHTML(adView, adpagetest::page("<p>ad</p>"), baseURL()));
    handler_->adViewDidReceiveVideoAction(adView, {{"action", "src"}, {"src", media.url("/clip.webm")}});
    // The counting is done in the page, which returns the number as text, and that is turned back
    // into an integer here.
    auto pauses = [&] {
        return platform::Value(evaluate(adView,
            "String(window.received.filter(e => e.name === 'onVideoEvent' && e.parameters.event === 'pause').length)"))
            .integerValue();
    };
    // The clip is ready before the first notification, so a count of 0 below cannot be put down to
    // a video that had not loaded yet.
    ASSERT_TRUE(waitFor([&] { return adView->videoPlayer()->hasPostedCanPlayThrough(); }));
    auto center = platform::NotificationCenter::defaultCenter();

    // Out of any window: nothing is paused.
    center->post(kDVAAdModalViewControllerWillPresentFullScreenNotification, nullptr);
    // Nothing signals that no pause is coming, so the loop runs for a while before the count is
    // checked.
    settleFor(0.2);
    EXPECT_EQ(pauses(), 0);
    // In a window: the page hears the pause.
    window_->addSubview(adView);
    // The same notification as before. Being in the window is the one thing that has changed.
    center->post(kDVAAdModalViewControllerWillPresentFullScreenNotification, nullptr);
    ASSERT_TRUE(waitFor([&] { return pauses() == 1; }));
    // This ad view and its player are not the fixture's, so the test takes them down itself.
    adView->removeFromSuperview();
    adView->videoPlayer()->invalidate();
}

} // namespace
