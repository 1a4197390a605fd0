#pragma once
// Color: an RGBA colour in the device RGB space, components in [0, 1].
// Colours are immutable values shared by pointer; equality is by component.
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>

namespace platform {

class Color;
using ColorPtr = std::shared_ptr<const Color>;

class Color : public Object {
public:
    Color(double red, double green, double blue, double alpha);

    static ColorPtr create(double red, double green, double blue, double alpha = 1.0);
    static ColorPtr white(double white, double alpha = 1.0);
    // From 0xRRGGBB with an alpha.
    static ColorPtr fromRGB(std::uint32_t rgb, double alpha = 1.0);

    static ColorPtr clearColor();
    static ColorPtr blackColor();
    static ColorPtr whiteColor();
    static ColorPtr grayColor();
    static ColorPtr redColor();
    static ColorPtr greenColor();
    static ColorPtr blueColor();
    static ColorPtr yellowColor();
    // The system's tint: the colour of a control's active parts unless it is given its own.
    static ColorPtr systemTintColor();

    double red() const { return r_; }
    double green() const { return g_; }
    double blue() const { return b_; }
    double alpha() const { return a_; }
    ColorPtr withAlphaComponent(double alpha) const;

    // Components as 8-bit values, rounded.
    std::uint8_t red8() const;
    std::uint8_t green8() const;
    std::uint8_t blue8() const;
    std::uint8_t alpha8() const;

    std::string className() const override { return "Color"; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;

private:
    double r_, g_, b_, a_;
};

// Equality of possibly-null colours (two nils are equal).
bool colorsEqual(const ColorPtr& a, const ColorPtr& b);

} // namespace platform
