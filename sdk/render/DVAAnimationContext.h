#pragma once
// DVAAnimationContext: the frames and views of one run of the full-screen
// swipe animation: the controller whose view moves, its start and end
// frames, and the ad's snapshot with its start and end frames (zero and
// null when the ad does not move). A plain record; main thread.
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <memory>

class DVAAnimationContext : public platform::Object {
public:
    std::string className() const override { return "DVAAnimationContext"; }

    platform::ViewControllerPtr animatedViewController;
    platform::Rect animatedViewStartFrame;
    platform::Rect animatedViewEndFrame;
    platform::Rect draggableViewStartFrame;
    platform::Rect draggableViewEndFrame;
    platform::ViewPtr draggableViewSnapshot;
};
