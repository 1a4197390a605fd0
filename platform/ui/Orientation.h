/*
 * Lists the ways the interface and the device can be turned, with bit masks for sets of interface
 * orientations. Each single mask's bit position equals the matching InterfaceOrientation value, so
 * maskFor shifts instead of looking anything up and the two enums must change together.
 */
#pragma once
// Interface and device orientations with the platform's numeric values.

namespace platform {

enum class InterfaceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1 << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
    InterfaceOrientationMaskLandscapeRight = 1 << 3,
    InterfaceOrientationMaskLandscapeLeft = 1 << 4,
    InterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4),
    InterfaceOrientationMaskAll = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4),
    InterfaceOrientationMaskAllButUpsideDown = (1 << 1) | (1 << 3) | (1 << 4),
};

// Left and right carry the opposite numbers here: 3 is LandscapeLeft, but LandscapeRight in
// InterfaceOrientation, so a numeric cast swaps the names.
enum class DeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

inline bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}
inline bool isPortrait(InterfaceOrientation o) {
    return o == InterfaceOrientation::Portrait || o == InterfaceOrientation::PortraitUpsideDown;
}
// LandscapeLeft (4) gives 1 << 4 = 16; Unknown gives 1, a bit that no mask above contains.
inline unsigned maskFor(InterfaceOrientation o) { return 1u << static_cast<unsigned>(o); }

} // namespace platform
