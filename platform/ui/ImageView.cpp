/*
 * Holds a normal and a highlighted image and draws one of them where the content mode puts it.
 * Setting the normal image invalidates the natural size and asks for a redraw; drawing picks the
 * image and passes its size and the bounds through placeContent to get the target rectangle.
 */
#include "platform/ui/ImageView.h"

#include "platform/ui/GraphicsContext.h"

#include <algorithm>

namespace platform {

std::shared_ptr<ImageView> ImageView::create(const ImagePtr& image) {
    auto view = std::make_shared<ImageView>(Rect{{0, 0}, image ? image->size() : Size{}});
    view->setImage(image);
    return view;
}

void ImageView::setImage(ImagePtr image) {
    if (image == image_) return;
    image_ = std::move(image);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

Size ImageView::intrinsicContentSize() const {
    // Without an image there is no natural size to report, whereas sizeThatFits answers zero.
    if (!image_) return {kViewNoIntrinsicMetric, kViewNoIntrinsicMetric};
    return image_->size();
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

Rect ImageView::placeContent(Size s, const Rect& b, ContentMode mode) {
    // An empty side gets factor 0 instead of a division by zero.
    const double sx = s.width > 0 ? b.width() / s.width : 0, sy = s.height > 0 ? b.height() / s.height : 0;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // A 100 × 50 image in 200 × 200 bounds at the origin has factors 2 and 4: fit takes 2 and
        // gives 200 × 100 at y = 50, fill takes 4 and gives 400 × 200 at x = -100, past the
        // bounds.
        const double f = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const Size fitted{s.width * f, s.height * f};
        return {b.midX() - fitted.width / 2, b.midY() - fitted.height / 2, fitted.width, fitted.height};
    }
    default:
        break;
    }
    // The remaining modes keep the image's size. Both axes start centred and each case replaces
    // just the axis it pins, so Top stays centred across, and a mode without a case is centred
    // both ways.
    double x = b.midX() - s.width / 2, y = b.midY() - s.height / 2;
    switch (mode) {
    case ContentMode::Top: y = b.minY(); break;
    case ContentMode::Bottom: y = b.maxY() - s.height; break;
    case ContentMode::Left: x = b.minX(); break;
    case ContentMode::Right: x = b.maxX() - s.width; break;
    case ContentMode::TopLeft: x = b.minX(); y = b.minY(); break;
    case ContentMode::TopRight: x = b.maxX() - s.width; y = b.minY(); break;
    case ContentMode::BottomLeft: x = b.minX(); y = b.maxY() - s.height; break;
    case ContentMode::BottomRight: x = b.maxX() - s.width; y = b.maxY() - s.height; break;
    default: break;
    }
    return {x, y, s.width, s.height};
}

void ImageView::drawInContext(GraphicsContext& context, const Rect& bounds) {
    // The highlighted state without a highlighted image falls back to the normal one.
    const ImagePtr shown = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (!shown) return;
    context.drawImage(shown, placeContent(shown->size(), bounds, contentMode()));
}

} // namespace platform
