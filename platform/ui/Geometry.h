#pragma once
// Geometry: points, sizes, rectangles, edge insets, vectors and affine
// transforms with the platform's conventions (y grows downwards, a rectangle
// with a negative size is read in its standardized form).
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Vector {
    double dx = 0;
    double dy = 0;
    bool operator==(const Vector&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    static Rect zero() { return {}; }
    // The null rectangle: what an empty intersection gives.
    static Rect null();

    bool operator==(const Rect&) const = default;

    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    Point center() const { return {midX(), midY()}; }

    bool isNull() const;
    // Null, or no area.
    bool isEmpty() const;
    // Any component is NaN or infinite.
    bool hasNonFinite() const;
    Rect standardized() const;
    Rect integral() const;
    Rect offsetBy(double dx, double dy) const;
    Rect insetBy(double dx, double dy) const;
    Rect insetBy(const EdgeInsets& insets) const;
    Rect intersection(const Rect& other) const;
    Rect unionWith(const Rect& other) const;
    bool intersects(const Rect& other) const;
    // Half-open: the max edges are outside.
    bool contains(Point p) const;
    bool contains(const Rect& other) const;
};

// Approximate equality for tests and comparisons after transforms.
bool nearlyEqual(double a, double b, double epsilon = 1e-9);
bool nearlyEqual(const Point& a, const Point& b, double epsilon = 1e-9);
bool nearlyEqual(const Size& a, const Size& b, double epsilon = 1e-9);
bool nearlyEqual(const Rect& a, const Rect& b, double epsilon = 1e-9);

// [a b 0; c d 0; tx ty 1], applied to row vectors: x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform makeRotation(double radians);

    bool operator==(const AffineTransform&) const = default;
    bool isIdentity() const { return *this == AffineTransform{}; }

    // this, then `then` (the platform's concat(this, then)).
    AffineTransform concat(const AffineTransform& then) const;
    AffineTransform translatedBy(double x, double y) const;  // translate first, then this
    AffineTransform scaledBy(double sx, double sy) const;     // scale first, then this
    AffineTransform rotatedBy(double radians) const;          // rotate first, then this
    // The inverse, or the transform itself when it cannot be inverted (as the platform does).
    AffineTransform inverted() const;
    double determinant() const { return a * d - b * c; }

    Point apply(Point p) const;
    Size apply(Size s) const;
    // The bounding box of the transformed rectangle.
    Rect apply(const Rect& r) const;
};

// "{x, y}", "{w, h}", "{{x, y}, {w, h}}".
std::string toString(const Point& p);
std::string toString(const Size& s);
std::string toString(const Rect& r);
// Parsers of those texts; malformed text gives zero values, as on the platform.
Point pointFromString(std::string_view text);
Size sizeFromString(std::string_view text);
Rect rectFromString(std::string_view text);

// Whole pixels covering `pixels` (a length times a scale): 0 for none or not
// a number, and the largest int for a length beyond it (no image has that
// many, and cairo refuses such a size rather than the conversion going wrong).
inline int wholePixels(double pixels) {
    if (!(pixels > 0)) return 0;
    const double whole = std::ceil(pixels);
    return whole < static_cast<double>(std::numeric_limits<int>::max()) ? static_cast<int>(whole)
                                                                       : std::numeric_limits<int>::max();
}

} // namespace platform
