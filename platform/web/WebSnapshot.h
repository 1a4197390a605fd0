#pragma once
// WebSnapshot: a bitmap of a web view's rendered content (ARGB32 cairo image).
#include "platform/foundation/Error.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

struct RGBA {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const RGBA&) const = default;
};

class WebSnapshot {
public:
    // Takes a reference of its own to an image surface.
    explicit WebSnapshot(cairo_surface_t* surface);
    ~WebSnapshot();
    WebSnapshot(const WebSnapshot&) = delete;
    WebSnapshot& operator=(const WebSnapshot&) = delete;

    int width() const;
    int height() const;
    // The un-premultiplied colour of a pixel; transparent black outside.
    RGBA pixelAt(int x, int y) const;
    cairo_surface_t* surface() const { return surface_; }
    bool writePNG(const std::string& path, Error* error = nullptr) const;

private:
    cairo_surface_t* surface_;
};

} // namespace platform
