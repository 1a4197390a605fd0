/*
 * Lays items out in a row and uses the same rectangles for hit testing, placing custom views and
 * drawing, so the three agree. itemRects computes them afresh from the current bounds and items,
 * one per entry and in the same order, which lets the other methods share an index between both
 * lists. Custom views become subviews and are positioned in layout; images and titles are drawn
 * directly.
 */
#include "platform/ui/Toolbar.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Touch.h"

namespace platform {

void Toolbar::setItemsAnimated(std::vector<BarButtonItemPtr> items, bool) {
    for (const auto& item : items_) {
        // A custom view that has since moved to another parent is left there.
        if (item && item->customView() && item->customView()->superview().get() == this) item->customView()->removeFromSuperview();
    }
    items_ = std::move(items);
    for (const auto& item : items_) {
        if (item && item->customView()) addSubview(item->customView());
    }
    setNeedsLayout();
}

std::vector<Rect> Toolbar::itemRects() const {
    const Rect b = bounds();
    std::vector<double> widths;
    double fixed = 0;
    int flexible = 0;
    for (const auto& item : items_) {
        double w = 0;
        // A null entry counts as a flexible space. Otherwise an explicit width wins over the
        // custom view's width, and a fixed space without a width takes none.
        if (!item || item->isFlexibleSpace()) {
            ++flexible;
        } else if (item->width() > 0) {
            w = item->width();
        } else if (item->customView()) {
            w = item->customView()->frame().width();
        } else if (item->systemItem() != BarButtonSystemItem::FixedSpace) {
            w = kDefaultItemWidth;
        }
        widths.push_back(w);
        fixed += w;
    }
    // In a bar 320 wide, two 44-point items leave 232, so two flexible spaces get 116 each. When
    // the items overfill the bar the spaces shrink to zero rather than going negative.
    const double share = flexible > 0 ? std::max(0.0, b.width() - fixed) / flexible : 0;
    std::vector<Rect> rects;
    double x = b.minX();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const double w = (!items_[i] || items_[i]->isFlexibleSpace()) ? share : widths[i];
        rects.push_back({x, b.minY(), w, b.height()});
        x += w;
    }
    return rects;
}

BarButtonItemPtr Toolbar::itemAtPoint(Point point) const {
    const auto rects = itemRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // Spaces and null entries take up room but are never returned, so a tap on them finds
        // nothing.
        if (rects[i].contains(point) && items_[i] && !items_[i]->isSpace()) return items_[i];
    }
    return nullptr;
}

void Toolbar::layoutSubviews() {
    const auto rects = itemRects();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!items_[i] || !items_[i]->customView()) continue;
        auto view = items_[i]->customView();
        Rect f = view->frame();
        // Centres the view in its slot without resizing it; a view wider than its slot sticks out
        // equally on both sides.
        f.origin = {rects[i].midX() - f.width() / 2, rects[i].midY() - f.height() / 2};
        view->setFrame(f);
    }
}

void Toolbar::touchesEnded(const TouchList& touches) {
    if (touches.empty()) return;
    // Only the first touch counts, judged by where it was lifted rather than where it began.
    if (auto item = itemAtPoint(touches.front()->locationInView(this))) item->performAction();
}

void Toolbar::setTintColor(ColorPtr color) {
    tint_ = color ? std::move(color) : Color::systemTintColor();
    setNeedsDisplay();
}

void Toolbar::drawInContext(GraphicsContext& context, const Rect&) {
    const auto rects = itemRects();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        // Custom views draw themselves as subviews, so drawing them here would double them.
        if (!item || item->isSpace() || item->customView()) continue;
        const ColorPtr color = item->isEnabled() ? tint_ : Color::grayColor();
        if (item->image()) {
            const Size s = item->image()->size();
            context.drawImage(item->image(), {rects[i].midX() - s.width / 2, rects[i].midY() - s.height / 2, s.width, s.height});
        } else {
            context.drawText(item->title(), rects[i], 15, color, TextAlignment::Center,
                             item->style() == BarButtonItemStyle::Done);
        }
    }
}

} // namespace platform
