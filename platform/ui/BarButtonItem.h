/*
 * Holds the description of one toolbar item, which other code reads to lay it out and draw it. The
 * four factories choose the kind of content, and the setters adjust it afterwards. Setters only
 * store their value and notify nobody, so a reader has to fetch the fields again to see a change.
 * A tap goes through performAction, which depends on the enabled flag, the action and the system
 * item.
 */
#pragma once
// BarButtonItem: an item of a toolbar: a title, an image, a system item or a
// custom view, with an action.
#include "platform/runtime/Object.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };

enum class BarButtonSystemItem {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Compose = 7,
    Reply = 8,
    Action = 9,
    Organize = 10,
    Bookmarks = 11,
    Search = 12,
    Refresh = 13,
    Stop = 14,
    Camera = 15,
    Trash = 16,
    Play = 17,
    Pause = 18,
    Rewind = 19,
    FastForward = 20,
};

class BarButtonItem;
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class BarButtonItem : public Object {
public:
    using Action = std::function<void(const BarButtonItemPtr& sender)>;

    static BarButtonItemPtr createWithTitle(std::string title, BarButtonItemStyle style, Action action);
    static BarButtonItemPtr createWithImage(ImagePtr image, BarButtonItemStyle style, Action action);
    static BarButtonItemPtr createWithBarButtonSystemItem(BarButtonSystemItem item, Action action);
    static BarButtonItemPtr createWithCustomView(ViewPtr view);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    ImagePtr image() const { return image_; }
    void setImage(ImagePtr image) { image_ = std::move(image); }
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style) { style_ = style; }
    // Empty unless the item came from createWithBarButtonSystemItem; there is no setter, so this
    // part of an item's kind is fixed at creation.
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    ViewPtr customView() const { return customView_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    void setAction(Action action) { action_ = std::move(action); }
    bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool value) { accessibilityElement_ = value; }
    const std::optional<std::string>& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }
    bool isFlexibleSpace() const { return systemItem_ == BarButtonSystemItem::FlexibleSpace; }
    // An empty optional equals no enum value, so items made from a title, an image or a custom
    // view are never spaces.
    bool isSpace() const { return isFlexibleSpace() || systemItem_ == BarButtonSystemItem::FixedSpace; }

    // What a tap does: runs the action when enabled. Returns whether it ran.
    bool performAction();

private:
    std::string title_;
    ImagePtr image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::optional<BarButtonSystemItem> systemItem_;
    ViewPtr customView_;
    bool enabled_ = true;
    double width_ = 0;
    int tag_ = 0;
    // May be empty, in which case a tap does nothing; createWithCustomView leaves it so until
    // setAction is called. A function that captures its own item's shared_ptr would keep that item
    // alive, so use the sender argument instead.
    Action action_;
    bool accessibilityElement_ = false;
    std::optional<std::string> accessibilityLabel_;
};

} // namespace platform
