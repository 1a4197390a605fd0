/*
 * Checks drawing end to end by building small view trees, layers or bitmaps, rendering them to an
 * image and reading back single pixels. Window content goes through the main screen's key window
 * snapshot at 2 pixels per point, while single views are rendered with their own snapshot call at
 * scale 1. Probe positions are given in points and turned into pixels by one helper, so the same
 * numbers work at either scale. The image tests then cover decoding, encoding and sizes or scales
 * that no image can have.
 */
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace platform;

namespace {
// Channels are ints rather than bytes so that differences can go negative in EXPECT_NEAR; the
// stream operator below lets a failed check print the colour.
struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}
// Scales the point and truncates to a pixel index: (20, 20) in a 2x image reads pixel (40, 40).
// The point must lie inside the image, because the colour is dereferenced directly.
Pixel at(const ImagePtr& image, double xPoints, double yPoints) {
    const auto c = image->pixelColor(int(xPoints * image->scale()), int(yPoints * image->scale()));
    return {c->red8(), c->green8(), c->blue8(), c->alpha8()};
}
} // namespace

TEST(Render, ViewTreeToPNGHasTheExpectedPixels) {
    Application::sharedApplication()->resetForTesting();
    auto window = Window::create({0, 0, 100, 100});
    window->setBackgroundColor(Color::whiteColor());
    auto red = View::create({10, 10, 30, 30});
    red->setBackgroundColor(Color::redColor());
    auto clipper = View::create({50, 10, 20, 20});
    clipper->setBackgroundColor(Color::greenColor());
    clipper->setClipsToBounds(true);
    // In window coordinates this covers (60, 20)–(100, 60), of which the clipper, ending at (70,
    // 30), lets through only a 10 x 10 corner.
    auto overflow = View::create({10, 10, 40, 40});  // sticks out of the clipper
    overflow->setBackgroundColor(Color::blueColor());
    clipper->addSubview(overflow);
    auto scaled = View::create({10, 60, 10, 10});
    scaled->setBackgroundColor(Color::blueColor());
    scaled->setTransform(AffineTransform::makeScale(2, 2));  // covers (5, 55)–(25, 75)
    auto faded = View::create({60, 60, 20, 20});
    faded->setBackgroundColor(Color::blackColor());
    faded->setAlpha(0.5);
    // Added after the coloured views and as large as the window, so if it were drawn it would
    // blacken nearly every probe below.
    auto hidden = View::create({0, 0, 100, 100});
    hidden->setBackgroundColor(Color::blackColor());
    hidden->setHidden(true);
    auto image = ImageView::create(Image::filled({8, 8}, Color::create(0, 0, 1), 1));
    image->setFrame({40, 80, 8, 8});
    // The cast gives the braced list a single element type; without it the ImageView pointer would
    // stop the type from being deduced.
    for (auto& v : {red, clipper, scaled, faded, hidden, std::static_pointer_cast<View>(image)}) window->addSubview(v);
    window->makeKeyAndVisible();

    auto shot = Screen::mainScreen()->snapshotKeyWindow();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->scale(), 2);
    struct Case {
        const char* name;
        double x, y;
        Pixel expected;
    } cases[] = {
        {"background", 5, 5, {255, 255, 255, 255}},
        {"red square", 20, 20, {255, 0, 0, 255}},
        {"clipper's own colour", 55, 15, {0, 255, 0, 255}},
        {"child inside the clip", 65, 25, {0, 0, 255, 255}},
        {"child clipped away", 75, 35, {255, 255, 255, 255}},
        {"scaled view reaches further", 6, 56, {0, 0, 255, 255}},
        {"half-transparent black over white", 70, 70, {128, 128, 128, 255}},
        {"image view draws its image", 44, 84, {0, 0, 255, 255}},
    };
    // Colours may be off by one from rounding, as half black over white is 127.5, but alpha must
    // be exact: the window's white background leaves every probe opaque.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixel p = at(shot, c.x, c.y);
        EXPECT_NEAR(p.r, c.expected.r, 1);
        EXPECT_NEAR(p.g, c.expected.g, 1);
        EXPECT_NEAR(p.b, c.expected.b, 1);
        EXPECT_EQ(p.a, c.expected.a);
    }

    const std::string path = platform::testing::containerDirectory() + "/screen.png";
    ASSERT_TRUE(Screen::mainScreen()->writeKeyWindowPNG(path));
    auto reread = Image::fromFile(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->pixelWidth(), 640);  // the whole screen, 320 points at 2x
    // Red whether the file is read at scale 1 or 2: pixel 20 is the first of the square, which
    // starts at 10 points in a 2x picture, and pixel 40 is well inside it.
    EXPECT_EQ(at(reread, 20, 20), (Pixel{255, 0, 0, 255}));
}

TEST(Render, SnapshotOfAViewUsesItsOwnBoundsAndRoundedCorners) {
    auto v = View::create({100, 100, 20, 20});
    v->setBackgroundColor(Color::redColor());
    v->layer()->setCornerRadius(10);
    v->setTransform(AffineTransform::makeRotation(0.3));  // ignored when rendering the view itself
    auto image = v->snapshotImage(1);
    // The image is sized from the bounds, 20 points at scale 1; the rotation would have widened
    // the frame beyond 20.
    EXPECT_EQ(image->pixelWidth(), 20);
    EXPECT_EQ(at(image, 10, 10), (Pixel{255, 0, 0, 255}));
    // A radius of 10 on a 20-point square leaves a circle, and the corner pixel lies more than 12
    // points from its centre, so not even a soft edge touches it.
    EXPECT_EQ(at(image, 0, 0).a, 0);  // outside the rounded corner
}

// A view not yet shown (a banner's ad view until its ad has loaded) is drawn
// when asked for on its own; its hidden subviews stay out, as on screen.
TEST(Render, AHiddenViewRendersItsTreeButNotItsHiddenSubviews) {
    auto v = View::create({0, 0, 20, 20});
    v->setBackgroundColor(Color::redColor());
    auto shown = View::create({0, 0, 10, 20});
    shown->setBackgroundColor(Color::blueColor());
    auto hidden = View::create({10, 0, 10, 20});
    hidden->setBackgroundColor(Color::greenColor());
    hidden->setHidden(true);
    v->addSubview(shown);
    v->addSubview(hidden);
    v->setHidden(true);
    auto image = v->snapshotImage(1);
    EXPECT_EQ(at(image, 5, 5), (Pixel{0, 0, 255, 255}));
    // The right half shows the parent's red, which proves that the green subview was left out and
    // not merely drawn underneath.
    EXPECT_EQ(at(image, 15, 5), (Pixel{255, 0, 0, 255}));
    // The hidden subview rendered on its own is drawn too.
    EXPECT_EQ(at(hidden->snapshotImage(1), 5, 5), (Pixel{0, 255, 0, 255}));
}

TEST(Render, MaskLayerLimitsTheContent) {
    auto v = View::create({0, 0, 20, 20});
    v->setBackgroundColor(Color::redColor());
    auto mask = Layer::create();
    mask->setFrame({0, 0, 10, 20});
    // Only the mask's coverage counts: the content under it stays red and takes on none of the
    // black.
    mask->setBackgroundColor(Color::blackColor());
    v->layer()->setMask(mask);
    auto image = v->snapshotImage(1);
    EXPECT_EQ(at(image, 5, 5), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(at(image, 15, 5).a, 0);
}

TEST(Images, DecodeEncodeAndBadBytes) {
    auto source = Image::filled({3, 2}, Color::create(0, 1, 0, 1), 1);
    auto png = Image::fromData(source->pngData());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->size(), (Size{3, 2}));
    // The second argument is the scale, so 3 x 2 pixels at 2 become 1.5 x 1 points.
    auto jpeg = Image::fromData(source->jpegData(0.9), 2);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->size(), (Size{1.5, 1}));
    // JPEG is lossy, so green is only required to be close to 255. The position here is in pixels,
    // not points.
    EXPECT_GT(jpeg->pixelColor(1, 1)->green8(), 240);
    Error error;
    EXPECT_EQ(Image::fromData(Data{1, 2, 3}, 1, &error), nullptr);
    EXPECT_EQ(error.domain, kImageErrorDomain);
    Data truncated = source->pngData();
    truncated.resize(truncated.size() / 2);
    // Half a PNG must fail as a whole instead of giving a partly filled picture.
    EXPECT_EQ(Image::fromData(truncated), nullptr);
    Data badJpeg{0xff, 0xd8, 0xff, 0x00, 0x01};
    EXPECT_EQ(Image::fromData(badJpeg), nullptr);
    EXPECT_EQ(Image::fromFile("/nonexistent/x@2x.png"), nullptr);
}

// A scale that is no positive finite number is 1: the image keeps its
// pixels' size in points (never 0 x 0), and a filled image its pixels.
TEST(Images, AScaleThatIsNoPositiveFiniteNumberIsOne) {
    const Data png = Image::filled({3, 2}, Color::redColor(), 1)->pngData();
    // NaN needs its own case because every ordered comparison with it is false, so a test for
    // scale <= 0 would let it pass.
    for (double scale : {0.0, -2.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(scale);
        auto decoded = Image::fromData(png, scale);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->scale(), 1);
        EXPECT_EQ(decoded->size(), (Size{3, 2}));
        auto filled = Image::filled({3, 2}, Color::redColor(), scale);
        EXPECT_EQ(filled->pixelWidth(), 3);
        EXPECT_EQ(filled->size(), (Size{3, 2}));
    }
}

// A size no image can have (a page's "1e30" taken for points) gives no
// pixels: nothing is drawn and nothing goes wrong converting it.
TEST(Images, SizesBeyondAnyImageGiveNoPixels) {
    for (Size size : {Size{1e30, 10}, Size{10, HUGE_VAL}, Size{std::nan(""), 10}, Size{-5, 10}}) {
        SCOPED_TRACE(toString(size));
        EXPECT_EQ(Image::filled(size, Color::redColor())->pngData().size(), 0u);
        auto context = GraphicsContext::createImageContext(size);
        ASSERT_TRUE(context);
        // The context itself still exists and can be used; the product is checked because one zero
        // side is enough to leave no pixels.
        EXPECT_EQ(context->pixelWidth() * context->pixelHeight(), 0);
    }
}

TEST(Images, BitmapBytesArePremultipliedRGBA) {
    auto context = GraphicsContext::createBitmap(2, 1);
    context->setFillColor(Color::create(1, 0, 0, 0.5));
    context->fillRect({0, 0, 1, 1});
    const Data bytes = context->rgbaBytes();
    ASSERT_EQ(bytes.size(), 8u);
    // Full red at half alpha is stored as 255 x 0.5, about 128; unmultiplied bytes would hold 255
    // here.
    EXPECT_NEAR(bytes[0], 128, 1);  // red, premultiplied
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_NEAR(bytes[3], 128, 1);  // alpha last
    EXPECT_EQ(bytes[7], 0);          // second pixel untouched
    auto empty = GraphicsContext::createImageContext({-5, std::nan("")}, false, 2);
    EXPECT_EQ(empty->pixelWidth(), 0);
    EXPECT_TRUE(empty->rgbaBytes().empty());
}
