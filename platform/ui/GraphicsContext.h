#pragma once
// GraphicsContext: a bitmap drawing context on a cairo image surface. Points
// are mapped to pixels by the context's scale; y grows downwards. Pixels are
// premultiplied; rgbaBytes() gives them in the byte order red, green, blue,
// alpha (alpha last, premultiplied, rows of 4 × width bytes).
#include "platform/foundation/Error.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <memory>
#include <string>

typedef struct _cairo cairo_t;

namespace platform {

enum class TextAlignment { Left = 0, Center = 1, Right = 2 };

class GraphicsContext {
public:
    // An image context of `size` points at `scale` (≤ 0: the main screen's
    // scale). Opaque contexts start black, others transparent.
    static std::unique_ptr<GraphicsContext> createImageContext(Size size, bool opaque = false, double scale = 1.0);
    // A bitmap of whole pixels at scale 1.
    static std::unique_ptr<GraphicsContext> createBitmap(int pixelWidth, int pixelHeight);

    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    Size size() const { return size_; }
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;

    void save();
    void restore();
    void translate(double x, double y);
    void scaleBy(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform& transform);
    // The current transform from user points to device points (without the context's own scale).
    AffineTransform currentTransform() const;

    void clipToRect(const Rect& rect);
    void clipToRoundedRect(const Rect& rect, double radius);

    void setFillColor(const ColorPtr& color);
    void fillRect(const Rect& rect);
    void fillRoundedRect(const Rect& rect, double radius);
    void strokeRect(const Rect& rect, double lineWidth, const ColorPtr& color);
    void clear(const Rect& rect);
    // Draws an image scaled into `rect`, with an opacity.
    void drawImage(const ImagePtr& image, const Rect& rect, double alpha = 1.0);
    // Draws one line of text inside `rect`, vertically centred.
    void drawText(const std::string& text, const Rect& rect, double fontSize, const ColorPtr& color,
                  TextAlignment alignment = TextAlignment::Left, bool bold = false);
    // The size one line of text takes.
    static Size measureText(const std::string& text, double fontSize, bool bold = false);

    // Groups: drawing until endTransparencyLayer is composited with `alpha`.
    void beginTransparencyLayer();
    void endTransparencyLayer(double alpha);
    // The cairo context, for drawing the platform does not wrap.
    cairo_t* cairo() const { return cr_; }

    // The image of what was drawn so far (a copy).
    ImagePtr makeImage() const;
    Data pngData() const;
    bool writePNG(const std::string& path, Error* error = nullptr) const;
    // Premultiplied RGBA bytes, alpha last, big-endian component order.
    Data rgbaBytes() const;
    // The colour of one device pixel (un-premultiplied).
    ColorPtr pixelColor(int x, int y) const;

private:
    GraphicsContext(Size size, double scale, int pixelWidth, int pixelHeight);
    void setSource(const ColorPtr& color);
    void roundedRectPath(const Rect& rect, double radius);

    Size size_;
    double scale_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    ColorPtr fill_;
};

} // namespace platform
