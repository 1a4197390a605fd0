#pragma once
// VolumeView: the system's volume control, a view that holds a VolumeSlider
// as its first subview. Tests model a system whose volume view carries no
// slider with setSliderAvailable(false), which affects views made afterwards.
#include "platform/services/VolumeSlider.h"

#include <memory>

namespace platform {

inline constexpr const char* kVolumeViewClassName = "MPVolumeView";

class VolumeView : public View {
public:
    explicit VolumeView(const Rect& frame = {});
    static std::shared_ptr<VolumeView> create(const Rect& frame = {});

    std::string className() const override { return kVolumeViewClassName; }

    // ---- Device model ----
    static void setSliderAvailable(bool available);
    static bool isSliderAvailable();
};

} // namespace platform
