// Native ad images and the attribution: what a response's dictionaries make
// of them, and image loads against the reference servers: a decoded image,
// and every way a load fails (not found, no image, no bytes, too many bytes
// or pixels, an address that is not a web address).
#include "NativeTestSupport.h"

#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "sdk/native/DVANativeAdAttribution.h"
#include "sdk/values/DVANativeAdImage.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

namespace {

using nativetest::NativeTest;

// The text must state an object, because the result of asDictionary is dereferenced without a
// check. The dictionary is returned by value, so it outlives the parsed JSON it came from.
platform::Dictionary dictionary(const char* json) { return *bridgetest::json(json).asDictionary(); }

// Runs a table of dictionaries through createWithDictionary, then checks the description and the
// scale an image takes from a ready picture.
TEST(NativeAdImageTest, AnImageDictionaryNeedsAURLAndDefaultsToARequiredImageOfScaleOne) {
    struct Case {
        const char* json;
        // Whether an image is made at all. When false, the two fields below are fillers, since the
        // loop moves on before comparing them.
        bool made;
        bool required;
        float scale;
    };
    // The second and third rows show that "require" may be a boolean or a number (1 counts as
    // true) and that a scale below one, such as 0.5, is kept. A float ends near 3.4e38, so 1e39
    // cannot be held as one and the scale falls back to 1.
    const Case cases[] = {
        {R"({"url": "https://a.example/i.png"})", true, true, 1.0f},
        {R"({"url": "https://a.example/i.png", "require": false, "scale": 2})", true, false, 2.0f},
        {R"({"url": "https://a.example/i.png", "require": 1, "scale": 0.5})", true, true, 0.5f},
        // A scale of no size, or past the float range, would decode the image at 0 x 0 points.
        {R"({"url": "https://a.example/i.png", "scale": 0})", true, true, 1.0f},
        {R"({"url": "https://a.example/i.png", "scale": -2})", true, true, 1.0f},
        {R"({"url": "https://a.example/i.png", "scale": 1e39})", true, true, 1.0f},
        {R"({"url": "https://a.example/i.png", "scale": "inf"})", true, true, 1.0f},
        {R"({"url": "not a url"})", false, false, 0},
        {R"({"url": 12})", false, false, 0},
        {R"({"scale": 2})", false, false, 0},
    };
    for (const Case& c : cases) {
        auto image = DVANativeAdImage::createWithDictionary(dictionary(c.json));
        ASSERT_EQ(image != nullptr, c.made) << c.json;
        if (!image) continue;
        EXPECT_EQ(image->required(), c.required) << c.json;
        EXPECT_FLOAT_EQ(image->scale(), c.scale) << c.json;
        // Making an image from a dictionary gives no decoded picture; that comes only with a load.
        EXPECT_FALSE(image->image()) << c.json;
    }
    auto image = DVANativeAdImage::createWithURLScale(platform::URL::create("https://a.example/i.png"), 2);
    // With a 64-bit pointer printed in the 0x form the text takes about 83 characters, so 128
    // leaves room and snprintf does not cut it short.
    char expected[128];
    // The scale is spelled out in the format string instead of being formatted, so the expected
    // text does not depend on a locale and serves both comparisons below.
    std::snprintf(expected, sizeof expected, "<DVANativeAdImage: %p scale: 2.000000 URL: https://a.example/i.png>",
                  static_cast<const void*>(image.get()));
    EXPECT_EQ(image->description(), expected);
    // The image takes its scale from the picture it is given, here 3, as no scale is passed to
    // createWithImage.
    auto filled = DVANativeAdImage::createWithImage(
        platform::Image::filled({4, 4}, platform::Color::redColor(), 3));
    EXPECT_FLOAT_EQ(filled->scale(), 3.0f);

    // This comes last because the locale holds for the rest of the scope. A description that
    // formatted the scale by the user's locale would now read 2,000000 and differ from the
    // expected text.
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");  // a decimal comma
    KESTRANE_REQUIRE_LOCALE(userLocale);
    EXPECT_EQ(image->description(), expected);
}

// Compares the same list with and without the option for multiple images, then covers empty,
// unusable and overlong lists.
TEST(NativeAdImageTest, OnlyTheFirstImageIsMadeUnlessMoreAreAskedFor) {
    const platform::Array list = *bridgetest::json(
        R"([{"url": "https://a.example/1.png"}, {"url": null}, {"url": "https://a.example/3.png"}])").asArray();
    auto many = DVANativeAdImageAdLoaderOptions::create();
    many->setShouldRequestMultipleImages(true);
    // Null options count as not asking for more, so the list of three gives one image.
    auto one = DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions(list, nullptr);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0]->imageURL()->absoluteString(), "https://a.example/1.png");
    auto all = DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions(list, many);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u) << "entries without a usable URL give no image";
    EXPECT_FALSE(DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions({}, many)) << "nothing, not empty";
    // Without the option only the first entry counts: "x" is no dictionary, and the usable entry
    // after it is not tried in its place, so the result is nothing.
    EXPECT_FALSE(DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions(
        *bridgetest::json(R"(["x", {"url": "https://a.example/2.png"}])").asArray(), nullptr));
    // A list of a great many gives the first kDVANativeAdMaxImages.
    platform::Array crowd;
    // The count must stay above kDVANativeAdMaxImages, or the cap would not be reached. The index
    // in the URL tells later which entries were kept.
    for (int i = 0; i < 50; ++i)
        crowd.push_back(platform::Dictionary{{"url", "https://a.example/" + std::to_string(i) + ".png"}});
    auto capped = DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions(crowd, many);
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->size(), kDVANativeAdMaxImages);
    // Entries count from 0, so when the first N are kept the last of them is number N - 1. This
    // tells a cut at the end of the list from one at its start.
    EXPECT_EQ(capped->back()->imageURL()->absoluteString(),
              "https://a.example/" + std::to_string(kDVANativeAdMaxImages - 1) + ".png");
}

// Feeds dictionaries to createWithDictionary and compares the resulting values. An unusable value
// falls back by itself: with an animation of 300 and a presentation of -1, the first is kept and
// the second becomes the default.
TEST(NativeAdAttributionTest, DurationsColoursAndIconsTakeTheirDefaultsWhenMissingOrUnusable) {
    struct Case {
        const char* json;
        // In seconds, while the dictionary states milliseconds: 2500 becomes 2.5 and 300 becomes
        // 0.3.
        double animation, presentation;
        std::uint32_t text;  // 0xRRGGBB
        double textAlpha;
        std::uint32_t background;
        // The number of images the attribution has to load, not of images already loaded.
        std::size_t icons;
        // The font's point size, 12 unless "text_size" gives another.
        double size;
    };
    // An animation of 20 ms is refused for the default of 1 second, while 300 ms is kept. A colour
    // lacking one of its three parts, or given as a string, is replaced as a whole. In the last
    // row "images" wins over "image": two icons, not three.
    const Case cases[] = {
        {"{}", 1.0, 4.0, 0x0caece, 1.0, 0xcccccc, 0, 12},
        {R"({"animation_ms": 20, "presentation_ms": 2500})", 1.0, 2.5, 0x0caece, 1.0, 0xcccccc, 0, 12},
        {R"({"animation_ms": 300, "presentation_ms": -1})", 0.3, 4.0, 0x0caece, 1.0, 0xcccccc, 0, 12},
        {R"({"text_color": {"r": 255, "g": 0, "b": 0}, "bg_color": {"r": 0, "g": 0, "b": 255, "a": 0.5}})", 1.0, 4.0,
         0xff0000, 1.0, 0x0000ff, 0, 12},
        {R"({"text_color": {"r": 255, "g": 0}, "bg_color": "blue"})", 1.0, 4.0, 0x0caece, 1.0, 0xcccccc, 0, 12},
        {R"({"image": {"url": "https://a.example/i.png"}, "text_size": 9})", 1.0, 4.0, 0x0caece, 1.0, 0xcccccc, 1, 9},
        {R"({"images": [{"url": "https://a.example/1.png"}, {"url": "https://a.example/2.png"}],
             "image": {"url": "https://a.example/3.png"}})",
         1.0, 4.0, 0x0caece, 1.0, 0xcccccc, 2, 12},
    };
    for (const Case& c : cases) {
        // Even an empty dictionary must give an attribution, since the result is used at once
        // without a null check.
        auto attribution = DVANativeAdAttribution::createWithDictionary(dictionary(c.json));
        EXPECT_DOUBLE_EQ(attribution->iconAnimationDuration(), c.animation) << c.json;
        EXPECT_DOUBLE_EQ(attribution->iconPresentationDuration(), c.presentation) << c.json;
        // Packs the three channels so that one comparison covers them: red 12, green 174 and blue
        // 206 are 0x0c, 0xae and 0xce, which give 0x0caece. Alpha is not part of it.
        auto rgb = [](const platform::ColorPtr& color) {
            return (std::uint32_t(color->red8()) << 16) | (std::uint32_t(color->green8()) << 8) | color->blue8();
        };
        EXPECT_EQ(rgb(attribution->textColor()), c.text) << c.json;
        EXPECT_DOUBLE_EQ(attribution->textColor()->alpha(), c.textAlpha) << c.json;
        EXPECT_EQ(rgb(attribution->backgroundColor()), c.background) << c.json;
        EXPECT_EQ(attribution->loadingImages().size(), c.icons) << c.json;
        EXPECT_DOUBLE_EQ(attribution->font().pointSize, c.size) << c.json;
    }
}

// Adds to the native fixture a load that turns the completion handler's answer into a return
// value, so a test can check it in one line.
class ImageLoadTest : public NativeTest {
protected:
    // Loads the image and waits for its one answer.
    std::optional<platform::Error> load(const DVANativeAdImagePtr& image) {
        bool called = false;
        std::optional<platform::Error> result;
        image->loadImageWithCompletionHandler([&](const std::optional<platform::Error>& error) {
            // The handler may be called only once; a second call while the test still waits fails
            // here.
            EXPECT_FALSE(called);
            called = true;
            result = error;
        });
        // Callers may rely on the answer coming after loadImageWithCompletionHandler returns, and
        // this also holds for an image that is already loaded or has an unusable address.
        EXPECT_FALSE(called) << "never inside the call";
        EXPECT_TRUE(waitFor([&] { return called; }));
        return result;
    }
    // The scale is fixed at 2, so sizes in points are half the pixel sizes in the tests that use
    // it.
    DVANativeAdImagePtr imageAt(const std::string& url) {
        return DVANativeAdImage::createWithURLScale(platform::URL::create(url), 2);
    }
};

// Counts the server's hits to tell a download from an answer given out of what the image already
// holds.
TEST_F(ImageLoadTest, AnImageIsDecodedAtItsScaleOnceAndLaterLoadsAnswerAtOnce) {
    auto image = imageAt(imageURL(40, 20));
    EXPECT_FALSE(load(image));
    ASSERT_TRUE(image->image());
    EXPECT_EQ(image->image()->pixelWidth(), 40);
    // Pixels divided by the scale of 2: 40 x 20 pixels make 20 x 10 points.
    EXPECT_EQ(image->image()->size(), platform::Size(20, 10));
    // The second load succeeds without another request, so the count below stays at 1. Its answer
    // still comes after the call returns, as load() checks.
    EXPECT_FALSE(load(image));
    EXPECT_EQ(server_->hitCount(adserver::kNativeImagePath), 1u);

    // Two loads at once share one download.
    auto shared = imageAt(imageURL(8, 8));
    int answers = 0;
    // The second call is made before the first has been answered, so it must join the running
    // download, and both handlers must still be called.
    for (int index = 0; index < 2; ++index)
        shared->loadImageWithCompletionHandler([&](const std::optional<platform::Error>& error) {
            EXPECT_FALSE(error);
            ++answers;
        });
    ASSERT_TRUE(waitFor([&] { return answers == 2; }));
    // One hit is left from the first image and one is added by the shared download; two separate
    // downloads would have made 3.
    EXPECT_EQ(server_->hitCount(adserver::kNativeImagePath), 2u);
}

// Follows the fallback to scale 1 through a real load: 40 x 20 pixels must come out as 40 x 20
// points, where an infinite scale would leave a size of zero.
TEST_F(ImageLoadTest, AnImageWhoseScaleIsPastTheFloatRangeIsDecodedAtItsPixelSize) {
    auto image = DVANativeAdImage::createWithDictionary(
        platform::Dictionary{{"url", imageURL(40, 20)}, {"scale", 1e39}});
    ASSERT_TRUE(image);
    EXPECT_FALSE(load(image));
    ASSERT_TRUE(image->image());
    EXPECT_EQ(image->image()->size(), platform::Size(40, 20));
}

// Loads one address after another, each with a new image, and checks that the failure carries the
// expected domain, code and reason and leaves no picture behind.
TEST_F(ImageLoadTest, LoadsThatFailSayWhy) {
    const std::string base = server_->baseURL();
    struct Case {
        std::string url;
        // Null where the error comes from the transport; such a row checks only that there is an
        // error and no image.
        const char* domain;
        // A part of the description, not the whole, so a row can leave out what varies.
        const char* contains;
    };
    // The limits appear as plain numbers in the messages: 16777216 pixels is 4096 x 4096 and
    // 8388608 bytes is 8 x 1024 x 1024. Changing either bound means changing these texts. The file
    // and ftp addresses fail because no request can be made for them.
    const Case cases[] = {
        {base + "/mads/static/native/missing.png", "com.dovade.ads.private", "Received "},
        {base + adserver::kNativeNotAnImagePath, "com.dovade.ads.private", "Received 25 bytes."},
        {base + "/sink/empty", "com.dovade.ads.private", "Received 0 bytes."},
        {base + adserver::kNativeHugeImagePath, "com.dovade.ads.private", "It has more than 16777216 pixels."},
        {base + adserver::kNativeLargeImagePath, "com.dovade.ads.private", "is larger than 8388608 bytes."},
        {"file:///etc/hostname", "com.dovade.ads.private", "Couldn't create URL request for file:///etc/hostname."},
        {"ftp://127.0.0.1/i.png", "com.dovade.ads.private", "Couldn't create URL request for ftp://127.0.0.1/i.png."},
        {closedBaseURL() + "/i.png", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto image = imageAt(c.url);
        auto error = load(image);
        ASSERT_TRUE(error);
        EXPECT_FALSE(image->image());
        if (!c.domain) continue;  // the transport's own error
        EXPECT_EQ(error->domain, c.domain);
        // The code is the same whether the body, the size or the address is at fault, so only the
        // description tells these failures apart.
        EXPECT_EQ(error->code, 2);
        EXPECT_NE(error->localizedDescription().find(c.contains), std::string::npos) << error->localizedDescription();
    }
}

// An image is loaded up to its bounds, both included, and refused one past
// either: kDVANativeAdImageMaxBytes of body (a small picture padded with
// bytes after its end) and kDVANativeAdImageMaxPixelCount pixels (4096 by
// 4096, one more row or column refused before it is decoded).
TEST_F(ImageLoadTest, AnImageIsLoadedUpToItsByteAndPixelBoundsAndRefusedPastThem) {
    // The rows below spell out 4096 and 4097. If the bound moved, they would no longer sit on its
    // edge, so the build stops until they are changed too.
    static_assert(kDVANativeAdImageMaxPixelCount == 4096ull * 4096ull, "the rows' sizes follow the bound");
    // Encodes a picture of one colour, which compresses well. The large pictures must stay within
    // the byte bound, so that the pixel bound alone decides about them.
    const auto png = [](int width, int height) {
        const platform::Data data = platform::Image::filled(platform::Size(width, height), platform::Color::redColor())->pngData();
        return std::string(data.begin(), data.end());
    };
    // A PNG states its own end, so zero bytes after it change the body's length but not the
    // picture. The size must be larger than the encoded 8 x 8 picture, or resize would cut into
    // it.
    const auto padded = [&](std::size_t size) {
        std::string body = png(8, 8);
        body.resize(size, '\0');
        return body;
    };
    struct Row {
        const char* name;
        std::string body;
        int width;         // of the decoded image; 0: refused
        const char* says;  // in the refusal
    };
    // One column more makes 4097 x 4096 = 16781312 pixels, 4096 over the bound; one row more makes
    // the same number. The padded rows stay 8 pixels wide, so only their length can have them
    // refused.
    const Row rows[] = {
        {"the byte bound", padded(kDVANativeAdImageMaxBytes), 8, ""},
        {"a byte past it", padded(kDVANativeAdImageMaxBytes + 1), 0, "is larger than 8388608 bytes."},
        {"the pixel bound", png(4096, 4096), 4096, ""},
        {"a column past it", png(4097, 4096), 0, "It has more than 16777216 pixels."},
        {"a row past it", png(4096, 4097), 0, "It has more than 16777216 pixels."},
    };
    platform::testing::LoopbackServer server;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The route is built as text to carry the bytes as they are, and its content type is then
        // set to that of a PNG.
        platform::testing::Route route = platform::testing::Route::text(row.body);
        route.contentType = "image/png";
        server.route("/image.png", route);
        // A new image for each row, since one that was already loaded would answer without asking
        // the server again.
        auto image = DVANativeAdImage::createWithURLScale(platform::URL::create(server.url("/image.png")), 1);
        const auto error = load(image);
        if (row.width) {
            // The message is evaluated only when the expectation fails, and then there is an error
            // to dereference.
            EXPECT_FALSE(error) << error->localizedDescription();
            ASSERT_TRUE(image->image());
            EXPECT_EQ(image->image()->pixelWidth(), row.width);
        } else {
            ASSERT_TRUE(error);
            EXPECT_FALSE(image->image());
            EXPECT_NE(error->localizedDescription().find(row.says), std::string::npos) << error->localizedDescription();
        }
    }
}

// Calls the decoder directly, without a server or a DVANativeAdImage. No bound is passed in the
// first call, so the decoder's own default must refuse 30000 x 30000, which is 900 million pixels.
TEST(ImageDecodingTest, AnImageStatingMorePixelsThanTheBoundIsRefusedBeforeDecoding) {
    const std::string huge = adserver::truncatedPNG(30000, 30000);
    platform::Error error;
    EXPECT_FALSE(platform::Image::fromData(platform::Data(huge.begin(), huge.end()), 1.0, &error));
    EXPECT_EQ(error.code, 3);
    const std::string small = adserver::solidColorPNG(64, 32, 0xff0000);
    const platform::Data bytes(small.begin(), small.end());
    auto image = platform::Image::fromData(bytes, 1.0, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelColor(3, 3)->red8(), 255);
    // The last argument is the largest pixel count allowed, itself included: 64 x 32 is 2048, so
    // 2047 refuses the picture and 2048, in the next line, lets it through.
    EXPECT_FALSE(platform::Image::fromData(bytes, 1.0, nullptr, 64 * 32 - 1)) << "one pixel over the caller's bound";
    EXPECT_TRUE(platform::Image::fromData(bytes, 1.0, nullptr, 64 * 32));
}

} // namespace
