/*
 * Draws shapes, images and text into an in-memory cairo surface and hands the pixels out as
 * images, PNG data or raw bytes. The factories clean up the requested size and scale, and the
 * constructor puts the scale into cairo's matrix, so drawing works in points while the pixel
 * readers count device pixels. Fills, strokes, text and images set cairo's source just before
 * painting, because they all share that one source; the fill colour therefore lives in its own
 * member. Calls to save and restore, and to begin and end a layer, must nest as pairs on cairo's
 * state stack.
 */
#include "platform/ui/GraphicsContext.h"

#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// Text drawing fills cairo's and fontconfig's process-wide caches; release
// them at exit so leak checkers see only our own allocations. Fontconfig is
// loaded by cairo, so its clean-up is found at run time.
void releaseFontCachesAtExit() {
    // The static initialiser runs once per process, however often a font is selected, so the exit
    // handler is registered a single time.
    static const bool registered = [] {
        std::atexit([] {
            // Once the toolkit of the web engine has run it keeps cairo font
            // objects to the end, and resetting cairo's static data would
            // abort on them; the caches are then left to the process's end.
            using TypeFromName = unsigned long (*)(const char*);
            // dlsym gives null when no loaded library has the symbol, and the clean-up then goes
            // ahead. A type id of 0 likewise means that the widget class was never registered.
            if (auto typeFromName = reinterpret_cast<TypeFromName>(dlsym(RTLD_DEFAULT, "g_type_from_name")))
                if (typeFromName("GtkWidget") != 0) return;
            // cairo's font caches hold fontconfig objects, so they are dropped before FcFini takes
            // fontconfig itself down.
            cairo_debug_reset_static_data();
            if (auto fini = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
        });
        return true;
    }();
    (void)registered;
}

// Selects the one font face the platform stand-in draws with.
void selectFont(cairo_t* cr, double size, bool bold) {
    // Measuring and drawing both choose their font here, so the handler is registered before
    // either of them fills a cache.
    releaseFontCachesAtExit();
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Turns a length in points into a pixel count, with 0 for a length that is negative, zero or not
// finite. The tiny subtraction pulls a product that floating point left a hair above a whole
// number back below it before wholePixels sees it.
int pixels(double points, double scale) {
    if (!std::isfinite(points) || points <= 0) return 0;
    return wholePixels(points * scale - 1e-9);
}
} // namespace

GraphicsContext::GraphicsContext(Size size, double scale, int pixelWidth, int pixelHeight)
    : size_(size), scale_(scale) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    // cairo_create takes its own reference to the surface, so the destructor has to release both
    // the context and the surface.
    cr_ = cairo_create(surface_);
    // From here on user coordinates are points: at scale 2, a rectangle 10 points wide covers 20
    // pixels.
    cairo_scale(cr_, scale, scale);
    fill_ = Color::blackColor();
}

GraphicsContext::~GraphicsContext() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

// A scale that is zero, negative or not finite becomes 1, which also keeps the matrix invertible
// and the later division by scale_ valid. Negative or non-finite sides become 0.
std::unique_ptr<GraphicsContext> GraphicsContext::createImageContext(Size size, bool opaque, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    Size s{std::isfinite(size.width) ? std::max(0.0, size.width) : 0.0,
           std::isfinite(size.height) ? std::max(0.0, size.height) : 0.0};
    std::unique_ptr<GraphicsContext> context(
        new GraphicsContext(s, scale, pixels(s.width, scale), pixels(s.height, scale)));
    if (opaque) {
        // The save and restore pair keeps black from staying behind as cairo's source.
        context->save();
        cairo_set_source_rgb(context->cr_, 0, 0, 0);
        cairo_paint(context->cr_);
        context->restore();
    }
    return context;
}

std::unique_ptr<GraphicsContext> GraphicsContext::createBitmap(int pixelWidth, int pixelHeight) {
    pixelWidth = std::max(0, pixelWidth);
    pixelHeight = std::max(0, pixelHeight);
    return std::unique_ptr<GraphicsContext>(
        new GraphicsContext(Size{double(pixelWidth), double(pixelHeight)}, 1.0, pixelWidth, pixelHeight));
}

int GraphicsContext::pixelWidth() const { return cairo_image_surface_get_width(surface_); }
int GraphicsContext::pixelHeight() const { return cairo_image_surface_get_height(surface_); }

// cairo's stack covers the transform, clip, source and line width, but not fill_, so a fill colour
// set after save stays in force after restore. A restore without a matching save puts the cairo
// context into an error state in which later drawing has no effect.
void GraphicsContext::save() { cairo_save(cr_); }
void GraphicsContext::restore() { cairo_restore(cr_); }
void GraphicsContext::translate(double x, double y) { cairo_translate(cr_, x, y); }
void GraphicsContext::scaleBy(double sx, double sy) {
    // A zero factor would make the matrix singular and put the cairo context into an error state.
    // Negative factors pass and mirror the drawing.
    if (sx == 0 || sy == 0 || !std::isfinite(sx) || !std::isfinite(sy)) return;
    cairo_scale(cr_, sx, sy);
}
// With y growing downwards, a positive angle turns the drawing clockwise on an otherwise unflipped
// context.
void GraphicsContext::rotate(double radians) { cairo_rotate(cr_, radians); }

void GraphicsContext::concat(const AffineTransform& t) {
    if (t.determinant() == 0 || !std::isfinite(t.determinant())) return;  // cairo refuses singular matrices
    cairo_matrix_t m;
    // cairo takes the terms as xx, yx, xy, yy, x0, y0, so a point maps to x' = a*x + c*y + tx and
    // y' = b*x + d*y + ty.
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

AffineTransform GraphicsContext::currentTransform() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // cairo's matrix includes the scale set by the constructor; the factor 1 / scale_ takes it out
    // again.
    return AffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}.concat(AffineTransform::makeScale(1 / scale_, 1 / scale_));
}

// Adds the outline to cairo's current path and leaves it there for the caller's fill or clip,
// which consumes it.
void GraphicsContext::roundedRectPath(const Rect& rect, double radius) {
    const Rect r = rect.standardized();
    // The radius is held between 0 and half the shorter side: a 40 x 20 rectangle with radius 15
    // gets 10, which makes its short ends half circles.
    radius = std::min({std::max(0.0, radius), r.width() / 2, r.height() / 2});
    if (radius <= 0) {
        cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
        return;
    }
    // Without a new sub-path, cairo would join an existing current point to the first arc with a
    // line. The arcs run clockwise from the top right corner, and cairo adds the straight edges
    // between them.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr_, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr_, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr_, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
}

void GraphicsContext::clipToRect(const Rect& rect) { clipToRoundedRect(rect, 0); }

// A clip intersects with the one already set, so it can shrink the drawable area but not widen it;
// restore brings the earlier clip back.
void GraphicsContext::clipToRoundedRect(const Rect& rect, double radius) {
    if (rect.hasNonFinite() || rect.isNull()) {
        // An empty path clips everything away, so a null or non-finite rectangle hides later
        // drawing instead of leaving it unclipped.
        cairo_rectangle(cr_, 0, 0, 0, 0);
    } else {
        roundedRectPath(rect, radius);
    }
    cairo_clip(cr_);
}

void GraphicsContext::setSource(const ColorPtr& color) {
    const ColorPtr c = color ? color : Color::clearColor();
    cairo_set_source_rgba(cr_, c->red(), c->green(), c->blue(), c->alpha());
}

void GraphicsContext::setFillColor(const ColorPtr& color) { fill_ = color ? color : Color::clearColor(); }
void GraphicsContext::fillRect(const Rect& rect) { fillRoundedRect(rect, 0); }

void GraphicsContext::fillRoundedRect(const Rect& rect, double radius) {
    if (rect.hasNonFinite() || rect.isEmpty()) return;
    // Strokes, text and layers overwrite cairo's source, so the fill colour is set again for this
    // fill.
    setSource(fill_);
    roundedRectPath(rect, radius);
    cairo_fill(cr_);
}

void GraphicsContext::strokeRect(const Rect& rect, double lineWidth, const ColorPtr& color) {
    if (rect.hasNonFinite() || rect.isNull() || !(lineWidth > 0)) return;
    // cairo centres a line on its path, so the path moves inwards by half the width. For an edge
    // at 0 and a width of 2 the path runs at 1 and the ink covers 0 to 2, inside the rectangle.
    const Rect r = rect.standardized().insetBy(lineWidth / 2, lineWidth / 2);
    if (r.isNull()) return;
    setSource(color);
    cairo_set_line_width(cr_, lineWidth);
    cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
    cairo_stroke(cr_);
}

void GraphicsContext::clear(const Rect& rect) {
    if (rect.hasNonFinite() || rect.isEmpty()) return;
    save();
    // This operator ignores the source and leaves transparent pixels, in opaque contexts too.
    // restore brings the previous operator back.
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_fill(cr_);
    restore();
}

void GraphicsContext::drawImage(const ImagePtr& image, const Rect& rect, double alpha) {
    if (!image || rect.hasNonFinite() || rect.isEmpty() || image->pixelWidth() == 0 || image->pixelHeight() == 0) return;
    const Rect r = rect.standardized();
    save();
    cairo_translate(cr_, r.minX(), r.minY());
    // One user unit now equals one image pixel: a 200 x 100 image drawn into 50 x 50 points gets
    // factors 0.25 and 0.5. The sides are scaled separately, so the proportions follow the
    // rectangle, and the image's own scale plays no part.
    cairo_scale(cr_, r.width() / image->pixelWidth(), r.height() / image->pixelHeight());
    cairo_set_source_surface(cr_, image->surface(), 0, 0);
    // The filter belongs to the source pattern, so it can be set only once the image has become
    // the source.
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr_, 0, 0, image->pixelWidth(), image->pixelHeight());
    cairo_clip(cr_);
    cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
    restore();
}

Size GraphicsContext::measureText(const std::string& text, double fontSize, bool bold) {
    if (text.empty() || !(fontSize > 0)) return {0, 0};
    // cairo needs a context to measure with; a one-pixel surface is enough, as nothing is drawn.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    selectFont(cr, fontSize, bold);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // The width is the pen advance, which counts trailing spaces, and the height comes from the
    // font rather than the letters. An advance of 41.3 with ascent 11.2 and descent 2.9 gives 42 x
    // 15.
    return {std::ceil(extents.x_advance), std::ceil(font.ascent + font.descent)};
}

void GraphicsContext::drawText(const std::string& text, const Rect& rect, double fontSize, const ColorPtr& color,
                               TextAlignment alignment, bool bold) {
    if (text.empty() || !(fontSize > 0) || rect.hasNonFinite() || rect.isNull()) return;
    save();
    selectFont(cr_, fontSize, bold);
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, text.c_str(), &extents);
    cairo_font_extents_t font;
    cairo_font_extents(cr_, &font);
    const Rect r = rect.standardized();
    double x = r.minX();
    if (alignment == TextAlignment::Center) x = r.midX() - extents.x_advance / 2;
    if (alignment == TextAlignment::Right) x = r.maxX() - extents.x_advance;
    // Puts the baseline where ascent and descent together are centred: for a rectangle from 0 to
    // 20 with ascent 12 and descent 4 it is 14, so the line spans 2 to 18. Nothing clips the text,
    // so a long line runs past the rectangle.
    const double y = r.midY() + (font.ascent - font.descent) / 2;
    // Null is replaced before setSource sees it, because setSource would turn it into a
    // transparent colour.
    setSource(color ? color : Color::blackColor());
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, text.c_str());
    restore();
}

// Pushing a group also saves cairo's state, so transforms and clips set inside the layer end with
// it. Until the layer ends its drawing is on a separate surface, and the pixel readers do not see
// it.
void GraphicsContext::beginTransparencyLayer() { cairo_push_group(cr_); }

void GraphicsContext::endTransparencyLayer(double alpha) {
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
}

ImagePtr GraphicsContext::makeImage() const {
    cairo_surface_flush(surface_);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth(), pixelHeight());
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, surface_, 0, 0);
    // SOURCE replaces the target pixels, alpha included, instead of blending with them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The new image takes over the reference to the copy and releases it in its destructor.
    // Passing scale_ on keeps its size in points in step with this context.
    return std::make_shared<Image>(copy, scale_);
}

Data GraphicsContext::pngData() const { return makeImage()->pngData(); }

bool GraphicsContext::writePNG(const std::string& path, Error* error) const {
    cairo_surface_flush(surface_);
    if (cairo_surface_write_to_png(surface_, path.c_str()) != CAIRO_STATUS_SUCCESS) {
        setError(error, Error::withDescription(kImageErrorDomain, 3, "The PNG file could not be written."));
        return false;
    }
    return true;
}

Data GraphicsContext::rgbaBytes() const {
    cairo_surface_flush(surface_);
    const int w = pixelWidth(), h = pixelHeight();
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    // The width is widened before multiplying, so the byte count is not computed in int.
    Data out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // Rows are found through the stride, which may exceed 4 * w, while the output is packed
        // without padding.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
            // Shifting the native 32-bit word gives the same order on any machine: 0x80402010
            // becomes the bytes 40 20 10 80 in hex, still premultiplied.
            out[i] = (row[x] >> 16) & 0xff;
            out[i + 1] = (row[x] >> 8) & 0xff;
            out[i + 2] = row[x] & 0xff;
            out[i + 3] = (row[x] >> 24) & 0xff;
        }
    }
    return out;
}

ColorPtr GraphicsContext::pixelColor(int x, int y) const {
    cairo_surface_flush(surface_);
    // The temporary Image releases a reference when it goes out of scope. This extra one pays for
    // that, so the context keeps its surface and no pixels are copied.
    cairo_surface_reference(surface_);
    Image view(surface_, scale_);
    return view.pixelColor(x, y);
}

} // namespace platform
