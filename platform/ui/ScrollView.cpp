/*
 * Scrolls by moving the bounds origin and works out the range a user may scroll through. Setting
 * an offset does not clamp it; a caller that wants the limits applies clampedOffset first.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace platform {

void ScrollView::setContentSize(Size size) {
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
    contentSize_ = {std::max(0.0, size.width), std::max(0.0, size.height)};
}

void ScrollView::setContentOffset(Point offset) {
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    Rect b = bounds();
    // An unchanged offset ends here, so a delegate that sets the same offset again causes no
    // endless callbacks.
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

Point ScrollView::clampedOffset(Point offset) const {
    const Size visible = bounds().size;
    const double minX = -contentInset_.left, minY = -contentInset_.top;
    // Content 100 wide in a view 320 wide would give -220 without insets; raising it to minX keeps
    // the range valid for std::clamp.
    const double maxX = std::max(minX, contentSize_.width + contentInset_.right - visible.width);
    const double maxY = std::max(minY, contentSize_.height + contentInset_.bottom - visible.height);
    return {std::clamp(offset.x, minX, maxX), std::clamp(offset.y, minY, maxY)};
}

} // namespace platform
