/*
 * Keeps a list of titled segments and the index of the selected one, and turns taps into selection
 * changes. Hit testing and drawing both divide the width evenly, so a tap lands on the segment
 * seen under it. Every edit of the list also keeps the selected index either inside the list or at
 * kSegmentedControlNoSegment.
 */
#include "platform/ui/SegmentedControl.h"

#include "platform/ui/GraphicsContext.h"

#include <algorithm>
#include <cmath>

namespace platform {

SegmentedControl::SegmentedControl(std::vector<std::string> items) : Control(Rect{}) {
    for (auto& item : items) segments_.push_back({std::move(item), true});
    // Three items give a frame 180 wide; an empty list still gets the width of one segment, 60.
    setFrame({0, 0, std::max<double>(1, segments_.size()) * 60, 29});
}

void SegmentedControl::setSelectedSegmentIndex(long index) {
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned
    // number.
    selected_ = index >= 0 && static_cast<std::size_t>(index) < segments_.size() ? index : kSegmentedControlNoSegment;
    setNeedsDisplay();
}

std::string SegmentedControl::titleForSegmentAtIndex(std::size_t index) const {
    return index < segments_.size() ? segments_[index].title : std::string();
}

void SegmentedControl::setTitleForSegmentAtIndex(std::string title, std::size_t index) {
    if (index < segments_.size()) segments_[index].title = std::move(title);
}

void SegmentedControl::insertSegmentWithTitleAtIndexAnimated(std::string title, std::size_t index, bool) {
    // An index past the end appends.
    index = std::min(index, segments_.size());
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index), Segment{std::move(title), true});
    // The selection follows its segment: with 1 selected, inserting at 0 or 1 makes it 2, and
    // inserting at 2 leaves it. No selection is -1, below any index, so it stays.
    if (selected_ >= static_cast<long>(index)) ++selected_;
}

void SegmentedControl::removeSegmentAtIndexAnimated(std::size_t index, bool) {
    if (index >= segments_.size()) return;
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(index));
    // Removing the selected segment clears the selection; removing an earlier one shifts it down,
    // so 2 becomes 1 when segment 0 goes.
    if (selected_ == static_cast<long>(index)) selected_ = kSegmentedControlNoSegment;
    else if (selected_ > static_cast<long>(index)) --selected_;
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = kSegmentedControlNoSegment;
}

bool SegmentedControl::isEnabledForSegmentAtIndex(std::size_t index) const {
    return index < segments_.size() && segments_[index].enabled;
}

void SegmentedControl::setEnabledForSegmentAtIndex(bool enabled, std::size_t index) {
    if (index < segments_.size()) segments_[index].enabled = enabled;
}

long SegmentedControl::segmentIndexAtPoint(Point point) const {
    const Rect b = bounds();
    if (segments_.empty() || !b.contains(point)) return kSegmentedControlNoSegment;
    const double width = b.width() / segments_.size();
    // With three segments over 180 points each is 60 wide, so x = 130 gives 2. The upper limit
    // keeps rounding near the right edge from giving an index one past the last.
    return std::min<long>(static_cast<long>((point.x - b.minX()) / width), static_cast<long>(segments_.size()) - 1);
}

void SegmentedControl::tappedAt(Point location) {
    const long index = segmentIndexAtPoint(location);
    // The no-segment test must come first, because -1 may not be used to index the list.
    if (index == kSegmentedControlNoSegment || index == selected_ || !segments_[index].enabled) return;
    selected_ = index;
    // Sent after the selection is stored, so a handler reads the new index.
    sendActionsForControlEvents(ControlEventValueChanged);
}

Size SegmentedControl::intrinsicContentSize() const {
    double widest = 0;
    // Segments are equally wide, so the widest title plus 16 points sets the width for all of
    // them.
    for (const auto& s : segments_) widest = std::max(widest, GraphicsContext::measureText(s.title, 13).width + 16);
    return {widest * segments_.size(), 29};
}

void SegmentedControl::drawInContext(GraphicsContext& context, const Rect& bounds) {
    if (segments_.empty()) return;
    const double width = bounds.width() / segments_.size();
    context.strokeRect(bounds, 1, tint_);
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Rect cell{bounds.minX() + width * i, bounds.minY(), width, bounds.height()};
        const bool on = static_cast<long>(i) == selected_;
        // The fill goes down before the title, which is then drawn in white to stand out from the
        // tint.
        if (on) {
            context.setFillColor(tint_);
            context.fillRect(cell);
        }
        context.drawText(segments_[i].title, cell, 13, on ? Color::whiteColor() : tint_, TextAlignment::Center);
    }
}

} // namespace platform
