// zcache URLs: unwrapping, and the loader's look-ups through the SDK core
// controller and the real page, up to a resource the page had downloaded.
#include "BridgeBSupport.h"

#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAZCacheURLLoader.h"

#include <filesystem>

namespace {

using namespace bridgebtest;
using platform::URL;

// The callback writes into this object by address, so a Loaded must stay in place and alive until
// the answer has come. contentLength starts at -1, so a length of 0 in a check came from the
// loader and is not just an untouched field; calls tells an answer given during the call from one
// still pending.
struct Loaded {
    int calls = 0;
    platform::URLPtr fileURL;
    std::optional<std::string> contentType;
    std::int64_t contentLength = -1;
    std::optional<platform::Error> error;
    DVAZCacheURLLoader::LoadCompletionBlock block() {
        return [this](const platform::URLPtr&, const platform::URLPtr& file, const std::optional<std::string>& type,
                      std::int64_t length, const std::optional<platform::Error>& failure) {
            ++calls;
            fileURL = file;
            contentType = type;
            contentLength = length;
            error = failure;
        };
    }
};

// The first row shows one level of percent-decoding: %3A, %2F, %3F and %3D become ":", "/", "?"
// and "=", so the inner URL gets its own query back. The capital ZCACHE row shows that the scheme
// is matched by exact case.
TEST(DVAURLFromZCacheURL, UnwrapsOnlyTheZCacheScheme) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"zcache://x?url=https%3A%2F%2Fcdn.example%2Fv.mp4%3Fa%3D1", "https://cdn.example/v.mp4?a=1"},
        {"zcache:?url=https://a/b", ""},  // an opaque URL has no query
        {"zcache://x?other=1", ""},
        {"https://x?url=https://a/b", ""},
        {"ZCACHE://x?url=https://a/b", ""},
    };
    for (const auto& [text, expected] : cases) {
        auto url = DVAURLFromZCacheURL(URL::create(text));
        // A null result is read as "", so a row with an empty expectation stands for a URL that
        // cannot be unwrapped.
        EXPECT_EQ(url ? url->absoluteString() : "", expected) << text;
    }
    EXPECT_EQ(DVAURLFromZCacheURL(nullptr), nullptr);
}

class ZCacheTest : public BridgeTest {
protected:
    // Escaping keeps the "?" and "=" of the resource inside the one url parameter; unescaped, an
    // "&" in it would cut the value short.
    std::string zcacheURL(const std::string& url) const {
        return "zcache://resource?url=" + dva_stringByEscapingAsURLParameter(url);
    }
    // No variable holds the loader, so the look-up has to finish without its caller keeping it.
    // The wait comes before the return because the block points at the local Loaded.
    Loaded load(const std::string& url) {
        Loaded loaded;
        DVAZCacheURLLoader::create()->loadZCacheURLWithCompletionBlock(URL::create(url), loaded.block());
        EXPECT_TRUE(waitFor([&] { return loaded.calls > 0; }));
        return loaded;
    }
};

TEST_F(ZCacheTest, AnotherSchemeFailsAtOnceAndNothingReachesThePage) {
    Loaded loaded;
    auto loader = DVAZCacheURLLoader::create();
    loader->loadZCacheURLWithCompletionBlock(URL::create("https://cdn.example/v.mp4"), loaded.block());
    // Checked with no wait: a wrong scheme has to be answered before the load call returns.
    ASSERT_EQ(loaded.calls, 1);
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->code, 11);
    EXPECT_EQ(loaded.error->localizedDescription(), "Provided URL https://cdn.example/v.mp4 isn't a valid zcache URL.");
    // The URL is valid here but there is no block to answer, so the loader must not bring up the
    // page for it either.
    loader->loadZCacheURLWithCompletionBlock(URL::create(zcacheURL("https://cdn.example/v.mp4")), nullptr);
    platform::testing::spinMain(0.2);
    EXPECT_EQ(pageLoads(), 0u);
}

TEST_F(ZCacheTest, AnswersOfThePage) {
    server_->setScenario(json(R"({"zcache": {
        "https://cdn.example/good": {"fileurl": "file:///tmp/good.zcache", "content-type": "video/mp4", "content-length": 42},
        "https://cdn.example/odd": {"fileurl": "file:///tmp/odd.zcache", "content-type": "video/mp4", "content-length": "many"},
        "https://cdn.example/empty": {"fileurl": "", "content-type": "text/plain", "content-length": 3}}})"));
    Loaded good = load(zcacheURL("https://cdn.example/good"));
    EXPECT_FALSE(good.error);
    EXPECT_EQ(good.fileURL->absoluteString(), "file:///tmp/good.zcache");
    EXPECT_EQ(good.contentType, "video/mp4");
    EXPECT_EQ(good.contentLength, 42);

    // A content-length that is not a number becomes 0 and does not fail the look-up.
    Loaded odd = load(zcacheURL("https://cdn.example/odd"));
    EXPECT_FALSE(odd.error);
    EXPECT_EQ(odd.contentLength, 0);

    // An empty fileurl is a failure, though the type and length still arrive with it. The error
    // quotes the whole escaped zcache URL, so the string is kept for comparison.
    const std::string emptyURL = zcacheURL("https://cdn.example/empty");
    Loaded empty = load(emptyURL);
    EXPECT_EQ(empty.fileURL, nullptr);
    EXPECT_EQ(empty.contentType, "text/plain");
    EXPECT_EQ(empty.contentLength, 3);
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->localizedDescription(), "Failed to load zcache URL " + emptyURL);
    // Three look-ups, one page load: later ones reuse the page the first brought up.
    EXPECT_EQ(pageLoads(), 1u);
}

TEST_F(ZCacheTest, AResourceThePageDownloadedIsFoundOnTheNextLookUp) {
    const std::string resource = server_->baseURL() + "/mads/zma?slotname=unit/video";
    Loaded first = load(zcacheURL(resource));
    ASSERT_TRUE(first.error);  // the page starts caching it and answers "not cached yet"
    EXPECT_EQ(first.error->code, 11);
    auto page = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
    // The first look-up only set the download going; the second must wait for the page's report,
    // or it could miss again.
    ASSERT_TRUE(waitFor([&] { return pageState(page, "resourceReports").find("succeed") != std::string::npos; }));

    Loaded second = load(zcacheURL(resource));
    ASSERT_FALSE(second.error) << second.error->localizedDescription();
    ASSERT_TRUE(second.fileURL);
    EXPECT_TRUE(std::filesystem::exists(*second.fileURL->path()));
    EXPECT_EQ(second.fileURL->pathExtension(), "zcache");
    // The cast also catches a length left at -1, which would turn into a huge unsigned number and
    // match no file.
    EXPECT_EQ(static_cast<std::uintmax_t>(second.contentLength), std::filesystem::file_size(*second.fileURL->path()));
    // One hit in all: the second answer came from the stored file, not from another download.
    EXPECT_EQ(server_->hitCount("/mads/zma"), 1u);
}

} // namespace
