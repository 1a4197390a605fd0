/*
 * Draws a player's video through a spherical shader into a GL view, on a render thread of its own.
 * The main thread starts that thread for a player that has a current item; the thread sets up the
 * context and shader, then a display link on its run loop drives the draws, which pull pixel
 * buffers from the video output. The output is shared by both threads behind a mutex, and other
 * work crosses over as posted blocks. Drawing runs only while the application is active and the
 * view has a window. Call `invalidate` to stop the thread and wait for the GL teardown.
 */
#include "sdk/video/DVAVideoPlayerGLView.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PlayerItemVideoOutput.h"
#include "platform/ui/Application.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/GLContext.h"
#include "platform/ui/Screen.h"
#include "sdk/foundation/DVABlockInvocation.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"

#include <GLES2/gl2.h>

namespace {

constexpr const char* kShaderFailureMessage = "Failed to create spherical shader.";

std::mutex gShaderFactoryMutex;
std::function<std::shared_ptr<DVAGLSphericalShader>()> gShaderFactory;

// The factory is copied under the lock and called after it is released, so a slow factory blocks
// nobody, and one that itself sets the factory does not deadlock on the non-recursive mutex.
std::shared_ptr<DVAGLSphericalShader> makeShader() {
    std::function<std::shared_ptr<DVAGLSphericalShader>()> factory;
    {
        std::lock_guard lock(gShaderFactoryMutex);
        factory = gShaderFactory;
    }
    return factory ? factory() : DVAGLSphericalShader::create();
}

} // namespace

void DVAVideoPlayerGLView::setShaderFactoryForTesting(std::function<std::shared_ptr<DVAGLSphericalShader>()> factory) {
    std::lock_guard lock(gShaderFactoryMutex);
    gShaderFactory = std::move(factory);
}

// Main thread only; returns null when no GL context can be made. The delegate and observers are
// set here and not in the constructor, because they need a shared pointer to the view, which does
// not exist until construction is over.
std::shared_ptr<DVAVideoPlayerGLView> DVAVideoPlayerGLView::create(const platform::Rect& frame) {
    platform::assertIsMainThread();
    auto context = platform::GLContext::create();
    if (!context) return nullptr;
    auto view = std::shared_ptr<DVAVideoPlayerGLView>(new DVAVideoPlayerGLView(frame, std::move(context)));
    view->addSubview(view->glView_);
    view->glView_->setDelegate(std::static_pointer_cast<platform::GLViewDelegate>(view));
    view->observeApplication();
    return view;
}

DVAVideoPlayerGLView::DVAVideoPlayerGLView(const platform::Rect& frame, std::shared_ptr<platform::GLContext> context)
    : View(frame), context_(std::move(context)) {
    glView_ = std::make_shared<platform::GLView>(bounds());
    // Frames are drawn by explicit `display` calls from the display link, not by marking the view
    // dirty.
    glView_->setEnableSetNeedsDisplay(false);
    // Makes the drawable match the screen's pixels: 320 points wide at scale 2 gives a drawable
    // 640 pixels wide.
    glView_->setContentScaleFactor(platform::Screen::mainScreen()->scale());
    glView_->setOpaque(true);
    glView_->setRetainedBacking(false);
    glView_->setDrawableColorFormat(platform::GLDrawableColorFormat::RGBA8888);
    // The view's context is made current and given to the GL view on the render thread.
    // A threshold of zero would replace the output on every tick, an infinite one never.
    if (auto threshold = DVABoundedNumberForDefaultsKey(kDVAVideoPlayerGLViewEmptyFrameThresholdKey, {}))
        videoOutputEmptyTimeIntervalThreshold_ = *threshold;
}

// The posted block captures the link, shader and GL view themselves and never `this`, since the
// view is gone by the time it runs.
DVAVideoPlayerGLView::~DVAVideoPlayerGLView() {
    // Without invalidate() the render thread is only asked to end: its link
    // stops, it lets go of the GL state and its loop stops; nothing waits here.
    if (auto thread = renderThread_) {
        auto link = displayLink_;
        auto shader = std::move(sphericalShader_);
        auto glView = glView_;
        thread->perform(
            [link, shader, glView]() mutable {
                if (link) link->invalidate();
                if (shader) shader->stopMotionTracking();
                shader.reset();
                glView->deleteDrawable();
                glView->setContext(nullptr);
                platform::GLContext::setCurrentContext(nullptr);
                platform::RunLoop::current().stop();
            },
            false);
    }
    if (foregroundObserver_) platform::NotificationCenter::defaultCenter()->removeObserver(foregroundObserver_.get());
    if (backgroundObserver_) platform::NotificationCenter::defaultCenter()->removeObserver(backgroundObserver_.get());
}

std::shared_ptr<DVAVideoPlayerGLView> DVAVideoPlayerGLView::self() {
    return std::static_pointer_cast<DVAVideoPlayerGLView>(shared_from_this());
}

// The observers hold the view weakly, so the notification center does not keep it alive.
void DVAVideoPlayerGLView::observeApplication() {
    auto center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<DVAVideoPlayerGLView> weakSelf = self();
    foregroundObserver_ = center->addObserverForName(
        platform::kApplicationWillEnterForegroundNotification, nullptr, nullptr, [weakSelf](const platform::Notification&) {
            if (auto view = weakSelf.lock()) view->applicationWillEnterForeground();
        });
    backgroundObserver_ = center->addObserverForName(
        platform::kApplicationDidEnterBackgroundNotification, nullptr, nullptr, [weakSelf](const platform::Notification&) {
            if (auto view = weakSelf.lock()) view->applicationDidEnterBackground();
        });
}

void DVAVideoPlayerGLView::stopObservingApplication() {
    auto center = platform::NotificationCenter::defaultCenter();
    if (foregroundObserver_) center->removeObserver(foregroundObserver_.get());
    if (backgroundObserver_) center->removeObserver(backgroundObserver_.get());
    foregroundObserver_.reset();
    backgroundObserver_.reset();
}

// Waits for the GL teardown, unlike the destructor. A second call does nothing more: there is no
// thread left to stop and the observers are already null.
void DVAVideoPlayerGLView::invalidate() {
    platform::assertIsMainThread();
    stopRenderThread();
    stopObservingApplication();
}

// Setting the current player again is a no-op, so a running thread is not restarted. Null only
// stops the rendering. A player without a current item is remembered, but no thread is started for
// it.
void DVAVideoPlayerGLView::setUpWithPlayer(const platform::PlayerPtr& player) {
    platform::assertIsMainThread();
    if (player == currentPlayer_) return;
    stopRenderThread();
    if (!player) return;
    currentPlayer_ = player;
    if (player->currentItem()) startRenderThread();
}

bool DVAVideoPlayerGLView::isRenderThreadRunning() const { return renderThread_ && renderThread_->isExecuting(); }

// False while the link is paused, even though the render thread itself is still running.
bool DVAVideoPlayerGLView::isDrawing() const {
    return renderThread_ && displayLink_ && displayLink_->isValid() && !displayLink_->isPaused();
}

// Returns a copy of the pointer taken under the lock, so the caller's output stays alive if the
// other thread replaces it meanwhile.
std::shared_ptr<platform::PlayerItemVideoOutput> DVAVideoPlayerGLView::videoOutput() const {
    std::lock_guard lock(outputMutex_);
    return videoOutput_;
}

// Builds the link and the thread body on the main thread, stores them in the members, and starts
// the thread last, so the render thread finds them set.
void DVAVideoPlayerGLView::startRenderThread() {
    platform::assertIsMainThread();
    stopRenderThread();
    // Both flags are sampled before the thread exists. Later changes are posted to the render
    // thread, so that it is the one to write them while it runs.
    applicationActive_ =
        platform::Application::sharedApplication()->applicationState() == platform::ApplicationState::Active;
    isSubViewOfVisibleWindow_ = window() != nullptr;

    // The link and the thread body reach the view only weakly; a strong reference would let the
    // view's own thread keep it alive.
    std::weak_ptr<DVAVideoPlayerGLView> weakSelf = self();
    auto linkTarget = std::make_shared<DVABlockInvocation>([weakSelf](const platform::Value& object) {
        auto link = object.asObjectOf<platform::DisplayLink>();
        if (auto view = weakSelf.lock(); view && link) view->displayLinkCallback(link);
    });
    auto link = platform::DisplayLink::create(
        linkTarget, [](const platform::ObjectPtr& target, const std::shared_ptr<platform::DisplayLink>& link) {
            if (auto invocation = std::static_pointer_cast<DVABlockInvocation>(target))
                invocation->invokeBlockWithObject(platform::Value(link));
        });
    // Starts paused so that no tick arrives before the context and shader are set up;
    // `renderThreadResume` lets it run.
    link->setPaused(true);

    auto body = std::make_shared<DVABlockInvocation>([link, weakSelf](const platform::Value&) {
        auto& loop = platform::RunLoop::current();
        link->addToRunLoop(loop, platform::kRunLoopCommonModes);
        // The strong reference ends with this statement, before the loop starts. Held across
        // `loop.run()`, it would keep the view alive as long as the thread.
        if (auto view = weakSelf.lock()) view->renderThreadSetUp();
        loop.run();
    });
    auto thread = platform::Thread::create([body] { body->invokeBlockWithObject(platform::Value()); });
    thread->setName(kDVAVideoPlayerGLViewRenderThreadName);
    displayLink_ = link;
    renderThreadBlockInvocation_ = body;
    renderThread_ = thread;
    thread->start();
}

// Does nothing without a thread, so it can be called before every start. The first block is waited
// for, which is why it may capture `this`; afterwards the members can be reset from the main
// thread.
void DVAVideoPlayerGLView::stopRenderThread() {
    platform::assertIsMainThread();
    if (!renderThread_) return;
    auto thread = renderThread_;
    auto link = displayLink_;
    // The shader's GL names belong to the context, so it is released here,
    // on the render thread, before the context stops being current.
    thread->perform(
        [this, link] {
            // The link goes first, so no further tick asks for a draw once the shader and drawable
            // are gone.
            if (link) link->invalidate();
            if (sphericalShader_) sphericalShader_->stopMotionTracking();
            sphericalShader_.reset();
            glView_->deleteDrawable();
            glView_->setContext(nullptr);
            platform::GLContext::setCurrentContext(nullptr);
        },
        true);
    auto body = renderThreadBlockInvocation_;
    // Ends the `loop.run()` entered in `startRenderThread`, and with it the thread body. It is
    // posted after the teardown and not waited for; the block holds the invocation itself because
    // the member is reset below.
    thread->perform([body] { body->stopCurrentRunLoop(); }, false);
    glView_->deleteDrawable();
    detachVideoOutput();
    {
        // An attach block still queued on the main thread now finds a different output from its
        // own and does nothing.
        std::lock_guard lock(outputMutex_);
        videoOutput_.reset();
    }
    // Zero means that nothing has been drawn yet; the next thread's first draw starts the
    // empty-frame timer afresh.
    displayStartTimeIntervalSince1970_ = 0;
    hasDisplayedAtLeastOnePixelBuffer_ = false;
    renderThreadBlockInvocation_.reset();
    displayLink_.reset();
    renderThread_.reset();
    sphericalShader_.reset();
}

void DVAVideoPlayerGLView::layoutSubviews() {
    View::layoutSubviews();
    glView_->setFrame(bounds());
}

// Without a thread there is nothing to tell, as `startRenderThread` reads the window itself. The
// window is reduced to a bool here so that the render thread never touches it.
void DVAVideoPlayerGLView::willMoveToWindow(const std::shared_ptr<platform::Window>& newWindow) {
    View::willMoveToWindow(newWindow);
    if (!renderThread_) return;
    const bool hasWindow = newWindow != nullptr;
    std::weak_ptr<DVAVideoPlayerGLView> weakSelf = self();
    renderThread_->perform(
        [weakSelf, hasWindow] {
            if (auto view = weakSelf.lock()) view->renderThreadWindowChanged(hasWindow);
        },
        false);
}

void DVAVideoPlayerGLView::applicationWillEnterForeground() {
    platform::assertIsMainThread();
    if (!renderThread_) return;
    std::weak_ptr<DVAVideoPlayerGLView> weakSelf = self();
    renderThread_->perform(
        [weakSelf] {
            if (auto view = weakSelf.lock()) view->renderThreadApplicationActiveChanged(true);
        },
        false);
}

void DVAVideoPlayerGLView::applicationDidEnterBackground() {
    platform::assertIsMainThread();
    if (!renderThread_) return;
    // The main thread goes on only once drawing has paused.
    renderThread_->perform([this] { renderThreadApplicationActiveChanged(false); }, true);
}

// The shader belongs to the render thread, so it is tested and used there; a touch that arrives
// before the shader is created is dropped.
void DVAVideoPlayerGLView::handleUserTouchMovedByVector(DVAGLVector vector) {
    platform::assertIsMainThread();
    if (!renderThread_) return;
    std::weak_ptr<DVAVideoPlayerGLView> weakSelf = self();
    renderThread_->perform(
        [weakSelf, vector] {
            auto view = weakSelf.lock();
            if (view && view->sphericalShader_) view->sphericalShader_->handleUserTouchMovedByVector(vector);
        },
        false);
}

// ---- Render thread.

void DVAVideoPlayerGLView::renderThreadSetUp() {
    // The context must be current on this thread before the shader is made, because its GL names
    // belong to that context.
    platform::GLContext::setCurrentContext(context_);
    glView_->setContext(context_);
    sphericalShader_ = makeShader();
    std::weak_ptr<DVAVideoPlayerGLView> weakSelf = self();
    const bool succeeded = sphericalShader_ != nullptr;
    // Delegates are called on the main thread, with whatever player is current when the block
    // runs. Only the outcome is carried over, not the shader.
    platform::DispatchQueue::main()->async([weakSelf, succeeded] {
        auto view = weakSelf.lock();
        if (!view) return;
        const auto error =
            dva_errorWithDomainCodeDescription(kDVAVideoPlayerGLViewErrorDomain, -1, kShaderFailureMessage);
        if (auto delegate = view->delegate_.lock()) {
            if (succeeded) delegate->videoPlayerGLViewDidSetUpVideoPlayer(view, view->currentPlayer_);
            else delegate->videoPlayerGLViewDidFailToSetupVideoPlayerWithError(view, view->currentPlayer_, error);
        }
        if (auto delegate = view->sphericalDelegate_.lock()) {
            if (succeeded) delegate->sphericalVideoViewDidSetUpVideoPlayer(view, view->currentPlayer_);
            else delegate->sphericalVideoViewDidFailToSetUpVideoPlayerWithError(view, view->currentPlayer_, error);
        }
    });
    if (sphericalShader_) sphericalShader_->startMotionTracking();
    // Also reached when the shader could not be made: the link may still run, and each draw then
    // only clears to black.
    renderThreadResume();
}

void DVAVideoPlayerGLView::renderThreadResume() {
    // Both conditions must hold. If the application returns to the foreground while the view has
    // no window, the link stays paused until `renderThreadWindowChanged(true)` arrives.
    if (!applicationActive_ || !isSubViewOfVisibleWindow_) return;
    renderThreadResetVideoOutput();
    if (displayLink_) displayLink_->setPaused(false);
}

void DVAVideoPlayerGLView::renderThreadPause() {
    // The callers clear one of the flags first, so this guard lets them through; it keeps the link
    // running while both conditions still hold.
    if (applicationActive_ && isSubViewOfVisibleWindow_) return;
    if (displayLink_) displayLink_->setPaused(true);
}

void DVAVideoPlayerGLView::renderThreadWindowChanged(bool hasWindow) {
    isSubViewOfVisibleWindow_ = hasWindow;
    if (hasWindow) {
        renderThreadResume();
    } else {
        renderThreadPause();
    }
}

void DVAVideoPlayerGLView::renderThreadApplicationActiveChanged(bool active) {
    applicationActive_ = active;
    if (active) {
        renderThreadResume();
    } else {
        renderThreadPause();
    }
}

// A fresh output asking for "420v" frames. The player and its items are
// main-thread objects, so the output replaces the one on the item on the main
// queue; frames are pulled from it here.
void DVAVideoPlayerGLView::renderThreadResetVideoOutput() {
    auto output = platform::PlayerItemVideoOutput::create(platform::PixelBuffer::Format::YCbCr420BiPlanarVideoRange);
    {
        std::lock_guard lock(outputMutex_);
        videoOutput_ = output;
    }
    std::weak_ptr<DVAVideoPlayerGLView> weakSelf = self();
    platform::DispatchQueue::main()->async([weakSelf, output] {
        auto view = weakSelf.lock();
        // Only the output still in use joins the item (a stop may have dropped it meanwhile).
        if (!view || view->videoOutput() != output || !view->currentPlayer_) return;
        auto item = view->currentPlayer_->currentItem();
        if (!item) return;
        // Detaching first leaves the item with at most one output from this view.
        view->detachVideoOutput();
        item->addOutput(output);
        view->attachedOutput_ = output;
        view->attachedItem_ = item;
    });
}

// Removes the output from the item it was added to, which may no longer be the player's current
// one. The item is held weakly; if it is gone there is nothing to remove.
void DVAVideoPlayerGLView::detachVideoOutput() {
    platform::assertIsMainThread();
    auto output = std::move(attachedOutput_);
    auto item = attachedItem_.lock();
    attachedItem_.reset();
    if (output && item) item->removeOutput(output);
}

void DVAVideoPlayerGLView::displayLinkCallback(const std::shared_ptr<platform::DisplayLink>& link) {
    if (!applicationActive_) return;
    // The frame drawn now is shown at the next refresh, so that is the time to ask for: a
    // timestamp of 10.000 s and a duration of 0.016 s give 10.016 s.
    nextDisplayTime_ = link->timestamp() + link->duration();
    glView_->display();
}

// Runs for each `display` call. Without a new frame the buffer stays null, but the view is still
// cleared and the shader still called.
void DVAVideoPlayerGLView::glkViewDrawInRect(const std::shared_ptr<platform::GLView>& view, const platform::Rect&) {
    auto output = videoOutput();
    const platform::MediaTime itemTime =
        output ? output->itemTimeForHostTime(nextDisplayTime_) : platform::MediaTime::invalid();
    const double now = platform::Clock::current()->wall();
    if (displayStartTimeIntervalSince1970_ == 0) displayStartTimeIntervalSince1970_ = now;
    platform::PixelBufferPtr buffer;
    if (output && output->hasNewPixelBufferForItemTime(itemTime)) {
        hasDisplayedAtLeastOnePixelBuffer_ = true;
        // Once a frame has arrived the timeout below no longer applies, so a paused or stalled
        // video does not cause the output to be replaced.
        buffer = output->copyPixelBufferForItemTime(itemTime);
    } else if (!hasDisplayedAtLeastOnePixelBuffer_ &&
               now - displayStartTimeIntervalSince1970_ > videoOutputEmptyTimeIntervalThreshold_) {
        // No frame has come since the timer started, so a fresh output is tried and the timer
        // restarts. With a threshold of 2 s and a start at 100.0, a draw at 102.1 replaces the
        // output, and the next try comes after 104.1.
        renderThreadResetVideoOutput();
        displayStartTimeIntervalSince1970_ = now;
    }
    view->bindDrawable();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const int width = view->drawableWidth(), height = view->drawableHeight();
    glViewport(0, 0, width, height);
    if (sphericalShader_) sphericalShader_->displayPixelBufferInViewPortRect(buffer, {{0, 0}, {double(width), double(height)}});
}
