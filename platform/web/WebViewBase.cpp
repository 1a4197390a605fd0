/*
 * Joins an engine core to a View: size and background changes go down to the core, policy
 * questions and content sizes come back through weakly held callbacks, and drawing paints a
 * snapshot of the page. A stale flag and a generation counter, shared by the snapshot, background
 * and drawing paths, decide whether the kept picture may be drawn as it is. Drawing marks the
 * picture stale again, so a repaint usually waits for the engine.
 */
#include "platform/web/WebViewBase.h"

#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/web/PageDownloads.h"

#include <cairo.h>

namespace platform {

WebViewBase::WebViewBase(const Rect& frame, std::shared_ptr<WebViewCore> core) : View(frame), core_(std::move(core)) {
    core_->setSize(frame.size);
    // Weak, so that a scroll view someone still holds does not keep the core alive through its
    // handler.
    std::weak_ptr<WebViewCore> weakCore = core_;
    scrollView_->setScrollEnabledHandler([weakCore](bool enabled) {
        if (auto core = weakCore.lock()) core->setScrollEnabled(enabled);
    });
}

WebViewBase::~WebViewBase() { scrollView_->setScrollEnabledHandler(nullptr); }

WebViewCore::Events WebViewBase::commonEvents() {
    std::weak_ptr<WebViewBase> weak = std::static_pointer_cast<WebViewBase>(self());
    WebViewCore::Events events;
    events.decidePolicy = [weak](const WebNavigation& navigation, std::function<void(bool)> decide) {
        // With the view gone the question is still answered, by a refusal, rather than left open.
        if (auto view = weak.lock()) view->decideNavigation(navigation, decide);
        else decide(false);
    };
    events.contentSizeChanged = [weak](Size size) {
        if (auto view = weak.lock()) view->contentSizeChanged(size);
    };
    return events;
}

void WebViewBase::boundsSizeDidChange(Size oldSize) {
    View::boundsSizeDidChange(oldSize);
    core_->setSize(bounds().size);
}

std::uint64_t WebViewBase::downloadedBytes() const { return pageDownloads(core_->engineView()); }

std::uint64_t WebViewBase::uncountedDownloads() const { return pageUncountedDownloads(core_->engineView()); }

void WebViewBase::discardPage(WebViewCore::DiscardedProcess process) {
    core_->discardPage(process);
    contentDidChange();
}

void WebViewBase::setOpaque(bool opaque) {
    View::setOpaque(opaque);
    updateBackgroundTransparency();
}

void WebViewBase::setBackgroundColor(ColorPtr color) {
    View::setBackgroundColor(std::move(color));
    updateBackgroundTransparency();
}

void WebViewBase::updateBackgroundTransparency() {
    const ColorPtr color = backgroundColor();
    // Both conditions are needed: a view that is not opaque but has no background colour set, or
    // one with some alpha, keeps the white page background.
    const bool transparent = !isOpaque() && color && color->alpha() == 0;
    if (transparent == core_->drawsTransparentBackground()) return;
    core_->setDrawsTransparentBackground(transparent);
    // The picture the view keeps has the other background.
    snapshotStale_ = true;
    // A snapshot already under way was asked for with the old background; the new count keeps its
    // arrival from clearing the stale flag.
    ++contentGeneration_;
    setNeedsDisplay();
}

void WebViewBase::takeSnapshot(std::function<void(std::shared_ptr<WebSnapshot>, std::optional<Error>)> completion) {
    std::weak_ptr<View> weak = self();
    const std::uint64_t generation = contentGeneration_;
    core_->snapshot([weak, completion, generation](std::shared_ptr<WebSnapshot> image, std::optional<Error> error) {
        if (auto view = std::static_pointer_cast<WebViewBase>(weak.lock()); view && image) {
            view->lastSnapshot_ = image;
            // If the count was 4 at the request and is 5 now, the content changed in between: the
            // picture is kept as a fallback, but the next drawing asks for another.
            if (view->contentGeneration_ == generation) view->snapshotStale_ = false;
            view->setNeedsDisplay();
        }
        // Runs even when the view has gone or no image came, so the caller hears the outcome
        // either way.
        if (completion) completion(image, error);
    });
}

std::shared_ptr<WebSnapshot> WebViewBase::snapshotNow(double timeoutSeconds, Error* error) {
    auto image = core_->snapshotSynchronously(timeoutSeconds, error);
    if (image) {
        lastSnapshot_ = image;
        snapshotStale_ = false;
        setNeedsDisplay();
    }
    return image;
}

void WebViewBase::drawInContext(GraphicsContext& context, const Rect& bounds) {
    // Blocks for at most about a second; on failure the previous picture, if there is one, is
    // drawn instead.
    if (snapshotStale_ || !lastSnapshot_) snapshotNow(1.0);
    if (!lastSnapshot_) return;
    // The page's scripts may draw at any time without the engine saying so:
    // a picture serves one drawing, and the next one asks the engine again.
    snapshotStale_ = true;
    cairo_t* cr = context.cairo();
    cairo_save(cr);
    cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
    cairo_clip(cr);
    // The picture is in device pixels, the bounds in points: 600 pixels across 300 points gives a
    // factor of 0.5. An empty picture takes 1, avoiding a division by zero.
    double sx = lastSnapshot_->width() > 0 ? bounds.size.width / lastSnapshot_->width() : 1;
    double sy = lastSnapshot_->height() > 0 ? bounds.size.height / lastSnapshot_->height() : 1;
    // Moving before scaling keeps the origin in the view's own units; the other way round it would
    // be scaled too.
    cairo_translate(cr, bounds.origin.x, bounds.origin.y);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, lastSnapshot_->surface(), 0, 0);
    // Scaled, the picture's edge pixels would be filtered against nothing and
    // fade; the page's own edge colour reaches the view's edge.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace platform
