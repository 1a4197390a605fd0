#pragma once
// ImageView: shows an image placed by the content mode; its natural size is the image's.
#include "platform/ui/View.h"

namespace platform {

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = {}) : View(frame) { setUserInteractionEnabled(false); }
    // A view the size of the image (zero size without one).
    static std::shared_ptr<ImageView> create(const ImagePtr& image);
    static std::shared_ptr<ImageView> create(const Rect& frame) { return std::make_shared<ImageView>(frame); }

    ImagePtr image() const { return image_; }
    void setImage(ImagePtr image);
    ImagePtr highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

    // Where an image of `imageSize` goes in `bounds` under a content mode.
    static Rect placeContent(Size imageSize, const Rect& bounds, ContentMode mode);

private:
    ImagePtr image_;
    ImagePtr highlightedImage_;
    bool highlighted_ = false;
};

} // namespace platform
