/*
 * Decodes PNG and JPEG data into cairo surfaces, makes plain coloured images, and encodes images
 * back to either format. Lookups by name lead to a file, the file to bytes, and the bytes to a
 * decoder chosen by their first few bytes rather than by the file's extension. Decoded pictures
 * end as premultiplied ARGB32 words, the layout pixelColor and jpegData read directly. An image
 * owns one reference to its surface and keeps a scale that turns pixels into points. Pixel limits
 * are checked against the header before the pixels are decoded.
 */
#include "platform/ui/Image.h"

#include "platform/foundation/Bundle.h"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// The read position for cairo's PNG callback. It borrows the bytes, which must outlive the
// decoding call.
struct ReadCursor {
    const Data* bytes;
    std::size_t offset = 0;
};

cairo_status_t readFromData(void* closure, unsigned char* out, unsigned int length) {
    auto* cursor = static_cast<ReadCursor*>(closure);
    // A read is served in full or refused, so a truncated PNG ends as a cairo error instead of
    // running past the buffer.
    if (cursor->offset + length > cursor->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, cursor->bytes->data() + cursor->offset, length);
    cursor->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writeToData(void* closure, const unsigned char* in, unsigned int length) {
    // cairo delivers the file in pieces, and appending them in call order builds the whole PNG.
    static_cast<Data*>(closure)->insert(static_cast<Data*>(closure)->end(), in, in + length);
    return CAIRO_STATUS_SUCCESS;
}

bool isPNG(const Data& b) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), signature, 8) == 0;
}
bool isJPEG(const Data& b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

// libjpeg knows just the base part. It has to stay the first member, because jpegErrorExit casts
// the base pointer back to this type to reach the jump buffer.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg's default handler ends the process, and this callback must not return. It jumps back to
// the setjmp in decodeJPEG, which cleans up.
void jpegErrorExit(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}
// Drops the warnings and trace messages libjpeg would otherwise print; a warning does not stop the
// decoding.
void jpegSilence(j_common_ptr, int) {}

// The width and height a PNG's header chunk states; false when it is too short to hold one.
bool pngDimensions(const Data& b, std::uint64_t& width, std::uint64_t& height) {
    // The signature takes 8 bytes, the chunk length and type 8 more, then width and height 4 each,
    // which makes 24. The signature itself is left to the caller to check.
    if (b.size() < 24) return false;
    auto word = [&](std::size_t at) {
        // The bytes are big-endian: 00 00 01 00 gives 256.
        return (std::uint64_t(b[at]) << 24) | (std::uint64_t(b[at + 1]) << 16) | (std::uint64_t(b[at + 2]) << 8) |
               std::uint64_t(b[at + 3]);
    };
    width = word(16);
    height = word(20);
    return true;
}

// nullptr when damaged or larger than maxPixelCount; `tooLarge` says which.
cairo_surface_t* decodeJPEG(const Data& bytes, std::uint64_t maxPixelCount, bool& tooLarge) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegErrorExit;
    errors.base.emit_message = jpegSilence;
    // Assigned after setjmp and read again after a longjmp, so it must be volatile; otherwise its
    // value there would be indeterminate.
    cairo_surface_t* volatile surface = nullptr;
    // Fatal libjpeg errors raised further down land here. tooLarge stays as it was, so the caller
    // reports unreadable data.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // The header already gives the size, so an oversized picture is turned away before any pixel
    // memory is set aside. A picture of exactly maxPixelCount pixels passes.
    if (std::uint64_t(info.image_width) * info.image_height > maxPixelCount) {
        tooLarge = true;
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    // Must come after the header is read, which sets the default, and before decompression starts.
    // The row buffer relies on it for three bytes per pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row number is taken before the
        // call.
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            // Alpha is full, so premultiplied and plain values are the same: red 12, green 34 and
            // blue 56 in hex become 0xff123456.
            out[x] = 0xff000000u | (std::uint32_t(row[3 * x]) << 16) | (std::uint32_t(row[3 * x + 1]) << 8) |
                     row[3 * x + 2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Tells cairo that the pixels were changed directly, so that it does not rely on anything it
    // cached for the surface.
    cairo_surface_mark_dirty(surface);
    return surface;
}

// A scale is a positive finite number; any other (zero, negative, not a
// number, infinite) is 1, so no image measures 0 x 0 points or infinitely many.
double usableScale(double scale) { return scale > 0 && std::isfinite(scale) ? scale : 1.0; }

double scaleFromName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "@2x") == 0) return 2;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "@3x") == 0) return 3;
    return 1;
}

} // namespace

// Takes over the caller's reference to the surface without copying pixels, so the caller must not
// destroy it afterwards.
Image::Image(cairo_surface_t* surface, double scale) : surface_(surface), scale_(usableScale(scale)) {}

Image::~Image() {
    if (surface_) cairo_surface_destroy(surface_);
}

ImagePtr Image::fromData(const Data& bytes, double scale, Error* error, std::uint64_t maxPixelCount) {
    cairo_surface_t* surface = nullptr;
    bool tooLarge = false;
    std::uint64_t width = 0, height = 0;
    // Both sides are below 2^32, so their product fits in 64 bits. A PNG too short for its header
    // falls through to the next branch, where cairo rejects it.
    if (isPNG(bytes) && pngDimensions(bytes, width, height) && width * height > maxPixelCount) {
        tooLarge = true;
    } else if (isPNG(bytes)) {
        ReadCursor cursor{&bytes};
        surface = cairo_image_surface_create_from_png_stream(readFromData, &cursor);
        // On failure cairo returns a surface in an error state rather than null, so the status has
        // to be asked. Setting the pointer to null then leads to the unreadable error below.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            surface = nullptr;
        } else if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
            // Normalise RGB24 and other formats to ARGB32 so every reader sees one layout.
            cairo_surface_t* converted = cairo_image_surface_create(
                CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
            cairo_t* cr = cairo_create(converted);
            cairo_set_source_surface(cr, surface, 0, 0);
            // The new surface starts transparent, so painting over it amounts to a copy, and
            // pixels without an alpha channel come out opaque.
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            surface = converted;
        }
    } else if (isJPEG(bytes)) {
        surface = decodeJPEG(bytes, maxPixelCount, tooLarge);
    }
    // Tested before the null check, since an oversized picture has no surface either and would
    // otherwise be reported as unreadable.
    if (tooLarge) {
        setError(error, Error::withDescription(kImageErrorDomain, kImageErrorTooLarge,
                                               "The image is larger than may be decoded."));
        return nullptr;
    }
    if (!surface) {
        setError(error, Error::withDescription(kImageErrorDomain, kImageErrorUnreadable,
                                               "The data is not a readable PNG or JPEG image."));
        return nullptr;
    }
    return std::make_shared<Image>(surface, scale);
}

ImagePtr Image::fromFile(const std::string& path, Error* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        setError(error,
                 Error::withDescription(kImageErrorDomain, kImageErrorNoFile, "The image file could not be opened."));
        return nullptr;
    }
    // The stream buffer iterators copy raw bytes, whitespace included. An empty file gives empty
    // data, which fromData reports as unreadable.
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fromData(bytes, scaleFromName(path), error);
}

ImagePtr Image::imageNamed(const std::string& name) {
    if (name.empty()) return nullptr;
    std::string base = name, extension = "png";
    // "star.jpg" splits into "star" and "jpg", while a name without a dot gets "png". A dot in
    // first place does not count as the start of an extension.
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    auto bundle = Bundle::mainBundle();
    // The double-size file is tried first. If it is missing or cannot be decoded, the plain name
    // gets its turn, and null is returned when both fail.
    for (const std::string& candidate : {base + "@2x", base}) {
        if (auto path = bundle->pathForResourceOfType(candidate, extension)) {
            if (auto image = fromFile(*path)) return image;
        }
    }
    return nullptr;
}

ImagePtr Image::filled(Size pointSize, const ColorPtr& color, double scale) {
    // The constructor checks the scale as well, but the pixel counts below need a usable value
    // already.
    scale = usableScale(scale);
    const int w = wholePixels(pointSize.width * scale);
    const int h = wholePixels(pointSize.height * scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // A new cairo surface starts fully transparent, so a null colour needs no painting.
    if (color) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgba(cr, color->red(), color->green(), color->blue(), color->alpha());
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    return std::make_shared<Image>(surface, scale);
}

int Image::pixelWidth() const { return cairo_image_surface_get_width(surface_); }
int Image::pixelHeight() const { return cairo_image_surface_get_height(surface_); }
// Derived from the pixels on request: 200 x 100 pixels at scale 2 measure 100 x 50 points.
Size Image::size() const { return {pixelWidth() / scale_, pixelHeight() / scale_}; }

ColorPtr Image::pixelColor(int x, int y) const {
    // The coordinates are pixels, not points; those outside the image give the clear colour rather
    // than an error.
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return Color::clearColor();
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const std::uint32_t argb = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
    const double a = ((argb >> 24) & 0xff) / 255.0;
    if (a == 0) return Color::clearColor();
    // Undoes the premultiplication: a stored red of 64 with alpha 128 gives 64 / 128 = 0.5. The
    // return above for zero alpha keeps this from dividing by zero.
    auto channel = [&](int shift) { return ((argb >> shift) & 0xff) / 255.0 / a; };
    return Color::create(channel(16), channel(8), channel(0), a);
}

// The file records pixels but not scale_, so whoever decodes it again has to supply the scale.
Data Image::pngData() const {
    Data out;
    // An image without pixels has no PNG form; a failed write leaves no partial file.
    if (cairo_surface_write_to_png_stream(surface_, writeToData, &out) != CAIRO_STATUS_SUCCESS) return {};
    return out;
}

Data Image::jpegData(double quality) const {
    cairo_surface_flush(surface_);
    const int width = pixelWidth(), height = pixelHeight();
    if (width == 0 || height == 0) return {};
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and enlarges it as needed;
    // freeing it is left to this method.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above and would overwrite a quality chosen
    // earlier, so the order matters.
    jpeg_set_defaults(&info);
    // Quality runs from 0 to 1 and is clamped, then cut down to a whole percentage: 0.8 gives 80
    // and 0.855 gives 85.
    jpeg_set_quality(&info, static_cast<int>(std::clamp(quality, 0.0, 1.0) * 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(info.next_scanline) * stride);
        for (int x = 0; x < width; ++x) {
            // Premultiplied over black, which is what dropping alpha means for JPEG.
            row[3 * x] = (in[x] >> 16) & 0xff;
            // The stored values are used as they are: half-transparent red, 0x80800000, is written
            // as 128, 0, 0.
            row[3 * x + 1] = (in[x] >> 8) & 0xff;
            row[3 * x + 2] = in[x] & 0xff;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the last bytes and settles buffer and size, so the copy has to come after
    // it and before the free. Destroying the compressor does not release this buffer.
    jpeg_finish_compress(&info);
    Data out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

std::string Image::description() const {
    char buffer[96];
    // Gives the size in points, for example "<Image: 100x50 @2x>" for 200 x 100 pixels. snprintf
    // cuts a longer text to fit the buffer.
    std::snprintf(buffer, sizeof buffer, "<Image: %gx%g @%gx>", size().width, size().height, scale_);
    return buffer;
}

} // namespace platform
