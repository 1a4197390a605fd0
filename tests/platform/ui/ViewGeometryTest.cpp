/*
 * Pins down the geometry rules of views: how frame, bounds, centre and transform depend on each
 * other, how points convert between views and windows, and which view a touch reaches. It goes on
 * to subview order and move hooks, pending layout, autoresizing, the text forms of geometry values
 * and layout constraints. Most tests build a small tree, change one property and compare with
 * numbers that can be worked out by hand. Views without a window are enough for nearly all of it.
 */
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform;

namespace {
// Allows for rounding, since rotations and divisions seldom give exact doubles, and prints both
// rectangles on failure.
void expectRect(const Rect& actual, const Rect& expected) {
    EXPECT_TRUE(nearlyEqual(actual, expected, 1e-9)) << toString(actual) << " != " << toString(expected);
}
} // namespace

// The frame is derived: it is the box around the bounds after the transform is applied about the
// centre (60, 45). Scale 2 gives 200 x 100 with its origin at (60 - 100, 45 - 50) = (-40, -5).
// Bounds and centre must stay as they were in every case, even for the translation.
TEST(Geometry, FrameUnderTransforms) {
    struct Case {
        const char* name;
        AffineTransform transform;
        Rect expected;
    } cases[] = {
        {"identity", AffineTransform::identity(), {10, 20, 100, 50}},
        {"scale 2 about the centre", AffineTransform::makeScale(2, 2), {-40, -5, 200, 100}},
        {"quarter turn swaps the sides", AffineTransform::makeRotation(M_PI / 2), {35, -5, 50, 100}},
        {"translation moves the frame", AffineTransform::makeTranslation(5, -5), {15, 15, 100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = View::create({10, 20, 100, 50});
        v->setTransform(c.transform);
        expectRect(v->frame(), c.expected);
        expectRect(v->bounds(), {0, 0, 100, 50});
        EXPECT_EQ(v->center(), (Point{60, 45}));
    }
}

TEST(Geometry, SettingFrameUnderScaleSolvesBoundsSize) {
    auto v = View::create({0, 0, 100, 100});
    v->setTransform(AffineTransform::makeScale(2, 4));
    // Setting a frame works backwards to the bounds: 200 / 2 = 100 wide and 200 / 4 = 50 high.
    v->setFrame({0, 0, 200, 200});
    expectRect(v->bounds(), {0, 0, 100, 50});
    expectRect(v->frame(), {0, 0, 200, 200});
}

TEST(Geometry, ConvertAcrossNestedTransformedViews) {
    auto root = View::create({0, 0, 400, 400});
    auto a = View::create({100, 100, 100, 100});
    a->setTransform(AffineTransform::makeScale(2, 2));  // frame (50,50,200,200)
    auto b = View::create({10, 10, 20, 20});
    // The size stays 20 x 20, so the view does not move in its parent; only the coordinates of its
    // content shift, and its top left corner is now (5, 5).
    b->setBounds({5, 5, 20, 20});  // scrolled by (5,5)
    auto c = View::create({0, 0, 10, 10});
    c->setTransform(AffineTransform::makeRotation(M_PI));
    root->addSubview(a);
    a->addSubview(b);
    root->addSubview(c);

    // Conversion climbs from one view to the shared ancestor and down to the other. From b, (5, 5)
    // is (10, 10) in a, then 50 + 2 x 10 = 70 in root. For c, turned half round about (5, 5), the
    // offset (65, 65) becomes (-65, -65), which gives (-60, -60).
    struct Case {
        const char* name;
        View* from;
        View* to;
        Point point;
        Point expected;
    } cases[] = {
        {"a to root scales about a's centre", a.get(), root.get(), {0, 0}, {50, 50}},
        {"root to a inverts", root.get(), a.get(), {50, 50}, {0, 0}},
        {"b's bounds origin is scrolled", b.get(), a.get(), {5, 5}, {10, 10}},
        {"b to root goes through a's scale", b.get(), root.get(), {5, 5}, {70, 70}},
        {"rotated sibling", b.get(), c.get(), {5, 5}, {-60, -60}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Point p = k.from->convertPointToView(k.point, k.to);
        EXPECT_TRUE(nearlyEqual(p, k.expected, 1e-9)) << toString(p);
        // Converting back must give the starting point, which checks the inverse of every
        // transform on the way.
        const Point back = k.to->convertPointToView(p, k.from);
        EXPECT_TRUE(nearlyEqual(back, k.point, 1e-9)) << toString(back);
    }
    // The corner maps like the point above and the 20-point sides double under a's scale. The next
    // line asks the same from the receiving side.
    expectRect(b->convertRectToView({5, 5, 20, 20}, root.get()), {70, 70, 40, 40});
    expectRect(root->convertRectFromView({5, 5, 20, 20}, b.get()), {70, 70, 40, 40});
}

TEST(Geometry, ConvertBetweenWindowsGoesThroughTheScreen) {
    auto w1 = Window::create({0, 0, 320, 480});
    auto w2 = Window::create({0, 100, 320, 200});
    auto v = View::create({10, 10, 50, 50});
    w2->addSubview(v);
    // The view is at (10, 10) in a window that starts at y = 100, so on the screen it is at (10,
    // 110), and the first window starts at the screen's origin.
    EXPECT_EQ(v->convertPointToView({0, 0}, w1.get()), (Point{10, 110}));
    EXPECT_EQ(v->convertPointToView({0, 0}, nullptr), (Point{10, 10}));  // its own window
    EXPECT_EQ(w1->convertPointToView({10, 110}, v.get()), (Point{0, 0}));
}

TEST(HitTest, SkipsHiddenTransparentAndNonInteractiveViews) {
    auto root = View::create({0, 0, 100, 100});
    // Added first and so behind the others: a touch on a view that is skipped falls through to
    // this one instead of being lost.
    auto bottom = View::create({0, 0, 100, 100});
    auto hidden = View::create({0, 0, 50, 50});
    hidden->setHidden(true);
    auto inert = View::create({50, 0, 50, 50});
    inert->setUserInteractionEnabled(false);
    auto faint = View::create({0, 50, 50, 50});
    // Not quite zero on purpose: a view this faint already counts as transparent for touches.
    faint->setAlpha(0.005);
    auto live = View::create({50, 50, 50, 50});
    auto child = View::create({10, 10, 10, 10});
    auto outside = View::create({60, 60, 10, 10});  // outside its parent's bounds
    live->addSubview(child);
    live->addSubview(outside);
    for (auto& v : {bottom, hidden, inert, faint, live}) root->addSubview(v);

    // The left and top edges belong to a view but the right and bottom ones do not, so (99.5,
    // 99.5) hits and (100, 100) misses. The child is reached at (65, 65), as its origin in root is
    // 50 + 10 = 60.
    struct Case {
        Point p;
        View* expected;
    } cases[] = {
        {{10, 10}, bottom.get()},  {{60, 10}, bottom.get()}, {{10, 60}, bottom.get()},
        {{55, 55}, live.get()},    {{65, 65}, child.get()},  {{99.5, 99.5}, live.get()},
        {{100, 100}, nullptr},     {{-1, 5}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.p));
        EXPECT_EQ(root->hitTest(c.p).get(), c.expected);
    }
    // A child outside its parent's bounds is not reachable.
    EXPECT_EQ(root->hitTest({50 + 65, 50 + 65}).get(), nullptr);
}

// Subviews are listed from back to front. Each step starts from the order the previous one left,
// so a changed or inserted step alters every expectation after it.
TEST(Hierarchy, OrderingAndRemoval) {
    auto root = View::create();
    auto a = View::create(), b = View::create(), c = View::create();
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubviewAtIndex(c, 0);
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{c, a, b}));
    root->bringSubviewToFront(c);
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{a, b, c}));
    root->sendSubviewToBack(b);
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{b, a, c}));
    // The view is already in the list, so it is taken out before its new place is found: {b, a, c}
    // becomes {a, c, b}, with no duplicate.
    root->insertSubviewAboveSubview(b, c);
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{a, c, b}));
    root->insertSubviewBelowSubview(b, a);
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{b, a, c}));
    root->addSubview(b);  // already a subview: moves to the front
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{a, c, b}));
    // Ignored without an error, as accepting it would make a cycle in the tree.
    a->addSubview(root);  // an ancestor cannot become a subview
    EXPECT_EQ(root->superview(), nullptr);
    auto other = View::create();
    // A view has one superview, so adding it elsewhere also removes it from the old parent's list.
    other->addSubview(a);  // moves
    EXPECT_EQ(root->subviews(), (std::vector<ViewPtr>{c, b}));
    EXPECT_EQ(a->superview(), other);
    a->removeFromSuperview();
    a->removeFromSuperview();  // no superview: nothing happens
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_TRUE(other->subviews().empty());
}

namespace {
struct RecordingView : View {
    // Not owned: the vector has to outlive the view, which is why the tests declare it before any
    // view.
    std::vector<std::string>* log;
    std::string name;
    RecordingView(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void willMoveToSuperview(const ViewPtr& s) override { log->push_back(name + " willMoveToSuperview " + (s ? "view" : "nil")); }
    void didMoveToSuperview() override { log->push_back(name + " didMoveToSuperview"); }
    void willMoveToWindow(const std::shared_ptr<Window>& w) override {
        log->push_back(name + " willMoveToWindow " + (w ? "window" : "nil"));
    }
    void didMoveToWindow() override { log->push_back(name + " didMoveToWindow"); }
    void layoutSubviews() override { log->push_back(name + " layoutSubviews"); }
};
} // namespace

TEST(Hierarchy, MoveHooksReachTheWholeSubtree) {
    std::vector<std::string> log;
    auto window = Window::create({0, 0, 100, 100});
    auto parent = std::make_shared<RecordingView>(&log, "parent");
    auto child = std::make_shared<RecordingView>(&log, "child");
    parent->addSubview(child);
    // Drops the entries made by attaching the child, so that only the move into the window is
    // compared.
    log.clear();
    window->addSubview(parent);
    // The "will" hooks run before the change and the "did" hooks after it, parent before child,
    // with the parent's own superview hook last. The child gets window hooks only, because its
    // superview stays the same.
    EXPECT_EQ(log, (std::vector<std::string>{"parent willMoveToSuperview view", "parent willMoveToWindow window",
                                             "child willMoveToWindow window", "parent didMoveToWindow",
                                             "child didMoveToWindow", "parent didMoveToSuperview"}));
    EXPECT_EQ(child->window(), window);
    log.clear();
    parent->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string>{"parent willMoveToSuperview nil", "parent willMoveToWindow nil",
                                             "child willMoveToWindow nil", "parent didMoveToWindow",
                                             "child didMoveToWindow", "parent didMoveToSuperview"}));
    EXPECT_EQ(child->window(), nullptr);
}

TEST(Layout, LayoutIfNeededRunsPendingLayoutOnce) {
    std::vector<std::string> log;
    auto v = std::make_shared<RecordingView>(&log, "v");
    // A new view starts with layout pending, so the first call runs it and the second finds
    // nothing to do.
    v->layoutIfNeeded();
    v->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"v layoutSubviews"}));
    v->setFrame({0, 0, 10, 10});  // size change
    v->layoutIfNeeded();
    v->setFrame({5, 5, 10, 10});  // a move alone needs no layout
    v->layoutIfNeeded();
    // One pass from the start and one from the size change; the move added none.
    EXPECT_EQ(log.size(), 2u);
}

// The parent grows by 100 in width and 50 in height, and the mask says which parts of the child's
// row and column take up that growth. A flexible width gives 30 + 100 = 130, and a flexible top
// margin gives 20 + 50 = 70. Without any flexible part on an axis the child keeps its position and
// size there.
TEST(Layout, AutoresizingMasks) {
    struct Case {
        const char* name;
        unsigned mask;
        Rect expected;
    } cases[] = {
        {"none keeps the frame", AutoresizingNone, {10, 20, 30, 40}},
        {"flexible width takes all", AutoresizingFlexibleWidth, {10, 20, 130, 40}},
        {"flexible left margin", AutoresizingFlexibleLeftMargin, {110, 20, 30, 40}},
        {"flexible size", AutoresizingFlexibleWidth | AutoresizingFlexibleHeight, {10, 20, 130, 90}},
        // Margins 10 and 60 share 100 points as 1:6.
        {"both margins, proportionally", AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin,
         {10 + 100.0 / 7, 20, 30, 40}},
        {"bottom margin alone keeps y", AutoresizingFlexibleBottomMargin, {10, 20, 30, 40}},
        {"top margin", AutoresizingFlexibleTopMargin, {10, 70, 30, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, since the resize changes the child's frame.
        auto parent = View::create({0, 0, 100, 100});
        auto child = View::create({10, 20, 30, 40});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 200, 150});
        expectRect(child->frame(), c.expected);
    }
    auto parent = View::create({0, 0, 100, 100});
    auto child = View::create({10, 20, 30, 40});
    child->setAutoresizingMask(AutoresizingFlexibleWidth);
    // The parent's switch overrules the mask: the child is flexible in width and still keeps its
    // 30 points.
    parent->setAutoresizesSubviews(false);
    parent->addSubview(child);
    parent->setFrame({0, 0, 200, 200});
    expectRect(child->frame(), {10, 20, 30, 40});
}

TEST(Geometry, BadValuesAreIgnoredOrStandardized) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto v = View::create({1, 2, 3, 4});
    // One NaN rejects the whole frame, so the valid 0 and 10s beside it are not applied either.
    v->setFrame({nan, 0, 10, 10});
    expectRect(v->frame(), {1, 2, 3, 4});
    v->setCenter({nan, nan});
    EXPECT_EQ(v->center(), (Point{2.5, 4}));
    // A negative size is turned into the same area with a positive one, which moves the origin to
    // (-10, -20).
    v->setFrame({0, 0, -10, -20});
    expectRect(v->frame(), {-10, -20, 10, 20});
    v->setFrame({0, 0, 0, 0});
    EXPECT_TRUE(v->frame().isEmpty());
    // An empty view contains no point at all, not even its own origin.
    EXPECT_EQ(v->hitTest({0, 0}), nullptr);
    v->setTransform(AffineTransform::makeScale(0, 0));
    // The size cannot be worked out from a scale of zero, but the centre still moves to (5, 5).
    // Every point is then its offset times 0 plus that centre.
    v->setFrame({0, 0, 10, 10});  // cannot be solved under a singular transform: no crash
    EXPECT_EQ(v->convertPointToView({1, 1}, nullptr), (Point{5, 5}));  // everything collapses to the centre
}

TEST(Geometry, StringForms) {
    EXPECT_EQ(sizeFromString("{320, 50}"), (Size{320, 50}));
    // Text that cannot be parsed gives a zero size and no error, so a caller cannot tell it from
    // "{0, 0}".
    EXPECT_EQ(sizeFromString("garbage"), (Size{0, 0}));
    EXPECT_EQ(rectFromString("{{1, 2}, {3, 4}}"), (Rect{1, 2, 3, 4}));
    // Whole numbers are written without a decimal part.
    EXPECT_EQ(toString(Rect{1, 2, 3, 4.5}), "{{1, 2}, {3, 4.5}}");
    // Rectangles that do not meet give the special null rectangle.
    EXPECT_TRUE(Rect(0, 0, 10, 10).intersection({20, 20, 5, 5}).isNull());
}

// The string forms are the same for a user whose language writes "1,5".
class GeometryUnderUserLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(GeometryUnderUserLocale, StringFormsUseAPointAndACommaBetweenNumbers) {
    // A named object, so the locale stays in force for all checks until the test ends.
    platform::testing::ThreadLocaleScope userLocale(GetParam());
    KESTRANE_REQUIRE_LOCALE(userLocale);
    // The form without a space is the hard one: where the comma is the decimal sign, a parser that
    // follows the locale would read "320,50" as the single number 320.5.
    EXPECT_EQ(sizeFromString("{320,50}"), (Size{320, 50}));
    EXPECT_EQ(sizeFromString("{320.5, 50}"), (Size{320.5, 50}));
    EXPECT_EQ(pointFromString("{1,2}"), (Point{1, 2}));
    EXPECT_EQ(rectFromString("{{1,2},{3.5,4}}"), (Rect{1, 2, 3.5, 4}));
    EXPECT_EQ(toString(Rect{1, 2, 3, 4.5}), "{{1, 2}, {3, 4.5}}");
    EXPECT_EQ(toString(Size{0.25, 2}), "{0.25, 2}");
}

// Both languages write decimals with a comma; the test runs once for each.
INSTANTIATE_TEST_SUITE_P(Locales, GeometryUnderUserLocale, ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"));

TEST(Constraints, EdgesCentresSizesAndPriorities) {
    auto parent = View::create({0, 0, 300, 200});
    auto a = View::create({0, 0, 10, 10});
    auto b = View::create({0, 0, 10, 10});
    parent->addSubview(a);
    parent->addSubview(b);
    // Turned off so that the starting 10 x 10 frames do not become constraints of their own and
    // compete with the ones below.
    a->setTranslatesAutoresizingMaskIntoConstraints(false);
    b->setTranslatesAutoresizingMaskIntoConstraints(false);
    // A shorter name for the static factory. Its arguments read as item.attribute, relation,
    // other.attribute x multiplier + constant; a fixed size has no other item and uses just the
    // constant.
    auto make = LayoutConstraint::constraintWithItemAttributeRelatedByToItemAttributeMultiplierConstant;
    using A = LayoutAttribute;
    using R = LayoutRelation;
    // a: centred, half the parent's width, 40 high.
    LayoutConstraint::activateConstraints({
        make(a, A::CenterX, R::Equal, parent, A::CenterX, 1, 0),
        make(a, A::CenterY, R::Equal, parent, A::CenterY, 1, 0),
        make(a, A::Width, R::Equal, parent, A::Width, 0.5, 0),
        make(a, A::Height, R::Equal, nullptr, A::NotAnAttribute, 1, 40),
    });
    // b: below a with a gap, same left edge; a low-priority width loses to a required minimum.
    auto lowWidth = make(b, A::Width, R::Equal, nullptr, A::NotAnAttribute, 1, 20);
    // Set before activation. The width of 20 is then only a wish, which yields to the required
    // minimum of 60.
    lowWidth->setPriority(kLayoutPriorityDefaultLow);
    LayoutConstraint::activateConstraints({
        make(b, A::Top, R::Equal, a, A::Bottom, 1, 8),
        make(b, A::Leading, R::Equal, a, A::Leading, 1, 0),
        make(b, A::Height, R::Equal, a, A::Height, 0.5, 0),
        lowWidth,
        make(b, A::Width, R::GreaterThanOrEqual, nullptr, A::NotAnAttribute, 1, 60),
        // Written from the parent's side: parent.trailing ≥ b.trailing + 10.
        make(parent, A::Trailing, R::GreaterThanOrEqual, b, A::Trailing, 1, 10),
    });
    parent->layoutIfNeeded();
    // Half of 300 is 150 wide, centred at (300 - 150) / 2 = 75 and (200 - 40) / 2 = 80.
    expectRect(a->frame(), {75, 80, 150, 40});
    // The top is 80 + 40 + 8 = 128 and the height half of 40. The right edge at 135 is far inside
    // the parent, so the trailing limit holds without affecting the result.
    expectRect(b->frame(), {75, 128, 60, 20});
    // Losing to a stronger constraint does not deactivate it; only setActive does.
    EXPECT_TRUE(lowWidth->isActive());
    lowWidth->setActive(false);
    EXPECT_FALSE(lowWidth->isActive());

    // Relayout after the parent grows.
    parent->setFrame({0, 0, 400, 200});
    parent->layoutIfNeeded();
    // The constraints are solved again for the new width: half of 400 is 200, which leaves 100 on
    // each side.
    expectRect(a->frame(), {100, 80, 200, 40});
}

TEST(Constraints, ViewWithoutSuperviewGetsNoConstraint) {
    auto lone = View::create();
    auto other = View::create();
    auto c = LayoutConstraint::constraintWithItemAttributeRelatedByToItemAttributeMultiplierConstant(
        lone, LayoutAttribute::Width, LayoutRelation::Equal, other, LayoutAttribute::Width, 1, 0);
    // The two views share no ancestor in which the relation could be solved, so activation is
    // refused quietly and the constraint stays inactive.
    c->setActive(true);
    EXPECT_FALSE(c->isActive());
}
