/*
 * Decides whether a web view has drawn anything by comparing its pixels with its own background
 * colour. The snapshot serves only as a signal that the page's present state is in: its image and
 * error are ignored, and the web view is then drawn again into a bitmap for counting. checking_
 * covers the gap between the request and its completion, and the web view and delegate are locked
 * afresh afterwards because either may have gone meanwhile.
 */
#include "sdk/mediation/DVAMWebViewRenderedChecker.h"

#include "platform/ui/GraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::shared_ptr<DVAMWebViewRenderedChecker> DVAMWebViewRenderedChecker::create(
    const std::shared_ptr<platform::UIKitWebView>& webView,
    const std::shared_ptr<DVAMWebViewRenderedCheckerDelegate>& delegate) {
    std::shared_ptr<DVAMWebViewRenderedChecker> checker(new DVAMWebViewRenderedChecker());
    checker->webView_ = webView;
    checker->delegate_ = delegate;
    return checker;
}

void DVAMWebViewRenderedChecker::checkIsContentRenderedInWebView() {
    auto webView = webView_.lock();
    if (!webView || !delegate_.lock() || checking_) return;
    checking_ = true;
    // Weak, so a pending snapshot does not keep the checker alive; if it goes first, the delegate
    // gets no answer.
    std::weak_ptr<DVAMWebViewRenderedChecker> weak = std::static_pointer_cast<DVAMWebViewRenderedChecker>(shared_from_this());
    // The page as it is now, not as it was when it last finished loading.
    webView->takeSnapshot([weak](std::shared_ptr<platform::WebSnapshot>, std::optional<platform::Error>) {
        auto checker = weak.lock();
        if (!checker) return;
        // Cleared before answering, and after a failed snapshot too, so the delegate can ask for
        // another check from inside its callback.
        checker->checking_ = false;
        checker->answerFromCurrentSnapshot();
    });
}

void DVAMWebViewRenderedChecker::answerFromCurrentSnapshot() {
    auto webView = webView_.lock();
    auto delegate = delegate_.lock();
    if (!webView || !delegate) return;
    platform::ImagePtr image;
    const platform::Size size = webView->frame().size;
    // A frame under one point either way leaves the image null, which counts as not a number and
    // so answers false.
    if (size.width >= 1 && size.height >= 1) {
        auto context = platform::GraphicsContext::createImageContext(size, false, 1.0);
        webView->renderInContext(*context);
        image = context->makeImage();
    }
    const double fraction = percentOfImageOfColor(image, webView->backgroundColor());
    // Not a number (no pixels) compares false: not rendered.
    delegate->webViewIsRendered(webView, fraction < kDVAMRenderedBackgroundFraction);
}

double DVAMWebViewRenderedChecker::percentOfImageOfColor(const platform::ImagePtr& image,
                                                         const platform::ColorPtr& color) {
    const int width = image ? image->pixelWidth() : 0;
    const int height = image ? image->pixelHeight() : 0;
    if (width <= 0 || height <= 0) return std::numeric_limits<double>::quiet_NaN();
    auto bitmap = platform::GraphicsContext::createBitmap(width, height);
    bitmap->drawImage(image, {{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
    const platform::Data bytes = bitmap->rgbaBytes();
    // The reference in the bitmap's form: premultiplied 8-bit components (no colour: clear).
    const double alpha = color ? color->alpha() : 0;
    // Rounds to the nearest step: red 1.0 at alpha 0.5 gives 127.5, stored as 128. The comparison
    // below is exact, without tolerance.
    auto component = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    const std::uint8_t reference[4] = {component(color ? color->red() * alpha : 0),
                                       component(color ? color->green() * alpha : 0),
                                       component(color ? color->blue() * alpha : 0), component(alpha)};
    std::size_t equal = 0;
    const std::size_t pixels = bytes.size() / 4;
    for (std::size_t index = 0; index < pixels; ++index) {
        const auto* pixel = &bytes[index * 4];
        if (pixel[0] == reference[0] && pixel[1] == reference[1] && pixel[2] == reference[2] && pixel[3] == reference[3])
            ++equal;
    }
    // For 100 by 50 pixels, 4500 matches give 0.9, not below the limit, so not rendered; 4499
    // would be.
    return static_cast<double>(equal) / static_cast<double>(pixels);
}
