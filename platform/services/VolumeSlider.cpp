/*
 * Passes the slider's value straight to and from the shared audio session, so every volume slider
 * shows the same volume and none keeps a copy. The slider's minimum and maximum are not applied on
 * the way.
 */
#include "platform/services/VolumeSlider.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/services/AudioSession.h"

namespace platform {

namespace {

ClassRegistration volumeSliderRegistration{{kVolumeSliderClassName, kSliderClassName,
                                [] { return std::static_pointer_cast<Object>(std::make_shared<VolumeSlider>()); },
                                {},
                                {"value", "minimumValue", "maximumValue"}}};

} // namespace

float VolumeSlider::value() const { return AudioSession::sharedInstance()->outputVolume(); }

void VolumeSlider::setValue(float value) { AudioSession::sharedInstance()->setOutputVolume(value); }

} // namespace platform
