/*
 * Does the arithmetic for rectangles and affine transforms and turns points, sizes and rectangles
 * into text and back. Rectangle methods read their edges through minX() to maxY(), so a negative
 * size behaves like its flipped equivalent. A null rectangle, marked by an infinite origin, is
 * returned as null by the operations that move, inset or intersect it, and adds nothing to a
 * union. The toString() overloads build on pair() and number(), and the parsers share numbersIn().
 */
#include "platform/ui/Geometry.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <vector>

namespace platform {

Rect Rect::null() {
    const double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
}

// With a negative width the origin is the right edge: x 10 and width -4 span 6 to 10. The
// midpoints need no such case, because half the signed width already points the right way (10 - 2
// = 8).
double Rect::minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
double Rect::maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
double Rect::midX() const { return origin.x + size.width / 2; }
double Rect::minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
double Rect::maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
double Rect::midY() const { return origin.y + size.height / 2; }

bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
// A NaN or infinite component also counts as empty, so contains(Point) rejects such rectangles. A
// negative size alone does not.
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0 || hasNonFinite(); }

bool Rect::hasNonFinite() const {
    return !std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(size.width) ||
           !std::isfinite(size.height);
}

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return {minX(), minY(), width(), height()};
}

// Rounds the edges outwards, not the size: x 1.5 with width 2 spans 1.5 to 3.5 and becomes 1 to 4,
// width 3. Rounding the width alone would leave part uncovered.
Rect Rect::integral() const {
    if (isNull()) return *this;
    const double x0 = std::floor(minX()), y0 = std::floor(minY());
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Insetting width 10 by 5 leaves a valid zero width; by 6 it would be -2, which gives null.
    if (r.size.width < 0 || r.size.height < 0) return null();
    return r;
}

Rect Rect::insetBy(const EdgeInsets& e) const {
    Rect r = standardized();
    return {r.origin.x + e.left, r.origin.y + e.top, r.size.width - e.left - e.right,
            r.size.height - e.top - e.bottom};
}

Rect Rect::intersection(const Rect& o) const {
    if (isNull() || o.isNull()) return null();
    const double x0 = std::max(minX(), o.minX()), x1 = std::min(maxX(), o.maxX());
    const double y0 = std::max(minY(), o.minY()), y1 = std::min(maxY(), o.maxY());
    // The strict comparison keeps touching edges: 0 to 10 and 10 to 20 meet in a zero-width
    // rectangle at 10, not null. That is why intersects() also asks for a positive width and
    // height.
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

// Null is the neutral element here, but a zero-size rectangle still stretches the union to its
// position.
Rect Rect::unionWith(const Rect& o) const {
    if (isNull()) return o.standardized();
    if (o.isNull()) return standardized();
    const double x0 = std::min(minX(), o.minX()), x1 = std::max(maxX(), o.maxX());
    const double y0 = std::min(minY(), o.minY()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool Rect::intersects(const Rect& o) const {
    const Rect r = intersection(o);
    return !r.isNull() && r.width() > 0 && r.height() > 0;
}

// Leaving out the max edges means two rectangles side by side never both claim a point on their
// shared edge.
bool Rect::contains(Point p) const {
    if (isNull() || isEmpty()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& o) const {
    if (isNull() || o.isNull()) return false;
    return o.minX() >= minX() && o.maxX() <= maxX() && o.minY() >= minY() && o.maxY() <= maxY();
}

// The tolerance is absolute for values up to 1 and grows with the larger value beyond that: at
// 1,000,000 the default epsilon allows a difference of 0.001.
bool nearlyEqual(double a, double b, double epsilon) {
    return std::fabs(a - b) <= epsilon * std::max({1.0, std::fabs(a), std::fabs(b)});
}
bool nearlyEqual(const Point& a, const Point& b, double e) { return nearlyEqual(a.x, b.x, e) && nearlyEqual(a.y, b.y, e); }
bool nearlyEqual(const Size& a, const Size& b, double e) {
    return nearlyEqual(a.width, b.width, e) && nearlyEqual(a.height, b.height, e);
}
bool nearlyEqual(const Rect& a, const Rect& b, double e) {
    return nearlyEqual(a.origin, b.origin, e) && nearlyEqual(a.size, b.size, e);
}

AffineTransform AffineTransform::makeRotation(double radians) {
    const double s = std::sin(radians), c = std::cos(radians);
    return {c, s, -s, c, 0, 0};
}

// Matrix product with this on the left, so this transform's translation also goes through t.
// Moving by 10 and then scaling by 2 gives tx 20; scaling first gives tx 10.
AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    return {a * t.a + b * t.c,           a * t.b + b * t.d,           c * t.a + d * t.c,
            c * t.b + d * t.d,           tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::translatedBy(double x, double y) const { return makeTranslation(x, y).concat(*this); }
AffineTransform AffineTransform::scaledBy(double sx, double sy) const { return makeScale(sx, sy).concat(*this); }
AffineTransform AffineTransform::rotatedBy(double r) const { return makeRotation(r).concat(*this); }

AffineTransform AffineTransform::inverted() const {
    const double det = determinant();
    // A zero determinant means the plane is squashed to a line or point, so there is nothing to
    // divide by. Callers get the same transform back and no error. Otherwise a scale of 2 with tx
    // 10 inverts to scale 0.5 with tx -5.
    if (det == 0 || !std::isfinite(det)) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Point AffineTransform::apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
// Leaves out tx and ty, since a size has no position. Rotation or mirroring can make the result
// negative.
Size AffineTransform::apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }

Rect AffineTransform::apply(const Rect& r) const {
    if (r.isNull()) return r;
    // All four corners are needed because a rotation can make any of them the extreme one. A
    // quarter turn of a 10 by 20 rectangle gives a box of about 20 by 10.
    const Point corners[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                              apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

namespace {
// Seventeen significant digits are enough to tell any two doubles apart.
std::string number(double v) { return format("%.17g", {v}); }

std::vector<double> numbersIn(std::string_view text, std::size_t wanted) {
    std::vector<double> out;
    // The copy supplies the terminating null that a string_view may lack and the pointer scan
    // relies on.
    std::string s(text);
    const char* p = s.c_str();
    while (*p && out.size() < wanted) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            const double v = stringToDouble(p, &end);
            // A lone sign or dot yields no number; stepping over it keeps the loop from sticking
            // there.
            if (end == p) {
                ++p;
                continue;
            }
            out.push_back(v);
            p = end;
        } else {
            ++p;
        }
    }
    // All or nothing: one number found where two are wanted gives two zeros. The result thus has
    // exactly `wanted` entries, and the parsers can index it unchecked. Braces and commas are
    // skipped, not verified.
    if (out.size() < wanted) out.assign(wanted, 0.0);
    return out;
}
} // namespace

namespace {
std::string pair(const std::string& first, const std::string& second) {
    std::string out;
    // The extra 4 covers two braces, the comma and the space.
    out.reserve(first.size() + second.size() + 4);
    out.append("{").append(first).append(", ").append(second).append("}");
    return out;
}
} // namespace

std::string toString(const Point& p) { return pair(number(p.x), number(p.y)); }
std::string toString(const Size& s) { return pair(number(s.width), number(s.height)); }
std::string toString(const Rect& r) { return pair(toString(r.origin), toString(r.size)); }

Point pointFromString(std::string_view text) {
    const auto n = numbersIn(text, 2);
    return {n[0], n[1]};
}
Size sizeFromString(std::string_view text) {
    const auto n = numbersIn(text, 2);
    return {n[0], n[1]};
}
Rect rectFromString(std::string_view text) {
    const auto n = numbersIn(text, 4);
    return {n[0], n[1], n[2], n[3]};
}

} // namespace platform
