#pragma once
// View: a rectangle in the view tree. Views own their subviews (strong) and
// know their superview weakly; geometry lives in the view's layer. Views are
// main-thread objects, made with View::create or std::make_shared (never on
// the stack, since the tree hands out shared pointers to its members).
#include "platform/dispatch/Seconds.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class GestureRecognizer;
class GraphicsContext;
class LayoutConstraint;
class Touch;
class View;
class ViewController;
class Window;

using ViewPtr = std::shared_ptr<View>;
using TouchPtr = std::shared_ptr<Touch>;
using TouchList = std::vector<TouchPtr>;

// Which parts of a view follow its superview's size changes.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

// The intrinsic size component that means "none".
inline constexpr double kViewNoIntrinsicMetric = -1;

// Options of block animations (a subset).
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionCurveEaseInOut = 0,
    AnimationOptionCurveLinear = 3 << 16,
};

// Runs a block on the main run loop after `delay` on the clock; with no
// delay, on the main queue's next turn (so a manual clock need not move).
void runOnMainAfter(Seconds delay, std::function<void()> block);

class View : public Object {
public:
    explicit View(const Rect& frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    static ViewPtr create(const Rect& frame = {});
    ViewPtr self() { return std::static_pointer_cast<View>(shared_from_this()); }
    std::shared_ptr<const View> self() const { return std::static_pointer_cast<const View>(shared_from_this()); }

    // ---- Geometry. NaN or infinite values are ignored; negative sizes are standardized.
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center) { layer_->setPosition(center); }
    AffineTransform transform() const { return layer_->affineTransform(); }
    void setTransform(const AffineTransform& transform) { layer_->setAffineTransform(transform); }

    // ---- Appearance.
    bool isHidden() const { return layer_->isHidden(); }
    virtual void setHidden(bool hidden);
    double alpha() const { return layer_->opacity(); }
    virtual void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    virtual bool isOpaque() const { return layer_->isOpaque(); }
    virtual void setOpaque(bool opaque) { layer_->setOpaque(opaque); }
    // Views that show another view's colour (a wrapper of a web view) answer with it.
    virtual ColorPtr backgroundColor() const { return layer_->backgroundColor(); }
    virtual void setBackgroundColor(ColorPtr color) { layer_->setBackgroundColor(std::move(color)); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // The text assistive technologies read for the view (nullopt: none).
    const std::optional<std::string>& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }
    const LayerPtr& layer() const { return layer_; }

    // ---- Hierarchy.
    ViewPtr superview() const { return superview_.lock(); }
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    // The window at the root of this view's tree (the view itself for a window).
    std::shared_ptr<Window> window() const;
    // Adding a view moves it from its old superview; adding it to its own
    // superview brings it to the front; adding the view itself or one of its
    // ancestors does nothing.
    void addSubview(const ViewPtr& view);
    void insertSubviewAtIndex(const ViewPtr& view, std::size_t index);
    void insertSubviewAboveSubview(const ViewPtr& view, const ViewPtr& sibling);
    void insertSubviewBelowSubview(const ViewPtr& view, const ViewPtr& sibling);
    void bringSubviewToFront(const ViewPtr& view);
    void sendSubviewToBack(const ViewPtr& view);
    void exchangeSubviewAtIndexWithSubviewAtIndex(std::size_t first, std::size_t second);
    // Nothing happens without a superview.
    void removeFromSuperview();
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first) with the tag.
    ViewPtr viewWithTag(int tag);

    // Hooks around moves; overrides call nothing back into the move.
    virtual void willMoveToSuperview(const ViewPtr& newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(const std::shared_ptr<Window>& newWindow) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(const ViewPtr& subview) {}
    virtual void willRemoveSubview(const ViewPtr& subview) {}

    // ---- Coordinate conversion. A null view means the window's coordinates.
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(const Rect& rect, const View* view) const;
    Rect convertRectFromView(const Rect& rect, const View* view) const;
    // This view's bounds space to its superview's (for a window: the screen's).
    AffineTransform transformToSuperview() const { return layer_->transformToSuperlayer(); }

    // ---- Hit testing (point in this view's bounds coordinates).
    virtual ViewPtr hitTest(Point point);
    virtual bool pointInside(Point point) const;

    // ---- Layout.
    virtual void layoutSubviews();
    void setNeedsLayout();
    void layoutIfNeeded();
    bool needsLayout() const { return needsLayout_; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();
    // kViewNoIntrinsicMetric in a component that has no natural size.
    virtual Size intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();

    // ---- Constraints (see LayoutConstraint).
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool value) { translatesAutoresizingMask_ = value; }
    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

    // ---- Gestures and touches.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }
    // Touch handling; the defaults pass the touches up to the superview.
    virtual void touchesBegan(const TouchList& touches);
    virtual void touchesMoved(const TouchList& touches);
    virtual void touchesEnded(const TouchList& touches);
    virtual void touchesCancelled(const TouchList& touches);

    // ---- Drawing.
    // Draws the view's own content above its background, in its bounds
    // coordinates. Views with content (images, text, web snapshots) override it.
    virtual void drawInContext(GraphicsContext& context, const Rect& bounds) {}
    void setNeedsDisplay() { ++displayRequests_; }
    int displayRequests() const { return displayRequests_; }
    // Draws this view's tree with its bounds origin at the context's origin,
    // also while the view itself is hidden (its hidden subviews are left out).
    void renderInContext(GraphicsContext& context);
    // Draws this view placed in its superview's coordinates (used for subviews).
    void renderPlacedInContext(GraphicsContext& context);
    // An image of the view's tree; scale ≤ 0 means the main screen's scale.
    ImagePtr snapshotImage(double scale = 0);
    // A view that shows a still image of this view.
    ViewPtr snapshotViewAfterScreenUpdates(bool afterUpdates);

    // ---- Animations. Property changes made by the block take effect at
    // once; the completion runs on the main run loop after delay + duration
    // on the clock (zero when animations are disabled), with `true`.
    static void animateWithDuration(double duration, std::function<void()> animations,
                                    std::function<void(bool)> completion = {});
    static void animateWithDuration(double duration, double delay, unsigned options, std::function<void()> animations,
                                    std::function<void(bool)> completion);
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    static void performWithoutAnimation(const std::function<void()>& actions);
    // While collecting (an interactive transition laying out its animations),
    // completions are kept instead of scheduled; take them to run them later.
    static void collectAnimationCompletions(bool collect);
    static std::vector<std::function<void(bool)>> takeCollectedAnimationCompletions();

    // The controller whose view this is.
    std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }

    std::string description() const override;

protected:
    // Called when the bounds size changed (before autoresizing of subviews).
    virtual void boundsSizeDidChange(Size oldSize) {}

private:
    friend class ViewController;
    friend class Window;
    void boundsChanged(Size oldSize);
    void autoresizeSubviews(Size oldSize);
    void resizeWithOldSuperviewSize(Size oldSize);
    void layoutTree();
    void scheduleLayoutPass();
    void moveSubview(const ViewPtr& view, std::size_t index);
    static void notifyWillMoveToWindow(View& root, const std::shared_ptr<Window>& newWindow);
    static void notifyDidMoveToWindow(View& root);
    static AffineTransform transformToGlobal(const View* view);
    // From this view's bounds space to `view`'s (null: the window's).
    AffineTransform transformToView(const View* view) const;

    LayerPtr layer_;
    std::weak_ptr<View> superview_;
    std::vector<ViewPtr> subviews_;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
    std::weak_ptr<ViewController> viewController_;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool needsLayout_ = true;
    bool autoresizesSubviews_ = true;
    bool translatesAutoresizingMask_ = true;
    bool layoutInProgress_ = false;
    unsigned autoresizingMask_ = AutoresizingNone;
    int tag_ = 0;
    std::optional<std::string> accessibilityLabel_;
    int displayRequests_ = 0;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
};

} // namespace platform
