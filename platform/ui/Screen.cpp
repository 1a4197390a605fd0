/*
 * Derives the screen's rectangles from one stored portrait size and a scale, and draws the visible
 * windows into an image. The orientation and the status bar are read from the application on each
 * call, so nothing needs refreshing after a rotation. Writing a PNG goes through the same snapshot
 * and reports failure by a false result and an error.
 */
#include "platform/ui/Screen.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <fstream>

namespace platform {

std::shared_ptr<Screen> Screen::mainScreen() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const screen = new std::shared_ptr<Screen>(new Screen());
    return *screen;
}

Rect Screen::portraitBounds() const { return {0, 0, portrait_.width, portrait_.height}; }

Rect Screen::bounds() const {
    if (Device::currentDevice()->majorVersion() >= 8 &&
        isLandscape(Application::sharedApplication()->statusBarOrientation())) {
        // A 320 by 568 screen becomes 568 by 320 here.
        return {0, 0, portrait_.height, portrait_.width};
    }
    return portraitBounds();
}

// Ignores rotation: 320 by 568 at scale 2 gives 640 by 1136.
Rect Screen::nativeBounds() const { return {0, 0, portrait_.width * scale_, portrait_.height * scale_}; }

Rect Screen::applicationFrame() const {
    Rect b = bounds();
    const Rect bar = Application::sharedApplication()->statusBarFrame();
    // The bar's thickness is its shorter side, whichever way its frame is turned.
    const double h = std::min(bar.width(), bar.height());
    b.origin.y += h;
    b.size.height -= h;
    return b;
}

void Screen::setPortraitSize(Size size) {
    // A zero, negative, infinite or NaN side leaves the old size in place, so later geometry can
    // rely on positive finite sides.
    if (size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height)) portrait_ = size;
}

void Screen::setScale(double scale) {
    if (scale > 0 && std::isfinite(scale)) scale_ = scale;
}

ImagePtr Screen::snapshotKeyWindow() const {
    auto app = Application::sharedApplication();
    auto key = app->keyWindow();
    if (!key) return nullptr;
    auto context = GraphicsContext::createImageContext(bounds().size, true, scale_);
    auto windows = app->windows();
    // Lower levels are drawn first so that higher ones cover them; the stable sort keeps the
    // application's order among windows of equal level.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    for (const auto& w : windows) {
        // Windows on the key window's own level pass this test, not just those above it.
        if (w->windowLevel() < key->windowLevel() || !w->isVisible()) continue;
        w->renderPlacedInContext(*context);
    }
    return context->makeImage();
}

bool Screen::writeKeyWindowPNG(const std::string& path, Error* error) const {
    auto image = snapshotKeyWindow();
    if (!image) {
        setError(error, Error::withDescription(kImageErrorDomain, 4, "There is no key window to draw."));
        return false;
    }
    const Data png = image->pngData();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // A file that could not be opened also leaves the stream failed, so this one check covers
    // opening and writing.
    if (!out) {
        setError(error, Error::withDescription(kImageErrorDomain, 3, "The PNG file could not be written."));
        return false;
    }
    return true;
}

} // namespace platform
