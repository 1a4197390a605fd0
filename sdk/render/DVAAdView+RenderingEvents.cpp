// The ad view's rendering events: what its video goes through, reported to
// the event logger of the ad view's place in the logging hierarchy.
#include "sdk/render/DVAAdView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"
#include "sdk/video/DVAVideoPlayer.h"
#include "sdk/video/DVAVideoPlayerViewing.h"

namespace {

// Wraps the value under the event name and that under "adview": a start event becomes {"adview":
// {"video_rendering_started": 1}}. Without a logger the event is dropped.
void report(const std::shared_ptr<DVAChronicleLogger>& logger, const char* name, platform::Value value) {
    if (logger) logger->reportEvent(platform::Dictionary{{"adview", platform::Dictionary{{name, std::move(value)}}}});
}

// A null URL is reported as an empty string, so the "url" key is present either way.
platform::Dictionary urlDetails(const platform::URLPtr& url) {
    return platform::Dictionary{{"url", url ? url->absoluteString() : std::string()}};
}

} // namespace

void DVAAdView::adRenderingStarted() {
    platform::assertIsMainThread();
    // Keeps the logger the hierarchy gives at this moment; a later change there is not picked up
    // until rendering starts again.
    logger_ = DVALoggingHierarchy::sharedInstance()->loggerForObject(this);
}

void DVAAdView::createdVideoPlayer(const std::shared_ptr<DVAVideoPlayer>& player) {
    platform::assertIsMainThread();
    // Makes the player a child of this ad view in the logging hierarchy; a null player adds no
    // link.
    if (player) DVALoggingHierarchy::sharedInstance()->linkObjectWithChildObjects(selfAdView(), {player});
}

void DVAAdView::videoLoadStartedWithURL(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    report(logger(), "video_load_started", urlDetails(url));
}

void DVAAdView::videoLoadSucceededWithURL(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    report(logger(), "video_load_succeeded", urlDetails(url));
}

void DVAAdView::openGLVideoRenderingStarted() { report(logger(), "opengl_rendering_started", 1); }

void DVAAdView::openGLVideoRenderingFailedWithError(const platform::Error& error) {
    platform::assertIsMainThread();
    // The details take the place of the plain 1 that the start and success events carry.
    report(logger(), "opengl_rendering_failed",
           platform::Dictionary{{"error_code", error.code}, {"error_message", error.localizedDescription()}});
}

void DVAAdView::openGLVideoRenderingSucceeded() { report(logger(), "opengl_rendering_succeeded", 1); }

void DVAAdView::videoRenderingStarted() { report(logger(), "video_rendering_started", 1); }

void DVAAdView::videoRenderingSucceeded() {
    platform::assertIsMainThread();
    // The cast gives null both when there is no player view and when the view lacks this
    // interface; only that step is then skipped, and the ad view's own optimization below still
    // runs.
    if (auto* view = dynamic_cast<DVAVideoPlayerViewing*>(videoPlayerView_.get())) view->enableVideoPlaybackOptimization();
    optimizeVideoPlayback();
    report(logger(), "video_rendering_succeeded", 1);
}
