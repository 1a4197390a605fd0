/*
 * Draws views into images, works out which part of a view can be seen, adds constraints to
 * superviews and converts rectangles to and from dictionaries. The blank check chains two of these
 * steps: a view is rendered to an image, whose pixels are then compared with the background colour
 * until too many differ. The visible area is computed in window coordinates first and only then
 * mapped back to the view.
 */
#include "sdk/foundation/DVAViewAdditions.h"

#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAJSONAdditions.h"

#include <cmath>

namespace {

void addEqualConstraints(const platform::ViewPtr& view, platform::LayoutAttribute first,
                         platform::LayoutAttribute second) {
    if (!view) return;
    auto superview = view->superview();
    if (!superview) return;
    // Constraints derived from the autoresizing mask would conflict with the ones added below. The
    // flag changes only once a superview is known, so a view without one is left untouched.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    for (auto attribute : {first, second}) {
        superview->addConstraint(
            platform::LayoutConstraint::constraintWithItemAttributeRelatedByToItemAttributeMultiplierConstant(
                view, attribute, platform::LayoutRelation::Equal, superview, attribute, 1.0, 0.0));
    }
}

} // namespace

platform::ImagePtr dva_render(platform::View& view) {
    auto window = view.window();
    std::shared_ptr<platform::Screen> screen = window ? window->screen() : nullptr;
    if (!screen) screen = platform::Screen::mainScreen();
    const double scale = screen ? screen->scale() : 1.0;
    // The context has scale 1, so its size must already be in pixels, and the scaling below lets
    // the view draw in points: a 100 by 50 view at scale 2 fills 200 by 100 pixels.
    const platform::Size pixels =
        platform::AffineTransform::makeScale(scale, scale).apply(view.bounds().size);
    auto context = platform::GraphicsContext::createImageContext(pixels, false, 1.0);
    context->scaleBy(scale, scale);
    view.renderInContext(*context);
    return context->makeImage();
}

platform::Rect dva_visibleBoundsRelativeToWindow(const platform::View& view) {
    if (platform::Application::sharedApplication()->applicationState() != platform::ApplicationState::Active)
        return platform::Rect::zero();
    auto window = view.window();
    if (!window || window->isHidden()) return platform::Rect::zero();
    platform::Rect area = window->bounds();
    // The view's own bounds always count, an ancestor's only if it clips, since content may be
    // drawn outside one that does not. A hidden ancestor hides the view too. In a window 320 wide,
    // a view 100 wide starting at x 300 keeps a width of 20.
    for (const platform::View* current = &view; current;) {
        if (current->isHidden()) return platform::Rect::zero();
        if (current == &view || current->clipsToBounds()) {
            area = area.intersection(current->convertRectToView(current->bounds(), nullptr));
            if (area.isEmpty()) return platform::Rect::zero();
        }
        auto superview = current->superview();
        current = superview.get();
    }
    return area;
}

platform::Rect dva_visibleBounds(const platform::View& view) {
    const platform::Rect area = dva_visibleBoundsRelativeToWindow(view);
    // Converting a zero rectangle would shift its origin by the view's position, so the result
    // could differ from zero.
    if (area == platform::Rect::zero()) return area;
    if (!view.window()) return platform::Rect::zero();
    return view.convertRectFromView(area, nullptr);
}

bool dva_supportsOrientations(const platform::View&, unsigned mask) {
    return (DVAApplication::sharedInstance()->mainWindowSupportedInterfaceOrientations() & mask) != 0;
}

void dva_centerInSuperview(const platform::ViewPtr& view) {
    addEqualConstraints(view, platform::LayoutAttribute::CenterX, platform::LayoutAttribute::CenterY);
}

void dva_matchSuperviewSize(const platform::ViewPtr& view) {
    addEqualConstraints(view, platform::LayoutAttribute::Width, platform::LayoutAttribute::Height);
}

void dva_fillSuperview(const platform::ViewPtr& view) {
    dva_centerInSuperview(view);
    dva_matchSuperviewSize(view);
}

platform::Rect DVARectFromSDKCoreDictionary(const platform::Dictionary& dictionary, platform::Error* error) {
    double fields[4] = {};
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        // The first bad field ends the loop, so no partly filled rectangle is returned.
        const platform::Value* number = dva_objectForKeyIfIsKindOfClass(dictionary, keys[i], DVAValueClass::Number);
        if (!number) {
            platform::setError(error, platform::Error::withDescription(
                                          kDVARectConversionErrorDomain, kDVARectConversionErrorCode,
                                          "Invalid SDK Core rectangle " + platform::Value(dictionary).description() +
                                              "."));
            return platform::Rect::zero();
        }
        fields[i] = static_cast<float>(number->doubleValue());
    }
    return {fields[0], fields[1], fields[2], fields[3]};
}

platform::Dictionary DVASDKCoreDictionaryFromRect(const platform::Rect& rect) {
    return {{"x", static_cast<float>(rect.origin.x)},
            {"y", static_cast<float>(rect.origin.y)},
            {"width", static_cast<float>(rect.size.width)},
            {"height", static_cast<float>(rect.size.height)}};
}

platform::Dictionary DVASDKCoreDictionaryFromSize(const platform::Size& size) {
    return {{"width", static_cast<float>(size.width)}, {"height", static_cast<float>(size.height)}};
}

bool DVAViewHasRenderedContent(const platform::ViewPtr& view) {
    if (!view) return false;
    auto snapshot = dva_render(*view);
    const float fraction = DVAFractionOfImageMatchingColor(snapshot, view->backgroundColor());
    // NaN (an image without pixels) compares false: no rendered content.
    return static_cast<double>(fraction) < 0.9;
}

float DVAFractionOfImageMatchingColor(const platform::ImagePtr& image, const platform::ColorPtr& color) {
    const platform::ColorPtr reference = color ? color : platform::Color::clearColor();
    const double components[4] = {reference->red(), reference->green(), reference->blue(), reference->alpha()};
    const int width = image ? image->pixelWidth() : 0;
    const int height = image ? image->pixelHeight() : 0;
    // A null image gives a bitmap of 0 by 0; the loop then does not run and the final division is
    // 0 / 0, hence NaN.
    auto buffer = platform::GraphicsContext::createBitmap(width, height);
    if (image) buffer->drawImage(image, platform::Rect(0, 0, width, height));
    const platform::Data bytes = buffer->rgbaBytes();
    std::uint64_t matches = 0;
    std::uint64_t mismatches = 0;
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        bool equal = true;
        // Bytes are compared as exact fractions of 255, so a component such as 0.5, which lies
        // between 127/255 and 128/255, matches no pixel.
        for (int c = 0; c < 4 && equal; ++c) equal = bytes[offset + c] / 255.0 == components[c];
        ++(equal ? matches : mismatches);
        // Checked after each pixel, so position matters: a first difference at pixel 10 gives
        // 1/10, which as a float lies just above 0.1 and returns 0, while one at pixel 11 gives
        // 1/11 and the scan goes on.
        const float differing = static_cast<float>(mismatches) / static_cast<float>(matches + mismatches);
        if (static_cast<double>(differing) > 0.1) return 0.0f;
    }
    return static_cast<float>(matches) / static_cast<float>(matches + mismatches);
}
