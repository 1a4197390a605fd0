// The ad view's native video: the player under the web view and its flat or
// spherical view, driven by the page's "video" messages.
#include "sdk/render/DVAAdView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Layer.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/video/DVAVideoConfiguration.h"
#include "sdk/video/DVAVideoPlayerView.h"

#include <numbers>

void DVALinkAdViewVideoCategory() {}

namespace {

// Borrows the pointer, so the view keeps its owner; the result is null for an empty view or one of
// another type.
DVAVideoPlayerViewing* asVideoViewing(const platform::ViewPtr& view) { return dynamic_cast<DVAVideoPlayerViewing*>(view.get()); }

std::shared_ptr<DVASphericalVideoViewing> sphericalViewing(const platform::ViewPtr& view) {
    return std::dynamic_pointer_cast<DVASphericalVideoViewing>(view);
}

// Whether the player is to keep its playback from the audio-video manager:
// the owner of the slot behind the ad view's opener decides, else it reports.
bool reportingDisabledForAdView(const DVAAdView& adView) {
    // Any link of this chain may be absent. Without a delegate of this type, an opener or a slot
    // the answer is false, and the player reports.
    auto delegate = std::dynamic_pointer_cast<DVAAdViewDelegate>(adView.delegate());
    auto opener = delegate ? delegate->opener() : nullptr;
    auto slot = opener ? opener->slot() : nullptr;
    return slot && slot->shouldDisableVideoEventReportToAudioVideoManager();
}

} // namespace

void DVAAdView::setVisible(bool visible) {
    platform::assertIsMainThread();
    if (visible == visible_) return;
    // Stored before the call below, which reads visible() to tell the video view.
    visible_ = visible;
    optimizeVideoPlayback();
}

void DVAAdView::videoWillLoadURLRequest(const platform::URLRequest& request) {
    DVAAdURLStash::sharedInstance()->adViewWillLoadURLRequest(selfAdView(), request);
}

platform::Size DVAAdView::videoSize() const { return videoPlayer_ ? videoPlayer_->videoSize() : platform::Size{-1, -1}; }

// Only starts the load: the view for the new video is built in playerDidLoadURLWithAVPlayer, so
// the old one is taken down here and none is shown in between. The player itself is kept from one
// URL to the next, so its configuration, with the reporting choice, is settled by the call that
// creates it.
void DVAAdView::setUpVideoPlayerWithURL(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    videoLoadStartedWithURL(url);
    removeVideoPlayerView();
    if (!videoPlayer_) {
        auto configuration = DVAVideoConfiguration::create();
        configuration->setPlayerToVideoManagerReportingDisabled(reportingDisabledForAdView(*this));
        videoPlayer_ = DVAVideoPlayer::createWithAdView(selfAdView(), configuration);
        createdVideoPlayer(videoPlayer_);
        // Set before the source URL, so that a report made while the player loads finds its
        // delegate.
        videoPlayer_->setDelegate(std::static_pointer_cast<DVAVideoPlayerDelegate>(selfAdView()));
    }
    videoPlayer_->setSourceURL(url);
}

void DVAAdView::playerDidLoadURLWithAVPlayer(const std::shared_ptr<DVAVideoPlayer>& player, const platform::URLPtr& url,
                                             const platform::PlayerPtr& avPlayer) {
    platform::assertIsMainThread();
    videoLoadSucceededWithURL(url);
    // A call without a URL is still recorded as a successful load, but it builds no view and the
    // delegate hears nothing.
    if (!url) return;
    createViewForPlayer(avPlayer);
    if (auto delegate = this->delegate())
        delegate->adViewDidLoadVideoWithSize(selfAdView(), player ? player->videoSize() : platform::Size{-1, -1});
}

void DVAAdView::createViewForPlayer(const platform::PlayerPtr& player) {
    platform::assertIsMainThread();
    removeVideoPlayerView();
    if (spherical_) {
        // Reported before the view is made, because the creation below may report a failure within
        // the same call.
        openGLVideoRenderingStarted();
        createSphericalViewForPlayer(player);
    } else {
        videoRenderingStarted();
        createNonSphericalViewForPlayer(player);
        // Flat rendering cannot fail once the view exists.
        videoRenderingSucceeded();
    }
    // Index 0 puts the video behind the other subviews, so the page is drawn over it. The layout
    // requested next gives the new view its cached frame.
    if (videoPlayerView_) insertSubviewAtIndex(videoPlayerView_, 0);
    setNeedsLayout();
}

// Falls back to a flat view when no spherical one can be made, and clears spherical_ so that later
// videos of this ad view go straight to the flat path.
void DVAAdView::createSphericalViewForPlayer(const platform::PlayerPtr& player) {
    auto view = DVAMakeSphericalVideoView(bounds());
    if (auto spherical = sphericalViewing(view)) {
        // Stored before the set-up call: the failure callback ignores a view that is not
        // videoPlayerView_, so a failure reported during set-up would otherwise be lost.
        videoPlayerView_ = view;
        spherical->setSphericalVideoViewDelegate(std::static_pointer_cast<DVASphericalVideoViewDelegate>(selfAdView()));
        spherical->setUpWithPlayer(player);
        return;
    }
    const auto error = DVARequestError::errorWithCodeCustomMessage(
        kDVAErrorInternalError, std::string("Failed to create spherical renderer."));
    openGLVideoRenderingFailedWithError(error);
    notifySphericalVideoRenderingFailedWithError(error);
    spherical_ = false;
    createNonSphericalViewForPlayer(player);
}

void DVAAdView::createNonSphericalViewForPlayer(const platform::PlayerPtr& player) {
    auto view = DVAVideoPlayerView::createWithFrame(bounds());
    view->setUpWithPlayer(player);
    videoPlayerView_ = view;
}

// Takes down the view only; videoPlayer_ stays and can be given a new view.
void DVAAdView::removeVideoPlayerView() {
    platform::assertIsMainThread();
    if (!videoPlayerView_) return;
    if (auto spherical = sphericalViewing(videoPlayerView_)) {
        // A spherical view loses its player and its delegate before it is let go, so that one
        // still held elsewhere cannot report to this ad view afterwards.
        spherical->setUpWithPlayer(nullptr);
        spherical->setSphericalVideoViewDelegate({});
    }
    videoPlayerView_->removeFromSuperview();
    videoPlayerView_ = nullptr;
}

void DVAAdView::setVideoPlayerFrame(const platform::Rect& frame) {
    platform::assertIsMainThread();
    if (!videoPlayerView_) return;
    // An all-zero frame means "fill the ad view": with layer bounds of 320 by 50 the video gets
    // 320 by 50. Any other frame is used as given.
    const platform::Rect placed = frame == platform::Rect{} ? (layer() ? layer()->bounds() : platform::Rect{}) : frame;
    // Placed without an implicit animation.
    platform::View::performWithoutAnimation([&] { videoPlayerView_->setFrame(placed); });
}

void DVAAdView::hideVideo() {
    platform::assertIsMainThread();
    if (videoPlayerView_) videoPlayerView_->setHidden(true);
}

void DVAAdView::showVideo() {
    platform::assertIsMainThread();
    if (videoPlayerView_) videoPlayerView_->setHidden(false);
}

void DVAAdView::pauseVideo() {
    platform::assertIsMainThread();
    if (videoPlayer_) videoPlayer_->pause();
}

// Used when the page's process has ended or the page is being stopped. It pauses through
// pauseNativePlayer, where a pause during the life of the page goes through pause.
void DVAAdView::pauseVideoOfEndedPage() {
    platform::assertIsMainThread();
    if (videoPlayer_) videoPlayer_->pauseNativePlayer();
}

void DVAAdView::optimizeVideoPlayback() {
    platform::assertIsMainThread();
    if (auto* view = asVideoViewing(videoPlayerView_)) view->optimizeVideoForAdVisibility(visible());
}

// The angle is absolute, since the transform is replaced and not added to: 90 degrees becomes
// about 1.571 radians, and a second call with 90 leaves the view as it is.
void DVAAdView::rotateVideoToDegrees(double degrees) {
    platform::assertIsMainThread();
    if (videoPlayerView_) {
        const double radians = degrees * std::numbers::pi / 180.0;
        platform::View::performWithoutAnimation([&] {
            videoPlayerView_->setTransform(platform::AffineTransform::makeRotation(static_cast<float>(radians)));
        });
    }
    setNeedsLayout();
}

// Goes to the page directly as a script and not through the SDK event queue, so it does not wait
// for a load to finish.
void DVAAdView::notifySphericalVideoRenderingFailedWithError(const platform::Error& error) {
    platform::assertIsMainThread();
    postJSNotificationUserInfo(kDVAVideoPlayerEventName,
                               platform::Dictionary{{"event", "spherical_rendering_failed"},
                                                    {"error", error.localizedDescription()}});
}

void DVAAdView::sphericalVideoViewDidSetUpVideoPlayer(const std::shared_ptr<platform::View>&,
                                                      const platform::PlayerPtr&) {
    platform::assertIsMainThread();
    openGLVideoRenderingSucceeded();
}

void DVAAdView::sphericalVideoViewDidFailToSetUpVideoPlayerWithError(const std::shared_ptr<platform::View>& view,
                                                                     const platform::PlayerPtr& player,
                                                                     const platform::Error& error) {
    platform::assertIsMainThread();
    openGLVideoRenderingFailedWithError(error);
    // A late failure from a view that was already replaced is recorded above but must not tear
    // down the present one. The null check matters because two null pointers would compare equal.
    if (!view || view != videoPlayerView_) return;
    notifySphericalVideoRenderingFailedWithError(error);
    // Cleared first, because createViewForPlayer chooses by this flag and would otherwise build
    // another spherical view, which could fail the same way again and again.
    spherical_ = false;
    createViewForPlayer(player);
}
