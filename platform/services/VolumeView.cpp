/*
 * Creates volume views for direct callers and for the class registry, whose factory also goes
 * through create(). One atomic flag, shared by the whole process, is read at each create() and
 * decides whether a slider is added.
 */
#include "platform/services/VolumeView.h"

#include "platform/runtime/ClassRegistry.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> sliderAvailable{true};

ClassRegistration volumeViewRegistration{{kVolumeViewClassName, "UIView",
                                [] { return std::static_pointer_cast<Object>(VolumeView::create()); },
                                {},
                                {}}};

} // namespace

VolumeView::VolumeView(const Rect& frame) : View(frame) {}

// A frame at (10, 20) of 200 by 40 gives a slider at (0, 0, 200, 40).
std::shared_ptr<VolumeView> VolumeView::create(const Rect& frame) {
    auto view = std::make_shared<VolumeView>(frame);
    // Subviews hold their superview weakly, so the slider goes in once the view is owned.
    if (sliderAvailable) view->addSubview(std::make_shared<VolumeSlider>(Rect(0, 0, frame.width(), frame.height())));
    return view;
}

void VolumeView::setSliderAvailable(bool available) { sliderAvailable = available; }

bool VolumeView::isSliderAvailable() { return sliderAvailable; }

} // namespace platform
