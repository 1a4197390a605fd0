/*
 * Sizes, hides and shows the spinner and paints it as one still bar. Whether it is hidden depends
 * on the animating flag together with hidesWhenStopped; drawing reads neither.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include "platform/ui/GraphicsContext.h"

namespace platform {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style) : View(Rect{}), style_(style) {
    const Size s = intrinsicContentSize();
    setFrame({0, 0, s.width, s.height});
    setHidden(true);
    color_ = style == ActivityIndicatorViewStyle::Gray ? Color::grayColor() : Color::whiteColor();
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (!animating_) setHidden(hides);
}

Size ActivityIndicatorView::intrinsicContentSize() const {
    return style_ == ActivityIndicatorViewStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicatorView::drawInContext(GraphicsContext& context, const Rect& bounds) {
    context.setFillColor(color_);
    // In 20 by 20 bounds d is 5: the bar starts at x 7.5, is 5 wide and 10 tall from the top edge,
    // and a radius of 2.5 rounds its ends.
    const double d = std::min(bounds.width(), bounds.height()) / 4;
    context.fillRoundedRect({bounds.midX() - d / 2, bounds.minY(), d, bounds.height() / 2}, d / 2);
}

} // namespace platform
