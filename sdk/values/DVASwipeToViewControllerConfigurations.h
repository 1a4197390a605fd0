#pragma once
// DVASwipeToViewControllerConfigurations: the swipe-to-view-controller
// settings of one ad, read from its response ("x-zoro-swipe-to-view-controller"
// or an ad dictionary's "swipe_to_viewcontroller"): the store item to show,
// the areas of the ad view where a swipe may start, the events' parameters
// and the transition's duration. The direction and whether the ad itself
// moves are set later by the ad's page. Each key counts only with the kind
// of value it needs. Main thread.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The longest transition a response may ask for, in seconds.
inline constexpr double kDVASwipeMaximumTransitionDuration = 10.0;

class DVASwipeToViewControllerConfigurations : public platform::Object {
public:
    // nullptr on systems before 7.0.
    static std::shared_ptr<DVASwipeToViewControllerConfigurations> createWithSwipeConfigurations(
        const platform::Dictionary& configurations);
    std::string className() const override { return "DVASwipeToViewControllerConfigurations"; }

    // The number under "app_store_product_id", as text; nullopt when missing or not a number.
    const std::optional<std::string>& swipeableInAppStoreProductID() const { return productID_; }
    // nullopt when no element was a complete {"x", "y", "width", "height"} of numbers.
    const std::optional<std::vector<platform::Rect>>& swipeableRectangles() const { return rectangles_; }
    const std::optional<platform::Dictionary>& swipeEventCreativeMetadata() const { return metadata_; }
    // 1.0 when absent, not positive or longer than the longest.
    double swipeAnimationTransitionDuration() const { return duration_; }
    // 0 none, 1 top to bottom, 2 bottom to top.
    std::int32_t swipeDirection() const { return direction_; }
    void setSwipeDirection(std::int32_t direction) { direction_ = direction; }
    bool isAdDraggable() const { return adDraggable_; }
    void setAdDraggable(bool draggable) { adDraggable_ = draggable; }

private:
    DVASwipeToViewControllerConfigurations() = default;
    std::optional<std::string> productID_;
    std::optional<std::vector<platform::Rect>> rectangles_;
    std::int32_t direction_ = 0;
    bool adDraggable_ = false;
    std::optional<platform::Dictionary> metadata_;
    double duration_ = 1.0;
};
