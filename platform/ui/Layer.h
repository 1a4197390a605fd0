#pragma once
// Layer: the rendered state behind every view (geometry, background colour,
// corner radius, border, opacity, mask, contents image) and stand-alone
// sublayers drawn above a view's own content. Geometry follows the
// platform: a layer is placed by its position (the centre of its bounds in
// the superlayer), its bounds and a transform about that centre; the frame
// is derived from them.
#include "platform/runtime/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class GraphicsContext;
class View;
class Layer;
using LayerPtr = std::shared_ptr<Layer>;

class Layer : public Object {
public:
    Layer() = default;
    static LayerPtr create() { return std::make_shared<Layer>(); }

    // Geometry. Values with NaN or infinite components are ignored; a
    // negative size is stored standardized.
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(Point position);
    AffineTransform affineTransform() const { return transform_; }
    void setAffineTransform(const AffineTransform& transform);

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    ColorPtr backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(ColorPtr color) { backgroundColor_ = std::move(color); }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) { masksToBounds_ = masks; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    ColorPtr borderColor() const { return borderColor_; }
    void setBorderColor(ColorPtr color) { borderColor_ = std::move(color); }
    // An image drawn scaled to the bounds.
    ImagePtr contents() const { return contents_; }
    void setContents(ImagePtr image) { contents_ = std::move(image); }
    // A layer whose alpha masks this layer's content (in this layer's bounds coordinates).
    LayerPtr mask() const { return mask_; }
    void setMask(LayerPtr mask) { mask_ = std::move(mask); }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }

    // Stand-alone sublayers, drawn in order above the owner's content.
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    void addSublayer(const LayerPtr& layer);
    void insertSublayer(const LayerPtr& layer, std::size_t index);
    void removeFromSuperlayer();
    LayerPtr superlayer() const { return superlayer_.lock(); }

    // The view this layer backs, if any.
    std::shared_ptr<View> delegateView() const;

    // Draws the layer (and, for a view's layer, the view's tree) in its own bounds coordinates.
    void renderInContext(GraphicsContext& context);

    // Maps a point of the layer's bounds into its superlayer (or superview) space.
    AffineTransform transformToSuperlayer() const;

    std::string className() const override { return "Layer"; }

private:
    friend class View;
    Rect bounds_;
    Point position_;
    AffineTransform transform_;
    bool hidden_ = false;
    double opacity_ = 1.0;
    ColorPtr backgroundColor_;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    double borderWidth_ = 0;
    ColorPtr borderColor_;
    ImagePtr contents_;
    LayerPtr mask_;
    bool opaque_ = false;
    std::vector<LayerPtr> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    View* owner_ = nullptr;  // the view that owns this layer; cleared when it goes
};

// Draws one layer in its bounds coordinates: opacity, clipping, mask,
// background, contents, then `drawContent`, sublayers and border. Shared by
// views and stand-alone layers. The layer's own hidden flag is not looked at
// (a hidden view's tree renders as it would show, for snapshots of views not
// yet shown); hidden sublayers are left out.
void renderLayerContent(GraphicsContext& context, const Layer& layer, const std::function<void()>& drawContent);
// The same, placed in the parent's coordinates by the layer's position and
// transform; nothing when the layer is hidden.
void renderPlacedLayer(GraphicsContext& context, const Layer& layer, const std::function<void()>& drawContent);

} // namespace platform
