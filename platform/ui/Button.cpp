/*
 * Stores a button's titles, colors and images per control state, and uses them to measure and draw
 * it. Every getter goes through lookup, which falls back to the normal state. intrinsicContentSize
 * and drawInContext measure the title with the same font, so the size asked for matches what is
 * drawn.
 */
#include "platform/ui/Button.h"

#include <algorithm>

namespace platform {

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) { return std::make_shared<Button>(Rect{}, type); }

template <typename T>
T Button::lookup(const std::map<unsigned, T>& values, unsigned state) {
    // An empty optional or null pointer counts as no value, so setting nullopt for a state brings
    // back the normal title. An empty string is a value and hides it.
    if (auto it = values.find(state); it != values.end() && it->second) return it->second;
    // A combination without its own value shows the normal state's, as on the platform.
    if (auto it = values.find(ControlStateNormal); it != values.end()) return it->second;
    return T{};
}

void Button::setTitleForState(std::optional<std::string> title, unsigned state) {
    titles_[state] = std::move(title);
    invalidateIntrinsicContentSize();
}
std::optional<std::string> Button::titleForState(unsigned state) const { return lookup(titles_, state); }

// Color plays no part in intrinsicContentSize, so nothing is invalidated.
void Button::setTitleColorForState(ColorPtr color, unsigned state) { titleColors_[state] = std::move(color); }
ColorPtr Button::titleColorForState(unsigned state) const {
    auto c = lookup(titleColors_, state);
    if (c) return c;
    return type_ == ButtonType::System ? Color::systemTintColor() : Color::whiteColor();
}

void Button::setImageForState(ImagePtr image, unsigned state) {
    images_[state] = std::move(image);
    invalidateIntrinsicContentSize();
}
ImagePtr Button::imageForState(unsigned state) const { return lookup(images_, state); }

void Button::setBackgroundImageForState(ImagePtr image, unsigned state) { backgroundImages_[state] = std::move(image); }
ImagePtr Button::backgroundImageForState(unsigned state) const { return lookup(backgroundImages_, state); }

Size Button::intrinsicContentSize() const {
    Size size;
    if (auto image = currentImage()) size = image->size();
    if (auto title = currentTitle()) {
        const Size text = GraphicsContext::measureText(*title, titleFont_.pointSize, titleFont_.bold);
        // Image and title sit side by side: 20x20 and 40x16 give 60x20. A 50x30 background then
        // raises only the height, giving 60x30.
        size.width += text.width;
        size.height = std::max(size.height, text.height);
    }
    if (auto background = currentBackgroundImage()) {
        size.width = std::max(size.width, background->size().width);
        size.height = std::max(size.height, background->size().height);
    }
    return size;
}

void Button::drawInContext(GraphicsContext& context, const Rect& bounds) {
    if (auto background = currentBackgroundImage()) context.drawImage(background, bounds);
    // Disabling halves the opacity of image and title, so a title color with alpha 0.8 is drawn at
    // 0.4; the background stays unchanged.
    const double alpha = isEnabled() ? 1.0 : 0.5;
    const auto title = currentTitle();
    const Size textSize = title ? GraphicsContext::measureText(*title, titleFont_.pointSize, titleFont_.bold) : Size{};
    double x = bounds.midX() - textSize.width / 2;
    if (auto image = currentImage()) {
        const Size s = image->size();
        // Centers image and title as one group. With midX 50, a 20 wide image and 40 wide text,
        // the image starts at 20 and the text at 40.
        x = bounds.midX() - (s.width + textSize.width) / 2;
        context.drawImage(image, {x, bounds.midY() - s.height / 2, s.width, s.height}, alpha);
        x += s.width;
    }
    if (title) {
        context.drawText(*title, {x, bounds.minY(), textSize.width, bounds.height()}, titleFont_.pointSize,
                         currentTitleColor()->withAlphaComponent(currentTitleColor()->alpha() * alpha),
                         TextAlignment::Left, titleFont_.bold);
    }
}

} // namespace platform
