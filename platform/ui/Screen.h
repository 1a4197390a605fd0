#pragma once
// Screen: the main screen's geometry and the way to look at what the app
// shows. Bounds follow the interface orientation (width and height swap in
// landscape) on OS 8 and later, as on the platform; before that they are
// always portrait.
#include "platform/foundation/Error.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <memory>
#include <string>

namespace platform {

class Screen {
public:
    static std::shared_ptr<Screen> mainScreen();

    Rect bounds() const;
    // The bounds in portrait, whatever the orientation.
    Rect portraitBounds() const;
    // Pixels: the portrait bounds times the scale.
    Rect nativeBounds() const;
    double scale() const { return scale_; }
    // The bounds without the status bar (when it shows).
    Rect applicationFrame() const;

    // Test controls.
    void setPortraitSize(Size size);
    void setScale(double scale);

    // Draws the key window (and the windows above it) at the screen's scale;
    // nullptr when there is no key window.
    ImagePtr snapshotKeyWindow() const;
    bool writeKeyWindowPNG(const std::string& path, Error* error = nullptr) const;

private:
    Screen() = default;
    Size portrait_{320, 568};
    double scale_ = 2.0;
};

} // namespace platform
