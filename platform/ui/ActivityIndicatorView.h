/*
 * Declares a view that keeps a style, a colour and two flags. Starting and stopping set the first
 * flag, and the second decides whether a stopped view is hidden too. The style gives the natural
 * size, while drawing uses just the colour.
 */
#pragma once
// ActivityIndicatorView: a spinner that is animating or not; it hides when
// stopped unless told otherwise.
#include "platform/ui/View.h"

namespace platform {

enum class ActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::White);
    static std::shared_ptr<ActivityIndicatorView> create(ActivityIndicatorViewStyle style) {
        return std::make_shared<ActivityIndicatorView>(style);
    }

    ActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    // Changes what intrinsicContentSize returns from now on; the frame and colour the constructor
    // took from the first style stay as they are.
    void setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style) { style_ = style; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    ColorPtr color() const { return color_; }
    void setColor(ColorPtr color) { color_ = std::move(color); }

    Size intrinsicContentSize() const override;
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

private:
    ActivityIndicatorViewStyle style_;
    bool animating_ = false;
    // Matches the constructor, which hides the view until the first startAnimating.
    bool hidesWhenStopped_ = true;
    ColorPtr color_;
};

} // namespace platform
