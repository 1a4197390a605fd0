/*
 * Draws a synthetic picture for a camera position and shows it as a layer's contents.
 * layerWithSession registers the layer with its session, which calls sessionDidChange on updates;
 * that reads the active device and draws or clears the contents when the position differs from
 * shown_. The layer owns the session while the session holds the layer weakly, so there is no
 * ownership cycle and somebody else must keep the layer alive.
 */
#include "platform/media/CaptureVideoPreviewLayer.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"

#include <cairo.h>

#include <cmath>
#include <numbers>

namespace platform {

namespace {

// A printed page under the rear camera: ruled text lines, a grid and a
// target in the middle, so a zoom shows as larger print and wider squares.
void drawRearPicture(GraphicsContext& context, Size size) {
    context.setFillColor(Color::fromRGB(0xF4E9C8));
    context.fillRect({{0, 0}, size});
    cairo_t* cr = context.cairo();
    cairo_set_source_rgb(cr, 0.79, 0.73, 0.56);
    cairo_set_line_width(cr, 0.5);
    for (double x = 0; x < size.width; x += 20) {
        cairo_move_to(cr, x, 0);
        cairo_line_to(cr, x, size.height);
    }
    for (double y = 0; y < size.height; y += 20) {
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, size.width, y);
    }
    // Stroking also empties the path, so the grid is not drawn again with the red target below.
    cairo_stroke(cr);
    static const char* lines[] = {"Rear camera", "Small print reads", "better when magnified.",
                                  "0123456789 ABCDEFG", "abcdefghijklmnop"};
    const auto ink = Color::fromRGB(0x2B2B2B);
    double y = 40;
    // Lines start at 40 and stop 20 above the bottom: a height of 480 gives 15 of them, the last
    // at 432, with headings at i = 0, 5 and 10. A height of 60 or less gives none.
    for (int i = 0; y < size.height - 20; ++i, y += 28) {
        context.drawText(lines[i % 5], {{16, y}, {size.width - 32, 24}}, i % 5 == 0 ? 18 : 13, ink,
                         TextAlignment::Left, i % 5 == 0);
    }
    const double cx = size.width / 2, cy = size.height / 2;
    cairo_set_source_rgb(cr, 0.75, 0.1, 0.1);
    cairo_set_line_width(cr, 2);
    for (double r : {12.0, 28.0, 44.0}) {
        // Without a new sub-path, cairo would join the end of one circle to the start of the next
        // with a straight line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    }
    cairo_move_to(cr, cx - 56, cy);
    cairo_line_to(cr, cx + 56, cy);
    cairo_move_to(cr, cx, cy - 56);
    cairo_line_to(cr, cx, cy + 56);
    cairo_stroke(cr);
}

// A face in front of the front camera, on a blue wall with stripes.
void drawFrontPicture(GraphicsContext& context, Size size) {
    context.setFillColor(Color::fromRGB(0x3A6EA5));
    context.fillRect({{0, 0}, size});
    context.setFillColor(Color::fromRGB(0x4B80B8));
    for (double x = 0; x < size.width; x += 40) context.fillRect({{x, 0}, {20, size.height}});
    cairo_t* cr = context.cairo();
    // For 320 by 480 this gives cx 160, cy 201.6 and r 89.6, which puts the caption's top at
    // 307.2. The features are fractions of r, so the face keeps its proportions.
    const double cx = size.width / 2, cy = size.height * 0.42, r = std::min(size.width, size.height) * 0.28;
    cairo_set_source_rgb(cr, 0.96, 0.80, 0.65);
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.2);
    cairo_arc(cr, cx - r * 0.38, cy - r * 0.2, r * 0.1, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_arc(cr, cx + r * 0.38, cy - r * 0.2, r * 0.1, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_set_line_width(cr, r * 0.06);
    // Cairo's y axis points down, so the arc from 0.2 pi to 0.8 pi passes through the lowest point
    // and draws a smile.
    cairo_arc(cr, cx, cy + r * 0.1, r * 0.5, 0.2 * std::numbers::pi, 0.8 * std::numbers::pi);
    cairo_stroke(cr);
    context.drawText("Front camera", {{0, cy + r + 16}, {size.width, 30}}, 20, Color::whiteColor(),
                     TextAlignment::Center, true);
}

} // namespace

std::shared_ptr<CaptureVideoPreviewLayer> CaptureVideoPreviewLayer::layerWithSession(
    const CaptureSessionPtr& session) {
    auto layer = std::make_shared<CaptureVideoPreviewLayer>(session);
    layer->setBackgroundColor(Color::blackColor());
    if (session) {
        // Registering needs a shared pointer to the layer, which does not exist yet in the
        // constructor; a layer built directly is not told of changes. The call that follows picks
        // up a session that is already running.
        session->addPreviewLayer(layer);
        layer->sessionDidChange();
    }
    return layer;
}

void CaptureVideoPreviewLayer::sessionDidChange() {
    auto device = session_ ? session_->activeDevice() : nullptr;
    const auto position = device ? device->position() : CaptureDevicePosition::Unspecified;
    // The picture depends on the position alone, so other session changes cost no drawing. The
    // size is read only when the position changes; a later resize does not redraw.
    if (position == shown_) return;
    shown_ = position;
    if (position == CaptureDevicePosition::Unspecified) {
        setContents(nullptr);
        return;
    }
    Size size = bounds().size;
    // A layer without bounds yet gets a picture of the screen's size, not an empty one.
    if (size.width <= 0 || size.height <= 0) size = Screen::mainScreen()->bounds().size;
    setContents(cameraPicture(position, size, Screen::mainScreen()->scale()));
}

ImagePtr CaptureVideoPreviewLayer::cameraPicture(CaptureDevicePosition position, Size size, double scale) {
    auto context = GraphicsContext::createImageContext(size, true, scale);
    if (!context) return nullptr;
    // Positions other than Front, Unspecified included, get the rear picture; sessionDidChange
    // filters out Unspecified before calling.
    if (position == CaptureDevicePosition::Front)
        drawFrontPicture(*context, size);
    else
        drawRearPicture(*context, size);
    return context->makeImage();
}

} // namespace platform
