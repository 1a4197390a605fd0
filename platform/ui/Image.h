#pragma once
// Image: an immutable bitmap with a scale (points = pixels / scale), decoded
// from PNG or JPEG bytes or a file, or taken from a graphics context. Pixels
// are kept in a cairo image surface (32-bit, premultiplied alpha).
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Image;
using ImagePtr = std::shared_ptr<Image>;

class Image : public Object {
public:
    // Takes ownership of one reference to `surface` (an ARGB32 image surface).
    Image(cairo_surface_t* surface, double scale);
    ~Image() override;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Decodes PNG or JPEG bytes (recognised by their signature); nullptr
    // (and the error) when the bytes are neither or are damaged, or when the
    // image they describe has more than `maxPixelCount` pixels (checked from
    // the header, before any pixel memory is taken).
    static ImagePtr fromData(const Data& bytes, double scale = 1.0, Error* error = nullptr,
                             std::uint64_t maxPixelCount = kDefaultMaxPixelCount);
    // 8192 × 8192: 256 MB of pixels.
    static constexpr std::uint64_t kDefaultMaxPixelCount = 8192ull * 8192ull;
    // Reads a file; the scale comes from an "@2x"/"@3x" suffix of the name.
    static ImagePtr fromFile(const std::string& path, Error* error = nullptr);
    // A resource of the main bundle: "name@2x.ext" is preferred to "name.ext";
    // a name without an extension is looked up as PNG. nullptr when absent.
    static ImagePtr imageNamed(const std::string& name);
    // An image of one colour.
    static ImagePtr filled(Size pointSize, const ColorPtr& color, double scale = 1.0);

    // Size in points, and the scale.
    Size size() const;
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    // The colour of one pixel (un-premultiplied); clear outside the image.
    ColorPtr pixelColor(int x, int y) const;

    // PNG bytes (none for an image without pixels); JPEG bytes at a quality in
    // [0, 1] (transparency is dropped).
    Data pngData() const;
    Data jpegData(double quality) const;

    cairo_surface_t* surface() const { return surface_; }

    std::string className() const override { return "Image"; }
    std::string description() const override;

private:
    cairo_surface_t* surface_;
    double scale_;
};

// The error domain of image decoding, and its codes.
inline constexpr const char* kImageErrorDomain = "ImageErrorDomain";
inline constexpr long kImageErrorUnreadable = 1;  // neither PNG nor JPEG, or damaged
inline constexpr long kImageErrorNoFile = 2;      // the file could not be opened
inline constexpr long kImageErrorTooLarge = 3;    // more pixels than the caller's bound

} // namespace platform
