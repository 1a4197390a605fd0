/*
 * Builds toolbar items and runs their actions. Each factory fills in only the fields for its kind
 * and leaves the rest at the header's defaults; performAction then decides from those fields
 * whether a tap has any effect.
 */
#include "platform/ui/BarButtonItem.h"

namespace platform {

BarButtonItemPtr BarButtonItem::createWithTitle(std::string title, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

BarButtonItemPtr BarButtonItem::createWithImage(ImagePtr image, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

BarButtonItemPtr BarButtonItem::createWithBarButtonSystemItem(BarButtonSystemItem systemItem, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = systemItem;
    item->action_ = std::move(action);
    return item;
}

BarButtonItemPtr BarButtonItem::createWithCustomView(ViewPtr view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

bool BarButtonItem::performAction() {
    // Spaces never act, even when enabled and given an action.
    if (!enabled_ || !action_ || isSpace()) return false;
    // The sender comes from shared_from_this, so the item must be owned by a shared_ptr, as the
    // factories ensure.
    action_(std::static_pointer_cast<BarButtonItem>(shared_from_this()));
    return true;
}

} // namespace platform
