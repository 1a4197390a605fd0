/*
 * Declares a tappable control that keeps four maps from a state value to a title, title colour,
 * image or background image. The setters and getters take the state explicitly, while the
 * current... getters pass in the state() inherited from Control. Since that value combines flags,
 * highlighted and selected together ask for 1 | 4 = 5, a different key from 1 or 4.
 */
#pragma once
// Button: a control with a title, an image and a background image per
// state. A state without its own value shows the normal state's.
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <map>
#include <optional>
#include <string>

namespace platform {

enum class ButtonType { Custom = 0, System = 1, DetailDisclosure = 2, InfoLight = 3, InfoDark = 4, ContactAdd = 5 };

class Button : public Control {
public:
    explicit Button(const Rect& frame = {}, ButtonType type = ButtonType::Custom) : Control(frame), type_(type) {}
    static std::shared_ptr<Button> buttonWithType(ButtonType type);
    ButtonType buttonType() const { return type_; }

    void setTitleForState(std::optional<std::string> title, unsigned state);
    std::optional<std::string> titleForState(unsigned state) const;
    void setTitleColorForState(ColorPtr color, unsigned state);
    ColorPtr titleColorForState(unsigned state) const;
    void setImageForState(ImagePtr image, unsigned state);
    ImagePtr imageForState(unsigned state) const;
    void setBackgroundImageForState(ImagePtr image, unsigned state);
    ImagePtr backgroundImageForState(unsigned state) const;

    // The values for the current state.
    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    // Nothing is cached: the state is worked out on each call, so the answer can change as soon as
    // a flag such as highlighted does.
    ImagePtr currentImage() const { return imageForState(state()); }
    ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }
    ColorPtr currentTitleColor() const { return titleColorForState(state()); }

    Font titleFont() const { return titleFont_; }
    void setTitleFont(Font font) { titleFont_ = font; }

    Size intrinsicContentSize() const override;
    // The offered size is ignored, so the answer can be larger than the space the caller proposed.
    Size sizeThatFits(Size size) const override { return intrinsicContentSize(); }
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

private:
    template <typename T>
    static T lookup(const std::map<unsigned, T>& values, unsigned state);

    // Set only by the constructor; there is no setter.
    ButtonType type_;
    std::map<unsigned, std::optional<std::string>> titles_;
    std::map<unsigned, ColorPtr> titleColors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgroundImages_;
    // One font serves every state, unlike the titles and colours.
    Font titleFont_ = Font::systemFontOfSize(15);
};

} // namespace platform
