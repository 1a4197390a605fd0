/*
 * Builds immutable colours whose components are forced into [0, 1] on construction, so the other
 * methods can rely on that range. The factories all end in create(), and the named colours are
 * each built once and then shared. Equality compares the exact components, while the hash uses
 * their 8-bit roundings.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {
// NaN needs its own case because std::clamp would pass it through, and lround has no defined
// result for it.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }
// Rounds to nearest rather than truncating: 0.5 * 255 = 127.5 gives 128.
std::uint8_t to8(double v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0)); }
} // namespace

Color::Color(double red, double green, double blue, double alpha)
    : r_(clamp01(red)), g_(clamp01(green)), b_(clamp01(blue)), a_(clamp01(alpha)) {}

ColorPtr Color::create(double red, double green, double blue, double alpha) {
    return std::make_shared<const Color>(red, green, blue, alpha);
}
ColorPtr Color::white(double white, double alpha) { return create(white, white, white, alpha); }
ColorPtr Color::fromRGB(std::uint32_t rgb, double alpha) {
    return create(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha);
}

// Each named colour is a function-local static, so its first use creates it thread-safely and
// later calls return the same pointer. This one is black with zero alpha.
ColorPtr Color::clearColor() { static const ColorPtr c = white(0, 0); return c; }
ColorPtr Color::blackColor() { static const ColorPtr c = white(0); return c; }
ColorPtr Color::whiteColor() { static const ColorPtr c = white(1); return c; }
ColorPtr Color::grayColor() { static const ColorPtr c = white(0.5); return c; }
ColorPtr Color::redColor() { static const ColorPtr c = create(1, 0, 0); return c; }
ColorPtr Color::greenColor() { static const ColorPtr c = create(0, 1, 0); return c; }
ColorPtr Color::blueColor() { static const ColorPtr c = create(0, 0, 1); return c; }
ColorPtr Color::yellowColor() { static const ColorPtr c = create(1, 1, 0); return c; }
ColorPtr Color::systemTintColor() { static const ColorPtr c = create(0, 0.478, 1); return c; }

// Replaces the alpha rather than multiplying it; this colour stays unchanged.
ColorPtr Color::withAlphaComponent(double alpha) const { return create(r_, g_, b_, alpha); }

std::uint8_t Color::red8() const { return to8(r_); }
std::uint8_t Color::green8() const { return to8(g_); }
std::uint8_t Color::blue8() const { return to8(b_); }
std::uint8_t Color::alpha8() const { return to8(a_); }

std::string Color::description() const {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "RGBA %g %g %g %g", r_, g_, b_, a_);
    return buffer;
}

bool Color::isEqual(const Object& other) const {
    const auto* o = dynamic_cast<const Color*>(&other);
    return o && o->r_ == r_ && o->g_ == g_ && o->b_ == b_ && o->a_ == a_;
}

// Equal colours hash alike, but close ones may collide: 0.478 and 122 / 255 both round to 122 yet
// are not equal.
std::size_t Color::hash() const {
    return (std::size_t(red8()) << 24) ^ (std::size_t(green8()) << 16) ^ (std::size_t(blue8()) << 8) ^ alpha8();
}

bool colorsEqual(const ColorPtr& a, const ColorPtr& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

} // namespace platform
