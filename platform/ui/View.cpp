/*
 * Keeps the view tree and runs geometry, window moves, layout, hit testing and drawing over it. A
 * size change flows from the layer into boundsChanged, which resizes the subviews and flags
 * layout; the flag waits until layoutTree walks down from the outermost flagged view. Tree changes
 * call their "will" hooks while the old links still stand and their "did" hooks once the new ones
 * are in place. Walks that call overridable code go over a copy of the subview list, since that
 * code may edit the list. The animation switches and collected completions are shared by the whole
 * process and have no lock, so they belong to the main thread.
 */
#include "platform/ui/View.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {
bool animationsEnabled = true;
bool collectingCompletions = false;
// Filled by animateWithDuration while collectingCompletions is set, and emptied only by
// takeCollectedAnimationCompletions; turning collecting off leaves the stored entries in place.
std::vector<std::function<void(bool)>> collectedCompletions;

// Compares by address and answers list.size() when the view is absent, so callers must test for
// that before using the result as a position.
std::size_t indexOf(const std::vector<ViewPtr>& list, const View* view) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == view) return i;
    return list.size();
}
} // namespace

// The frame goes straight to the layer, so no size hook, autoresizing or layout request runs
// during construction. needsLayout_ starts out true, so the first layout pass still covers the
// view.
View::View(const Rect& frame) : layer_(std::make_shared<Layer>()) {
    layer_->owner_ = this;
    layer_->setFrame(frame);
}

// The layer is shared and may outlive the view, so its raw back pointer has to be cleared here.
// Subviews held elsewhere live on without a superview.
View::~View() {
    layer_->owner_ = nullptr;
    for (auto& subview : subviews_) subview->superview_.reset();
}

ViewPtr View::create(const Rect& frame) { return std::make_shared<View>(frame); }

// ---- Geometry

void View::setFrame(const Rect& frame) {
    // Read before the layer changes, and from bounds rather than frame, because autoresizing works
    // in the bounds space where the subviews are placed. A pure move leaves this size equal and
    // boundsChanged stops at once.
    const Size old = bounds().size;
    layer_->setFrame(frame);
    boundsChanged(old);
}

void View::setBounds(const Rect& bounds) {
    const Size old = this->bounds().size;
    layer_->setBounds(bounds);
    boundsChanged(old);
}

void View::boundsChanged(Size oldSize) {
    if (bounds().size == oldSize) return;
    boundsSizeDidChange(oldSize);
    autoresizeSubviews(oldSize);
    setNeedsLayout();
    // A view placed by constraints may affect its siblings, so its parent must lay out again. An
    // autoresized view does not ask for that.
    if (auto parent = superview(); parent && !translatesAutoresizingMask_) parent->setNeedsLayout();
}

void View::autoresizeSubviews(Size oldSize) {
    if (!autoresizesSubviews_) return;
    const auto children = subviews_;
    for (const auto& child : children) {
        if (child->translatesAutoresizingMask_) child->resizeWithOldSuperviewSize(oldSize);
    }
}

void View::resizeWithOldSuperviewSize(Size oldSize) {
    if (autoresizingMask_ == AutoresizingNone) return;
    // Without a superview the old size stands in for the new one, so both deltas are zero and the
    // frame keeps its values.
    const Size newSize = superview() ? superview()->bounds().size : oldSize;
    Rect f = frame();
    // Distributes the change along one axis over the flexible parts, in
    // proportion to their current lengths (evenly when all are zero).
    auto distribute = [](double& start, double& length, double oldTotal, double newTotal, bool flexStart,
                         bool flexLength, bool flexEnd) {
        const double delta = newTotal - oldTotal;
        if (delta == 0 || !(flexStart || flexLength || flexEnd)) return;
        double end = oldTotal - start - length;
        // The lengths are captured before start and length change, so both shares use the old
        // proportions. For start 20, length 60 and a total going from 100 to 140 with flexible
        // start and length, the parts are 20, 60 and 0: start gains 10, length gains 30, and the
        // fixed end stays 20. Negative lengths count as zero.
        const double parts[3] = {flexStart ? std::max(0.0, start) : 0, flexLength ? std::max(0.0, length) : 0,
                                 flexEnd ? std::max(0.0, end) : 0};
        const double sum = parts[0] + parts[1] + parts[2];
        const int count = int(flexStart) + int(flexLength) + int(flexEnd);
        auto share = [&](int i, bool flexible) {
            if (!flexible) return 0.0;
            return sum > 0 ? delta * parts[i] / sum : delta / count;
        };
        start += share(0, flexStart);
        length += share(1, flexLength);
        // A length of 20 that alone absorbs a change from 100 to 50 would become -30, so it stops
        // at zero.
        if (length < 0) length = 0;
    };
    distribute(f.origin.x, f.size.width, oldSize.width, newSize.width,
               autoresizingMask_ & AutoresizingFlexibleLeftMargin, autoresizingMask_ & AutoresizingFlexibleWidth,
               autoresizingMask_ & AutoresizingFlexibleRightMargin);
    distribute(f.origin.y, f.size.height, oldSize.height, newSize.height,
               autoresizingMask_ & AutoresizingFlexibleTopMargin, autoresizingMask_ & AutoresizingFlexibleHeight,
               autoresizingMask_ & AutoresizingFlexibleBottomMargin);
    // Going through setFrame carries the change on to this view's own subviews.
    setFrame(f);
}

// ---- Appearance

void View::setHidden(bool hidden) { layer_->setHidden(hidden); }

// ---- Hierarchy

std::shared_ptr<Window> View::window() const {
    // The search starts above this view and tests the view itself last, so an enclosing window
    // wins over the view when both are windows.
    const View* top = this;
    while (auto parent = top->superview_.lock()) {
        if (dynamic_cast<Window*>(parent.get())) return std::static_pointer_cast<Window>(parent);
        top = parent.get();
    }
    if (dynamic_cast<const Window*>(this))
        return std::const_pointer_cast<Window>(std::static_pointer_cast<const Window>(shared_from_this()));
    return nullptr;
}

// Must run before the links change, because the old window is found by walking up from root.
// Appearance starts only when visibility flips: a move between two visible windows starts none. A
// parent is told before its children.
void View::notifyWillMoveToWindow(View& root, const std::shared_ptr<Window>& newWindow) {
    const auto oldWindow = root.window();
    const bool wasVisible = oldWindow && oldWindow->isVisible();
    const bool willBeVisible = newWindow && newWindow->isVisible();
    if (auto controller = root.viewController()) {
        if (!wasVisible && willBeVisible) controller->beginAppearanceTransitionFromViewMove(true);
        if (wasVisible && !willBeVisible) controller->beginAppearanceTransitionFromViewMove(false);
    }
    root.willMoveToWindow(newWindow);
    const auto children = root.subviews_;
    for (const auto& child : children) notifyWillMoveToWindow(*child, newWindow);
}

void View::notifyDidMoveToWindow(View& root) {
    root.didMoveToWindow();
    // Sent on every window move, even when no beginAppearanceTransitionFromViewMove came before
    // it, so the controller has to cope with an end that has no beginning.
    if (auto controller = root.viewController()) controller->endAppearanceTransitionFromViewMove();
    const auto children = root.subviews_;
    for (const auto& child : children) notifyDidMoveToWindow(*child);
}

void View::addSubview(const ViewPtr& view) { insertSubviewAtIndex(view, subviews_.size()); }

// The index applies to the list after the view is taken out. Moving A in [A, B, C] to 3 leaves [B,
// C], clamps 3 to 2 and gives [B, C, A]. No move hooks run and no layout is requested.
void View::moveSubview(const ViewPtr& view, std::size_t index) {
    auto& list = subviews_;
    const std::size_t current = indexOf(list, view.get());
    if (current == list.size()) return;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(current));
    index = std::min(index, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), view);
}

void View::insertSubviewAtIndex(const ViewPtr& view, std::size_t index) {
    // Refusing ancestors keeps the tree free of cycles, on which the upward walks of window() and
    // isDescendantOfView would never end.
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    if (view->superview().get() == this) {
        moveSubview(view, index);
        return;
    }
    // Together with me, this keeps both views alive through the hooks and through the moment when
    // the moved view is in neither subview list.
    const ViewPtr keepAlive = view;
    const ViewPtr me = self();
    const auto oldWindow = view->window();
    const auto newWindow = window();
    view->willMoveToSuperview(me);
    // A move within one window, or between two trees without a window, skips the window
    // notifications; the superview hooks still run.
    if (oldWindow != newWindow) notifyWillMoveToWindow(*view, newWindow);
    if (auto old = view->superview()) {
        old->willRemoveSubview(view);
        auto& list = old->subviews_;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(indexOf(list, view.get())));
    }
    // Clamped only now, because the hooks above may have changed this list since the caller chose
    // the index.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = me;
    if (oldWindow != newWindow) notifyDidMoveToWindow(*view);
    view->didMoveToSuperview();
    didAddSubview(view);
    view->setNeedsLayout();
    setNeedsLayout();
}

void View::insertSubviewAboveSubview(const ViewPtr& view, const ViewPtr& sibling) {
    const std::size_t at = indexOf(subviews_, sibling.get());
    if (!sibling || at == subviews_.size()) return addSubview(view);
    // A view already below the sibling shifts it down by one when taken out. In [A, B, C], putting
    // A above C uses index 2 on [B, C] and gives [B, C, A]; a new X above B uses index 2 and gives
    // [A, B, X, C].
    const bool alreadyHereBelow = view && view->superview().get() == this && indexOf(subviews_, view.get()) < at;
    insertSubviewAtIndex(view, alreadyHereBelow ? at : at + 1);
}

void View::insertSubviewBelowSubview(const ViewPtr& view, const ViewPtr& sibling) {
    const std::size_t at = indexOf(subviews_, sibling.get());
    if (!sibling || at == subviews_.size()) return addSubview(view);
    // The same shift applies here: putting A below C in [A, B, C] uses index 1 on [B, C] and gives
    // [B, A, C].
    const bool alreadyHereBelow = view && view->superview().get() == this && indexOf(subviews_, view.get()) < at;
    insertSubviewAtIndex(view, alreadyHereBelow ? at - 1 : at);
}

void View::bringSubviewToFront(const ViewPtr& view) {
    if (view && view->superview().get() == this) moveSubview(view, subviews_.size());
}

void View::sendSubviewToBack(const ViewPtr& view) {
    if (view && view->superview().get() == this) moveSubview(view, 0);
}

void View::exchangeSubviewAtIndexWithSubviewAtIndex(std::size_t first, std::size_t second) {
    if (first < subviews_.size() && second < subviews_.size()) std::swap(subviews_[first], subviews_[second]);
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // The parent's list may hold the last reference, so this one keeps the view valid for the
    // hooks that follow the erase.
    const ViewPtr me = self();
    const auto oldWindow = window();
    willMoveToSuperview(nullptr);
    if (oldWindow) notifyWillMoveToWindow(*this, nullptr);
    parent->willRemoveSubview(me);
    auto& list = parent->subviews_;
    // Looked up after the hooks, which may have reordered the list or already taken the view out.
    const std::size_t at = indexOf(list, this);
    if (at < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    superview_.reset();
    if (oldWindow) notifyDidMoveToWindow(*this);
    didMoveToSuperview();
    parent->setNeedsLayout();
}

bool View::isDescendantOfView(const View* view) const {
    if (!view) return false;
    // Starts at this view, so a view counts as its own descendant; insertSubviewAtIndex relies on
    // the same walk to refuse ancestors.
    for (const View* v = this; v; v = v->superview_.lock().get()) {
        if (v == view) return true;
    }
    return false;
}

ViewPtr View::viewWithTag(int tag) {
    // Tags start at 0, so asking an untagged view for tag 0 answers that view itself.
    if (tag_ == tag) return self();
    for (const auto& child : subviews_) {
        if (auto found = child->viewWithTag(tag)) return found;
    }
    return nullptr;
}

// ---- Conversion

AffineTransform View::transformToGlobal(const View* view) {
    AffineTransform t;
    // Adds one step per ancestor, including the root's own placement, so views in different
    // windows can still be converted through the common outer space.
    for (const View* v = view; v; v = v->superview_.lock().get()) t = t.concat(v->transformToSuperview());
    return t;
}

AffineTransform View::transformToView(const View* view) const {
    AffineTransform t = transformToGlobal(this);
    // Goes up to the outer space and then down through the inverse of the target's path; the two
    // views need no common ancestor.
    if (view) return t.concat(transformToGlobal(view).inverted());
    const auto w = window();
    if (!w) return t;  // no window: the root's coordinates stand in for it
    if (w.get() == this) return AffineTransform::identity();
    return t.concat(transformToGlobal(w.get()).inverted());
}

Point View::convertPointToView(Point point, const View* view) const { return transformToView(view).apply(point); }

Point View::convertPointFromView(Point point, const View* view) const {
    if (view) return view->convertPointToView(point, this);
    const auto w = window();
    if (w) return w->convertPointToView(point, this);
    // Without a window this is the exact inverse of what transformToView uses for a null view, so
    // converting there and back agrees.
    return transformToGlobal(this).inverted().apply(point);
}

Rect View::convertRectToView(const Rect& rect, const View* view) const {
    if (rect.isNull()) return rect;
    return transformToView(view).apply(rect);
}

Rect View::convertRectFromView(const Rect& rect, const View* view) const {
    if (view) return view->convertRectToView(rect, this);
    const auto w = window();
    if (w) return w->convertRectToView(rect, this);
    return transformToGlobal(this).inverted().apply(rect);
}

// ---- Hit testing

ViewPtr View::hitTest(Point point) {
    if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01) return nullptr;
    // Checked before the subviews, so a part of a subview that sticks out of this view's bounds
    // gets no touches, unless pointInside is overridden.
    if (!pointInside(point)) return nullptr;
    // Hit testing changes nothing, so the subviews are walked in place.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const View& child = **it;
        Point local;
        if (child.transform().isIdentity()) {
            const Rect b = child.bounds();
            const Point c = child.center();
            // Avoids a matrix inversion in the common case. With center (70, 55) and bounds of 100
            // by 50 at the origin, the point (30, 40) becomes (30 - 70 + 50, 40 - 55 + 25) = (10,
            // 10). A scrolled bounds origin is covered because midX and midY include it.
            local = {point.x - c.x + b.midX(), point.y - c.y + b.midY()};
        } else {
            local = child.transformToSuperview().inverted().apply(point);
        }
        if (auto hit = (*it)->hitTest(local)) return hit;
    }
    return self();
}

bool View::pointInside(Point point) const { return bounds().contains(point); }

// ---- Layout

void View::layoutSubviews() {}

void View::setNeedsLayout() {
    needsLayout_ = true;
    scheduleLayoutPass();
}

void View::scheduleLayoutPass() {
    // Outside a window only the flag is kept. insertSubviewAtIndex requests layout again once the
    // view is linked, and by then the window can be reached.
    if (auto w = window()) w->scheduleLayoutPass();
}

void View::layoutIfNeeded() {
    // The platform lays out from the outermost view that needs it.
    View* top = this;
    // Goes on to the root instead of stopping at the first flagged parent, so the last match is
    // the outermost. If none is flagged, layout starts at this view.
    for (auto parent = superview(); parent; parent = parent->superview()) {
        if (parent->needsLayout_) top = parent.get();
    }
    top->layoutTree();
}

void View::layoutTree() {
    if (needsLayout_ && !layoutInProgress_) {
        layoutInProgress_ = true;
        // Cleared before the callbacks, so a setNeedsLayout made during layout stays set for a
        // later pass. layoutInProgress_ keeps a layoutIfNeeded called from layoutSubviews from
        // entering this block again.
        needsLayout_ = false;
        const ViewPtr keepAlive = self();
        auto controller = viewController();
        if (controller) controller->viewWillLayoutSubviews();
        // Constraints come first, so layoutSubviews sees the solved frames and can still adjust
        // them.
        solveConstraints(*this);
        layoutSubviews();
        if (controller) controller->viewDidLayoutSubviews();
        layoutInProgress_ = false;
    }
    // Children follow their parent, whose layout may have resized and flagged them. Clean views
    // are walked through too, since a flagged view may lie below them.
    const auto children = subviews_;
    for (const auto& child : children) child->layoutTree();
}

// The default ignores the offered size, so sizeToFit leaves an untransformed view as it is unless
// a subclass overrides this.
Size View::sizeThatFits(Size size) const { return bounds().size; }

void View::sizeToFit() {
    const Size fit = sizeThatFits(bounds().size);
    Rect f = frame();
    f.size = fit;
    setFrame(f);
}

Size View::intrinsicContentSize() const { return {kViewNoIntrinsicMetric, kViewNoIntrinsicMetric}; }

void View::invalidateIntrinsicContentSize() {
    if (auto parent = superview()) parent->setNeedsLayout();
}

// ---- Constraints

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
    if (!constraint) return;
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end())
        constraints_.push_back(constraint);
    // A constraint added twice is stored once, but it is still attached to this view and layout is
    // requested again.
    constraint->setInstalledOn(self());
    setNeedsLayout();
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) addConstraint(c);
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
    if (!constraint) return;
    constraint->setInstalledOn(nullptr);
    constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), constraint), constraints_.end());
    setNeedsLayout();
}

// ---- Gestures and touches

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // The old view must let go first: removeGestureRecognizer sets the recognizer's view to null,
    // which would wipe the new link if it ran after setView below.
    if (auto old = recognizer->view(); old && old.get() != this) old->removeGestureRecognizer(recognizer);
    if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) == gestureRecognizers_.end())
        gestureRecognizers_.push_back(recognizer);
    recognizer->setView(self());
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
    if (it == gestureRecognizers_.end()) return;
    gestureRecognizers_.erase(it);
    recognizer->setView(nullptr);
}

void View::touchesBegan(const TouchList& touches) {
    // Touches climb until an override handles them; at a view without a superview they are
    // dropped.
    if (auto parent = superview()) parent->touchesBegan(touches);
}
void View::touchesMoved(const TouchList& touches) {
    if (auto parent = superview()) parent->touchesMoved(touches);
}
void View::touchesEnded(const TouchList& touches) {
    if (auto parent = superview()) parent->touchesEnded(touches);
}
void View::touchesCancelled(const TouchList& touches) {
    if (auto parent = superview()) parent->touchesCancelled(touches);
}

// ---- Drawing

void View::renderInContext(GraphicsContext& context) {
    const ViewPtr keepAlive = self();
    context.save();
    // Cancels the bounds origin: for a view scrolled to (0, 200), content at y = 200 lands at the
    // context's origin.
    context.translate(-bounds().origin.x, -bounds().origin.y);
    renderLayerContent(context, *layer_, [&] {
        drawInContext(context, bounds());
        // Subviews are drawn after the view's own content and in list order, so the last one ends
        // up on top.
        const auto children = subviews_;
        for (const auto& child : children) child->renderPlacedInContext(context);
    });
    context.restore();
}

void View::renderPlacedInContext(GraphicsContext& context) {
    renderPlacedLayer(context, *layer_, [&] {
        drawInContext(context, bounds());
        const auto children = subviews_;
        for (const auto& child : children) child->renderPlacedInContext(context);
    });
}

ImagePtr View::snapshotImage(double scale) {
    // Written as a negation so that NaN also falls back to the main screen's scale.
    if (!(scale > 0)) scale = Screen::mainScreen()->scale();
    auto context = GraphicsContext::createImageContext(bounds().size, false, scale);
    renderInContext(*context);
    return context->makeImage();
}

ViewPtr View::snapshotViewAfterScreenUpdates(bool) {
    auto snapshot = ImageView::create(snapshotImage());
    // Takes the original's frame, so the still image covers it when placed in the same superview.
    snapshot->setFrame(frame());
    return snapshot;
}

// ---- Animations

void View::animateWithDuration(double duration, std::function<void()> animations, std::function<void(bool)> completion) {
    animateWithDuration(duration, 0, AnimationOptionNone, std::move(animations), std::move(completion));
}

void View::animateWithDuration(double duration, double delay, unsigned options, std::function<void()> animations,
                               std::function<void(bool)> completion) {
    // Runs before the switches below are read, so a block that changes them affects its own
    // completion.
    if (animations) animations();
    if (!completion) return;
    if (collectingCompletions) {
        collectedCompletions.push_back(std::move(completion));
        return;
    }
    double wait = 0;
    if (animationsEnabled) {
        // A duration of 0.3 with a delay of 0.1 waits 0.4; a NaN duration or a negative one counts
        // as zero and leaves 0.1. Even with no wait the completion is queued, not called from
        // here.
        wait = (std::isfinite(duration) ? std::max(0.0, duration) : 0) + (std::isfinite(delay) ? std::max(0.0, delay) : 0);
    }
    runOnMainAfter(Seconds(wait), [completion = std::move(completion)] { completion(true); });
}

void runOnMainAfter(Seconds delay, std::function<void()> block) {
    const double seconds = delay.count();
    // Zero, negative, NaN and infinite delays go to the queue and need no timer.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        DispatchQueue::main()->async(std::move(block));
        return;
    }
    auto timer = Timer::create(delay, false, [block = std::move(block)](const std::shared_ptr<Timer>&) { block(); });
    RunLoop::main().addTimer(timer, kRunLoopCommonModes);
    // Lets a loop that is already waiting take the new timer into account.
    RunLoop::main().wakeUp();
}

void View::collectAnimationCompletions(bool collect) { collectingCompletions = collect; }

std::vector<std::function<void(bool)>> View::takeCollectedAnimationCompletions() {
    auto taken = std::move(collectedCompletions);
    // A moved-from vector has no guaranteed contents, so it is cleared explicitly before
    // collecting goes on.
    collectedCompletions.clear();
    return taken;
}

void View::setAnimationsEnabled(bool enabled) { animationsEnabled = enabled; }
bool View::areAnimationsEnabled() { return animationsEnabled; }

void View::performWithoutAnimation(const std::function<void()>& actions) {
    // Restoring the earlier value instead of true lets calls nest: an inner call inside an outer
    // one leaves animations disabled.
    const bool was = animationsEnabled;
    animationsEnabled = false;
    if (actions) actions();
    animationsEnabled = was;
}

std::string View::description() const {
    const Rect f = frame();
    char buffer[160];
    // A long class name is cut to fit the buffer, and the text still ends with a terminator.
    std::snprintf(buffer, sizeof buffer, "<%s: %p; frame = (%g %g; %g %g)>", className().c_str(),
                  static_cast<const void*>(this), f.origin.x, f.origin.y, f.size.width, f.size.height);
    return buffer;
}

} // namespace platform
