#pragma once
// DVAViewUtilities: where a view sits on the screen, for ad requests.
#include "platform/foundation/Value.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>

class DVAViewUtilities {
public:
    // The view's frame in screen coordinates as {"x", "y", "width", "height"}
    // plus "visible": not hidden and overlapping the screen's application
    // frame size. nullopt for a view without a superview or a window.
    static std::optional<platform::Dictionary> positionOfViewInScreen(const platform::ViewPtr& view,
                                                                      const std::shared_ptr<platform::Screen>& screen);
};
