#pragma once
// SegmentedControl: a row of equally wide segments, at most one selected.
// A tap on another enabled segment selects it and sends value-changed;
// setting the index from code sends nothing.
#include "platform/ui/Control.h"

#include <string>
#include <vector>

namespace platform {

inline constexpr long kSegmentedControlNoSegment = -1;

class SegmentedControl : public Control {
public:
    explicit SegmentedControl(std::vector<std::string> items = {});
    static std::shared_ptr<SegmentedControl> create(std::vector<std::string> items = {}) {
        return std::make_shared<SegmentedControl>(std::move(items));
    }

    std::size_t numberOfSegments() const { return segments_.size(); }
    long selectedSegmentIndex() const { return selected_; }
    // Out-of-range indexes select nothing.
    void setSelectedSegmentIndex(long index);
    std::string titleForSegmentAtIndex(std::size_t index) const;
    void setTitleForSegmentAtIndex(std::string title, std::size_t index);
    void insertSegmentWithTitleAtIndexAnimated(std::string title, std::size_t index, bool animated);
    void removeSegmentAtIndexAnimated(std::size_t index, bool animated);
    void removeAllSegments();
    bool isEnabledForSegmentAtIndex(std::size_t index) const;
    void setEnabledForSegmentAtIndex(bool enabled, std::size_t index);
    // The segment under a point of the control's bounds, or kSegmentedControlNoSegment.
    long segmentIndexAtPoint(Point point) const;

    ColorPtr tintColor() const { return tint_; }
    void setTintColor(ColorPtr color) { tint_ = color ? std::move(color) : Color::systemTintColor(); }

    Size intrinsicContentSize() const override;
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

protected:
    void tappedAt(Point location) override;

private:
    struct Segment {
        std::string title;
        bool enabled = true;
    };
    std::vector<Segment> segments_;
    long selected_ = kSegmentedControlNoSegment;
    ColorPtr tint_ = Color::systemTintColor();
};

} // namespace platform
