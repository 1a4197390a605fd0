#pragma once
// VolumeSlider: the slider inside a volume view. Its value is the system
// output volume (moving it changes the audio session's volume); its range is
// 0 to 1 unless changed. A kind of "UISlider" in the class registry.
#include "platform/ui/View.h"

namespace platform {

inline constexpr const char* kVolumeSliderClassName = "MPVolumeSlider";
inline constexpr const char* kSliderClassName = "UISlider";

class VolumeSlider : public View {
public:
    explicit VolumeSlider(const Rect& frame = {}) : View(frame) {}

    std::string className() const override { return kVolumeSliderClassName; }

    float value() const;
    void setValue(float value);
    float minimumValue() const { return minimum_; }
    float maximumValue() const { return maximum_; }
    void setMinimumValue(float value) { minimum_ = value; }
    void setMaximumValue(float value) { maximum_ = value; }

private:
    float minimum_ = 0.0f;
    float maximum_ = 1.0f;
};

} // namespace platform
