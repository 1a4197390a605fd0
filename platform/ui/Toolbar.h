#pragma once
// Toolbar: a bar of items laid out from the left; flexible spaces share the
// room left over, other items take their width (44 points unless set). A tap
// runs the item under the finger. Enabled titles are drawn in the tint colour
// (the system tint unless set), disabled ones in grey.
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

#include <vector>

namespace platform {

class Toolbar : public View {
public:
    static constexpr double kDefaultItemWidth = 44;
    using View::View;
    static std::shared_ptr<Toolbar> create(const Rect& frame = {}) { return std::make_shared<Toolbar>(frame); }

    const std::vector<BarButtonItemPtr>& items() const { return items_; }
    void setItems(std::vector<BarButtonItemPtr> items) { setItemsAnimated(std::move(items), false); }
    void setItemsAnimated(std::vector<BarButtonItemPtr> items, bool animated);
    // Each item's rectangle in the toolbar's bounds.
    std::vector<Rect> itemRects() const;
    BarButtonItemPtr itemAtPoint(Point point) const;
    ColorPtr tintColor() const { return tint_; }
    // nullptr restores the system tint.
    void setTintColor(ColorPtr color);

    void layoutSubviews() override;
    void touchesBegan(const TouchList& touches) override {}
    void touchesEnded(const TouchList& touches) override;
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

private:
    std::vector<BarButtonItemPtr> items_;
    ColorPtr tint_ = Color::systemTintColor();
};

} // namespace platform
