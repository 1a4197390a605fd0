#pragma once
// DVAVideoPlayerGLView: shows a 360° video. It takes the decoded frames of
// its player's current item through a video output and has a
// DVAGLSphericalShader draw, for each display-link tick, the part of the
// sphere the viewer looks at, into a GLView filling its bounds. Rendering
// runs on a render thread of its own ("com.dovade.ZedireZuriveRud.GLView.RenderThread")
// with its own run loop, from set-up with a player that has an item until the
// view is set up with another player or nil, or invalidated. Drawing runs only
// while the application is active and the view is in a window; leaving the
// window or entering the background pauses it.
//
// The ad view makes one with create(frame) (nullptr when no OpenGL ES 2
// context can be made: it then shows the flat view) and uses it through
// DVAVideoPlayerViewing like the flat view; its delegate hears whether the
// render thread could build the shader.
//
// Threading: the public interface is main-thread (platform::assertIsMainThread).
// The main thread reaches the render thread only through Thread::perform:
// waiting for the link's unscheduling at stop and for the pause on entering
// the background; not waiting for touches, window changes, the foreground and
// the run loop's stop. With no render thread running, those do nothing and
// never wait. GL state, the shader and the link live on the render thread.
#include "platform/foundation/Error.h"
#include "platform/media/Player.h"
#include "platform/ui/GLView.h"
#include "platform/ui/View.h"
#include "sdk/video/DVAGLSphericalShader.h"
#include "sdk/video/DVASphericalVideoViewing.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {
class DisplayLink;
class GLContext;
class PlayerItemVideoOutput;
class Thread;
} // namespace platform
class DVABlockInvocation;
class DVAVideoPlayerGLView;

inline constexpr const char* kDVAVideoPlayerGLViewErrorDomain = "com.dovade.dva_videoplayer_glview";
inline constexpr const char* kDVAVideoPlayerGLViewRenderThreadName = "com.dovade.ZedireZuriveRud.GLView.RenderThread";
inline constexpr const char* kDVAVideoPlayerGLViewEmptyFrameThresholdKey =
    "/dovade/ads/video_processing_output_empty_frame_timeinterval_threshold";

// Told on the main queue whether the render thread could set up the player.
class DVAVideoPlayerGLViewDelegate {
public:
    virtual ~DVAVideoPlayerGLViewDelegate() = default;
    virtual void videoPlayerGLViewDidSetUpVideoPlayer(const std::shared_ptr<DVAVideoPlayerGLView>& view,
                                                      const platform::PlayerPtr& player) {}
    // The error: domain "com.dovade.dva_videoplayer_glview", code -1.
    virtual void videoPlayerGLViewDidFailToSetupVideoPlayerWithError(const std::shared_ptr<DVAVideoPlayerGLView>& view,
                                                                     const platform::PlayerPtr& player,
                                                                     const platform::Error& error) {}
};

class DVAVideoPlayerGLView : public platform::View,
                             public DVASphericalVideoViewing,
                             public platform::GLViewDelegate {
public:
    // nullptr when no OpenGL ES 2 context can be made.
    static std::shared_ptr<DVAVideoPlayerGLView> create(const platform::Rect& frame);
    ~DVAVideoPlayerGLView() override;

    // Switches player: stops rendering; with a player that has a current
    // item, starts the render thread for it. nil stops rendering and keeps
    // the old player reference. The same player again changes nothing.
    void setUpWithPlayer(const platform::PlayerPtr& player) override;
    // The flat view's playback optimisation has no counterpart here.
    void enableVideoPlaybackOptimization() override {}
    void resetVideoPlaybackOptimization() override {}
    void disableVideoPlaybackOptimization() override {}
    void optimizeVideoForAdVisibility(bool) override {}

    // A drag of the ad page: handed to the render thread without waiting.
    void handleUserTouchMovedByVector(DVAGLVector vector);
    // ---- DVASphericalVideoViewing (the ad view's side).
    void handleUserTouchMovedByVector(float dx, float dy) override { handleUserTouchMovedByVector(DVAGLVector{dx, dy}); }
    void setSphericalVideoViewDelegate(const std::weak_ptr<DVASphericalVideoViewDelegate>& delegate) override {
        sphericalDelegate_ = delegate;
    }

    // Application notifications (observed from creation on).
    void applicationWillEnterForeground();
    void applicationDidEnterBackground();

    // Stops rendering for good and stops observing (the view's teardown; the
    // destructor only asks a still running render thread to end).
    void invalidate();

    std::weak_ptr<DVAVideoPlayerGLViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<DVAVideoPlayerGLViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void layoutSubviews() override;
    void willMoveToWindow(const std::shared_ptr<platform::Window>& newWindow) override;
    // GLViewDelegate: draws one frame (render thread).
    void glkViewDrawInRect(const std::shared_ptr<platform::GLView>& view, const platform::Rect& rect) override;

    // ---- State for tests and the ad view.
    const std::shared_ptr<platform::GLView>& glView() const { return glView_; }
    const platform::PlayerPtr& currentPlayer() const { return currentPlayer_; }
    const std::shared_ptr<platform::Thread>& renderThread() const { return renderThread_; }
    bool isRenderThreadRunning() const;
    // The shader (render-thread state: read it there).
    const std::shared_ptr<DVAGLSphericalShader>& sphericalShader() const { return sphericalShader_; }
    // Whether the display link ticks (false without a render thread).
    bool isDrawing() const;
    double videoOutputEmptyTimeIntervalThreshold() const { return videoOutputEmptyTimeIntervalThreshold_; }
    // The output frames are taken from (nullptr when none).
    std::shared_ptr<platform::PlayerItemVideoOutput> videoOutput() const;
    // Replaces how the render thread makes its shader (tests; nullptr: the real one).
    static void setShaderFactoryForTesting(std::function<std::shared_ptr<DVAGLSphericalShader>()> factory);

    std::string className() const override { return "DVAVideoPlayerGLView"; }

private:
    DVAVideoPlayerGLView(const platform::Rect& frame, std::shared_ptr<platform::GLContext> context);

    std::shared_ptr<DVAVideoPlayerGLView> self();
    void startRenderThread();
    void stopRenderThread();
    void observeApplication();
    void stopObservingApplication();
    void detachVideoOutput();

    // Render thread.
    void renderThreadSetUp();
    void renderThreadResume();
    void renderThreadPause();
    void renderThreadResetVideoOutput();
    void renderThreadWindowChanged(bool hasWindow);
    void renderThreadApplicationActiveChanged(bool active);
    void displayLinkCallback(const std::shared_ptr<platform::DisplayLink>& link);

    std::shared_ptr<platform::GLView> glView_;
    std::shared_ptr<platform::Thread> renderThread_;
    std::shared_ptr<platform::DisplayLink> displayLink_;
    mutable std::mutex outputMutex_;
    std::shared_ptr<platform::PlayerItemVideoOutput> videoOutput_;
    // The output added to an item, and that item (main thread).
    std::shared_ptr<platform::PlayerItemVideoOutput> attachedOutput_;
    std::weak_ptr<platform::PlayerItem> attachedItem_;
    platform::PlayerPtr currentPlayer_;
    double nextDisplayTime_ = 0;
    bool hasDisplayedAtLeastOnePixelBuffer_ = false;
    double displayStartTimeIntervalSince1970_ = 0;
    double videoOutputEmptyTimeIntervalThreshold_ = 0.1;
    std::shared_ptr<platform::GLContext> context_;
    std::shared_ptr<DVAGLSphericalShader> sphericalShader_;
    std::atomic<bool> applicationActive_{false};
    std::atomic<bool> isSubViewOfVisibleWindow_{false};
    std::shared_ptr<DVABlockInvocation> renderThreadBlockInvocation_;
    std::weak_ptr<DVAVideoPlayerGLViewDelegate> delegate_;
    std::weak_ptr<DVASphericalVideoViewDelegate> sphericalDelegate_;
    platform::ObjectPtr foregroundObserver_;
    platform::ObjectPtr backgroundObserver_;
};
