#pragma once
// DVAMRAIDResizeProperties: what an MRAID banner's "resize" request asks
// for: a size, an offset from the banner's place (its superview's origin),
// where its 50 by 50 close region sits and whether the rectangle may leave
// the screen. Also the close-region geometry and the validity tests the
// resize presenter uses. Immutable after creation; any thread.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <memory>
#include <string>

// Where the close region sits on the resized ad; a value outside 0…6 has none.
enum DVAMRAIDClosePosition : int {
    DVAMRAIDClosePositionTopRight = 0,
    DVAMRAIDClosePositionTopCenter = 1,
    DVAMRAIDClosePositionTopLeft = 2,
    DVAMRAIDClosePositionCenter = 3,
    DVAMRAIDClosePositionBottomRight = 4,
    DVAMRAIDClosePositionBottomCenter = 5,
    DVAMRAIDClosePositionBottomLeft = 6,
};

inline constexpr double kDVAMRAIDCloseRegionSide = 50;

class DVAMRAIDResizeProperties : public platform::Object {
public:
    // nullptr unless "width", "height", "offsetX", "offsetY", "customClosePosition"
    // and "allowOffscreen" are all present (any value).
    static std::shared_ptr<DVAMRAIDResizeProperties> MRAIDResizePropertiesWithDictionary(
        const platform::Dictionary& dictionary);

    platform::Size size() const { return size_; }
    platform::Vector offset() const { return offset_; }
    int customClosePosition() const { return customClosePosition_; }
    bool allowOffscreen() const { return allowOffscreen_; }
    // (offset.dx, offset.dy, size.width, size.height).
    platform::Rect requestedFrame() const;
    // Finite numbers and a size of some area; anything else is never placed.
    bool hasUsableValues() const;

    // The close position of a name; unlisted names give top right (0).
    static int closePositionForName(const std::string& name);
    // The 50 by 50 close region of the content frame.
    static platform::Rect closeButtonRectForPositionContentFrame(int position, const platform::Rect& contentFrame);
    // The flexible margins that keep the close region at its edge or centre.
    static unsigned autoresizingMaskForClosePosition(int position);
    // With offscreen allowed: the close region lies wholly inside the bounds;
    // without: the frame does.
    static bool isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(const platform::Rect& frame,
                                                                             const platform::Rect& bounds,
                                                                             bool allowOffscreen, int position);

    std::string className() const override { return "DVAMRAIDResizeProperties"; }
    // "<DVAMRAIDResizeProperties: size {w, h}, offset {x, y}, customClosePosition n, allowOffscreen YES|NO>"
    std::string description() const override;

private:
    DVAMRAIDResizeProperties() = default;

    platform::Size size_;
    platform::Vector offset_;
    int customClosePosition_ = DVAMRAIDClosePositionTopRight;
    bool allowOffscreen_ = false;
};
