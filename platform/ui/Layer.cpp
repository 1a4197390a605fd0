/*
 * Computes a layer's placement, maintains the layer tree and draws it through a graphics context.
 * Bounds, position and transform are the stored geometry; setFrame solves back to the first two,
 * and transformToSuperlayer combines all three for both the frame and drawing. Drawing recurses:
 * renderPlacedLayer applies a placement and calls renderLayerContent, which calls
 * renderPlacedLayer for each sublayer and for the mask. A parent owns its sublayers, while a
 * sublayer refers back through a weak pointer.
 */
#include "platform/ui/Layer.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform {

namespace {
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
} // namespace

Rect Layer::frame() const { return transformToSuperlayer().apply(bounds_); }

AffineTransform Layer::transformToSuperlayer() const {
    // The centre of the bounds moves to the origin first, so the transform turns and scales about
    // it, and then goes to the position. With bounds 100 × 50 at the origin, position (200, 100)
    // and no transform, the point (0, 0) becomes (-50, -25) and then (150, 75).
    return AffineTransform::makeTranslation(-bounds_.midX(), -bounds_.midY())
        .concat(transform_)
        .concat(AffineTransform::makeTranslation(position_.x, position_.y));
}

void Layer::setFrame(const Rect& requested) {
    if (requested.hasNonFinite() || requested.isNull()) return;
    const Rect f = requested.standardized();
    Size size = f.size;
    if (!transform_.isIdentity()) {
        // Solve for the bounds size whose transformed bounding box is the
        // frame: W = |a| w + |c| h, H = |b| w + |d| h.
        const double a = std::fabs(transform_.a), b = std::fabs(transform_.b);
        const double c = std::fabs(transform_.c), d = std::fabs(transform_.d);
        const double det = a * d - b * c;
        // At a 45° rotation the four factors are equal and the equations have no single solution,
        // so the old size stays.
        if (std::fabs(det) < 1e-12) {
            size = bounds_.size;
        } else {
            // A quarter turn has a = d = 0 and b = c = 1 here, so a 100 × 50 frame gives bounds of
            // 50 × 100.
            size = {(d * f.size.width - c * f.size.height) / det, (a * f.size.height - b * f.size.width) / det};
            // A frame too flat for the rotation solves to a negative side: 100 × 10 at 30° gives a
            // height of about -83, stored as 0.
            size.width = std::max(0.0, size.width);
            size.height = std::max(0.0, size.height);
        }
    }
    bounds_.size = size;
    position_ = {f.midX(), f.midY()};
}

void Layer::setBounds(const Rect& requested) {
    if (requested.hasNonFinite() || requested.isNull()) return;
    bounds_ = requested.standardized();
}

void Layer::setPosition(Point position) {
    if (finite(position)) position_ = position;
}

void Layer::setAffineTransform(const AffineTransform& t) {
    if (std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) && std::isfinite(t.tx) &&
        std::isfinite(t.ty))
        transform_ = t;
}

void Layer::setOpacity(double opacity) {
    // std::clamp would let NaN through, so it is rejected first; infinities end up as 0 or 1.
    if (!std::isnan(opacity)) opacity_ = std::clamp(opacity, 0.0, 1.0);
}
void Layer::setCornerRadius(double radius) {
    if (std::isfinite(radius)) cornerRadius_ = std::max(0.0, radius);
}
void Layer::setBorderWidth(double width) {
    if (std::isfinite(width)) borderWidth_ = std::max(0.0, width);
}

void Layer::addSublayer(const LayerPtr& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& layer, std::size_t index) {
    if (!layer || layer.get() == this) return;
    layer->removeFromSuperlayer();
    // Clamped after the removal, because a layer moved within the same parent has just shortened
    // the list. Re-adding the first of three layers passes index 3, which becomes 2, the new end.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), layer);
    // shared_from_this needs this layer to be held by a shared pointer already.
    layer->superlayer_ = std::static_pointer_cast<Layer>(shared_from_this());
}

void Layer::removeFromSuperlayer() {
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& list = parent->sublayers_;
    // The list may hold the last reference to this layer, so the back pointer is reset before the
    // erase and no member is touched after it.
    list.erase(std::remove_if(list.begin(), list.end(), [this](const LayerPtr& l) { return l.get() == this; }),
               list.end());
}

std::shared_ptr<View> Layer::delegateView() const {
    // owner_ is a raw pointer; going through its weak reference gives null instead of a view that
    // is already being destroyed.
    return owner_ ? std::static_pointer_cast<View>(owner_->weak_from_this().lock()) : nullptr;
}

void renderPlacedLayer(GraphicsContext& context, const Layer& layer, const std::function<void()>& drawContent) {
    if (layer.isHidden() || layer.opacity() <= 0) return;
    context.save();
    context.concat(layer.transformToSuperlayer());
    renderLayerContent(context, layer, drawContent);
    context.restore();
}

void renderLayerContent(GraphicsContext& context, const Layer& layer, const std::function<void()>& drawContent) {
    // A hidden layer is left out where it is placed; asked for on its own, it is drawn.
    if (layer.opacity() <= 0) return;
    context.save();
    // Partial opacity and masks must act on the finished picture. Fading each piece by itself
    // would let the background show through the contents where they overlap.
    const bool group = layer.opacity() < 1.0 || layer.mask();
    if (group) context.beginTransparencyLayer();
    const Rect bounds = layer.bounds();
    if (layer.masksToBounds()) context.clipToRoundedRect(bounds, layer.cornerRadius());
    if (layer.backgroundColor() && layer.backgroundColor()->alpha() > 0) {
        context.setFillColor(layer.backgroundColor());
        context.fillRoundedRect(bounds, layer.cornerRadius());
    }
    if (layer.contents()) context.drawImage(layer.contents(), bounds);
    drawContent();
    for (const auto& sublayer : layer.sublayers()) {
        renderPlacedLayer(context, *sublayer, [&] {});
    }
    if (layer.borderWidth() > 0 && layer.borderColor()) context.strokeRect(bounds, layer.borderWidth(), layer.borderColor());
    if (group) {
        cairo_t* cr = context.cairo();
        if (const LayerPtr& mask = layer.mask()) {
            // Takes the drawn content off as a pattern, so that the mask can be drawn into a group
            // of its own under the same coordinates.
            cairo_pattern_t* content = cairo_pop_group(cr);
            cairo_push_group(cr);
            // A hidden or fully transparent mask draws nothing, and its empty alpha then removes
            // all of the content.
            renderPlacedLayer(context, *mask, [] {});
            cairo_pattern_t* maskPattern = cairo_pop_group(cr);
            // Opens a group again for the masked result, leaving one for endTransparencyLayer to
            // close and blend with the opacity.
            cairo_push_group(cr);
            cairo_set_source(cr, content);
            cairo_mask(cr, maskPattern);
            // cairo_pop_group hands its pattern to the caller, so both must be released here.
            cairo_pattern_destroy(maskPattern);
            cairo_pattern_destroy(content);
        }
        context.endTransparencyLayer(layer.opacity());
    }
    context.restore();
}

void Layer::renderInContext(GraphicsContext& context) {
    // A view's layer leaves the whole job to the view, which also knows its own content and
    // subviews; carrying on below would draw the layer twice.
    if (auto view = delegateView()) {
        view->renderInContext(context);
        return;
    }
    // Drawn with its bounds origin at the context's origin, as the platform renders a layer.
    context.save();
    context.translate(-bounds_.origin.x, -bounds_.origin.y);
    renderLayerContent(context, *this, [] {});
    context.restore();
}

} // namespace platform
