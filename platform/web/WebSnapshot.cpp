/*
 * Copies a surface into an ARGB32 image of its own, from which single pixels are read or a PNG is
 * written. The copy is finished in the constructor, so nothing here refers to the given surface
 * afterwards; the destructor releases the copy.
 */
#include "platform/web/WebSnapshot.h"

#include <cairo.h>

namespace platform {

WebSnapshot::WebSnapshot(cairo_surface_t* surface) {
    // Always keep an image surface of our own, whatever kind the engine gave.
    int w = 0, h = 0;
    if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
        w = cairo_image_surface_get_width(surface);
        h = cairo_image_surface_get_height(surface);
    } else if (surface) {
        // The image size calls answer only for image surfaces, so for other kinds the clip of a
        // fresh context gives the extents. With no surface at all the size stays 0 by 0 and
        // pixelAt finds every point outside.
        double x1, y1, x2, y2;
        cairo_t* probe = cairo_create(surface);
        cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
        cairo_destroy(probe);
        w = static_cast<int>(x2 - x1);
        h = static_cast<int>(y2 - y1);
    }
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (surface) {
        cairo_t* cr = cairo_create(surface_);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    // pixelAt reads the image's memory directly, so pending drawing must have reached it first.
    cairo_surface_flush(surface_);
}

WebSnapshot::~WebSnapshot() { cairo_surface_destroy(surface_); }

int WebSnapshot::width() const { return cairo_image_surface_get_width(surface_); }
int WebSnapshot::height() const { return cairo_image_surface_get_height(surface_); }

RGBA WebSnapshot::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return {};
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
    std::uint8_t a = pixel >> 24;
    auto channel = [a](std::uint32_t v) -> std::uint8_t {
        v &= 0xff;
        // Cairo stores colours multiplied by alpha; adding a / 2 rounds the division to nearest:
        // 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        return a == 0 ? 0 : static_cast<std::uint8_t>((v * 255 + a / 2) / a);
    };
    return {channel(pixel >> 16), channel(pixel >> 8), channel(pixel), a};
}

bool WebSnapshot::writePNG(const std::string& path, Error* error) const {
    if (cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS) return true;
    setError(error, Error::withDescription("KestraneWebEngineErrorDomain", 3, "The snapshot could not be written."));
    return false;
}

} // namespace platform
