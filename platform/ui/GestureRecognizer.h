#pragma once
// GestureRecognizer: the state machine that turns touches into gestures.
// Discrete gestures go Possible → Recognized (or Failed); continuous ones
// Possible → Began → Changed… → Ended (or Cancelled/Failed). Actions are
// sent on Began, Changed, Ended/Recognized and Cancelled. Recognizers see a
// touch before the view that was hit; one that begins or recognizes with
// cancelsTouchesInView makes the view's touches cancelled. Unless a delegate
// allows simultaneous recognition, the first recognizer to begin makes the
// others of the same touches fail.
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Touch.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class View;
class GestureRecognizer;
using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;
using TouchPtr = std::shared_ptr<Touch>;
using TouchList = std::vector<TouchPtr>;

enum class GestureRecognizerState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
inline constexpr GestureRecognizerState GestureRecognizerStateRecognized = GestureRecognizerState::Ended;

// Optional delegate methods: nullopt means "not implemented" (the platform's default applies).
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer& recognizer) { return std::nullopt; }
    virtual std::optional<bool> gestureRecognizerShouldReceiveTouch(GestureRecognizer& recognizer, Touch& touch) {
        return std::nullopt;
    }
    virtual std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        GestureRecognizer& recognizer, GestureRecognizer& other) {
        return std::nullopt;
    }
};

// The recognizers that share one touch sequence (made by the window).
struct TouchSession {
    std::vector<GestureRecognizerPtr> recognizers;
    TouchList touches;
    bool viewTouchesCancelled = false;
};

class GestureRecognizer : public Object {
public:
    using Action = std::function<void(const GestureRecognizerPtr&)>;

    explicit GestureRecognizer(Action action = {});

    // Actions run in the order added; `owner` identifies them for removal.
    void addTarget(Action action, const void* owner = nullptr);
    template <typename T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(const GestureRecognizerPtr&)) {
        std::weak_ptr<T> weak = target;
        addTarget([weak, method](const GestureRecognizerPtr& r) {
            if (auto t = weak.lock()) ((*t).*method)(r);
        }, target.get());
    }
    void removeTarget(const void* owner);

    GestureRecognizerState state() const { return state_; }
    // Moves the state machine (subclasses and tests). Beginning consults the
    // delegate and the other recognizers of the touch sequence; actions are sent.
    void setState(GestureRecognizerState state);

    bool isEnabled() const { return enabled_; }
    // Disabling a recognizer in progress cancels it.
    void setEnabled(bool enabled);
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<GestureRecognizerDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool value) { cancelsTouchesInView_ = value; }

    // The centroid of the current touches in a view's coordinates (null: window).
    Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }
    Point locationOfTouch(std::size_t index, const View* view) const;

    // Touch handling; subclasses override and call the base first.
    virtual void touchesBegan(const TouchList& touches);
    virtual void touchesMoved(const TouchList& touches);
    virtual void touchesEnded(const TouchList& touches);
    virtual void touchesCancelled(const TouchList& touches);
    // Back to Possible with no memory of the last gesture.
    virtual void reset();

    // Used by the window when it routes touches.
    void setView(const std::shared_ptr<View>& view) { view_ = view; }
    void setSession(const std::shared_ptr<TouchSession>& session) { session_ = session; }
    bool acceptsTouch(Touch& touch);
    const TouchList& touches() const { return touches_; }

protected:
    // The touches' centroid in window coordinates.
    Point centroidInWindow() const;

private:
    bool mayBegin();
    bool allowsSimultaneous(GestureRecognizer& other);
    void sendActions();

    struct Target {
        Action action;
        const void* owner;
    };
    std::vector<Target> targets_;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::weak_ptr<View> view_;
    std::weak_ptr<TouchSession> session_;
    TouchList touches_;
};

// Recognizes a number of taps with a number of fingers that move little.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    static constexpr double kAllowableMovement = 10;
    static constexpr double kMaximumTapInterval = 0.35;

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int count) { tapsRequired_ = count < 1 ? 1 : count; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int count) { touchesRequired_ = count < 1 ? 1 : count; }

    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;
    void touchesCancelled(const TouchList& touches) override;
    void reset() override;

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int taps_ = 0;
    std::size_t maxTouches_ = 0;
    double lastTapEnd_ = 0;
    Point start_;
};

enum SwipeGestureRecognizerDirection : unsigned {
    SwipeDirectionRight = 1 << 0,
    SwipeDirectionLeft = 1 << 1,
    SwipeDirectionUp = 1 << 2,
    SwipeDirectionDown = 1 << 3,
};

// Recognizes a quick stroke in one of the allowed directions.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    static constexpr double kMinimumDistance = 50;
    static constexpr double kMaximumDuration = 0.5;

    unsigned direction() const { return direction_; }
    void setDirection(unsigned direction) { direction_ = direction; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int count) { touchesRequired_ = count < 1 ? 1 : count; }

    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;
    void touchesCancelled(const TouchList& touches) override;

private:
    void evaluate(bool final);
    unsigned direction_ = SwipeDirectionRight;
    int touchesRequired_ = 1;
    Point start_;
    double startTime_ = 0;
};

// Follows one or more fingers once they have moved past a small threshold.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    static constexpr double kHysteresis = 10;

    std::size_t minimumNumberOfTouches() const { return minimumTouches_; }
    void setMinimumNumberOfTouches(std::size_t count) { minimumTouches_ = count < 1 ? 1 : count; }
    std::size_t maximumNumberOfTouches() const { return maximumTouches_; }
    void setMaximumNumberOfTouches(std::size_t count) { maximumTouches_ = count; }

    // Movement since the gesture started, in a view's coordinate system.
    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second in a view's coordinate system.
    Point velocityInView(const View* view) const;

    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;
    void touchesCancelled(const TouchList& touches) override;
    void reset() override;

private:
    Point toView(Point inWindow, const View* view) const;
    std::size_t minimumTouches_ = 1;
    std::size_t maximumTouches_ = static_cast<std::size_t>(-1);
    Point start_;
    Point velocity_;  // window coordinates
    Point lastPoint_;
    double lastTime_ = 0;
};

} // namespace platform
