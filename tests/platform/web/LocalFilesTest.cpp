// A page from the network reaches no local file, in either web view flavour:
// an image, a frame, a fetch and a navigation of the page to a "file:"
// address all fail. (Each web process is given the whole file system so
// that a server's redirect to a file fails only its load, see
// WebEngine::localFilesGiven; what a page from the network may load is
// another matter.) The local page, were it ever loaded, would ask the
// server for an image, so a leak shows at the server too.
#include "WebTestSupport.h"

#include "platform/testing/LoopbackServer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

using namespace platform;
using namespace webtest;
using platform::testing::LoopbackServer;
using platform::testing::RecordedRequest;
using platform::testing::Route;

namespace {

// A folder of local files, removed with the object: a picture, a text and a
// page that tells the server it was loaded.
class LocalFolder {
public:
    explicit LocalFolder(const std::string& leakURL) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-local-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        write("picture.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
                             "<rect width='4' height='4' fill='red'/></svg>");
        write("text.txt", "local text");
        write("page.html", "<title>local</title><img src='" + leakURL + "'>");
    }
    ~LocalFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;
    bool made() const { return !path_.empty(); }
    std::string url(const std::string& name) const { return "file://" + (path_ / name).string(); }

private:
    void write(const std::string& name, const std::string& text) const {
        if (path_.empty()) return;
        std::ofstream(path_ / name) << text;
    }
    std::filesystem::path path_;
};

// One way a page reaches for a local file. The page sets `verdict` to
// "failed" or "loaded"; a navigation sets it to "asked" once the page has
// asked, and a page that went on to the local file has no verdict at all.
struct LocalFileCase {
    const char* name;
    std::string (*page)(const LocalFolder& files);
    const char* verdict;
};

void PrintTo(const LocalFileCase& c, std::ostream* os) { *os << c.name; }

const LocalFileCase kCases[] = {
    {"Image",
     [](const LocalFolder& files) {
         return "<img src='" + files.url("picture.svg") +
                "' onload=\"verdict = 'loaded'\" onerror=\"verdict = 'failed'\">";
     },
     "failed"},
    // A frame refused its file gets no window, or stays blank; one whose
    // file loaded is of another origin, so its location cannot be read.
    {"Frame",
     [](const LocalFolder& files) {
         return "<iframe id='frame' src='" + files.url("page.html") +
                "'></iframe><script>onload = () => { const inside = document.getElementById('frame').contentWindow; "
                "try { verdict = !inside || inside.location.href === 'about:blank' ? 'failed' : 'loaded'; } "
                "catch (e) { verdict = 'loaded'; } };</script>";
     },
     "failed"},
    // Without a CORS check: even an opaque answer (which would tell that the
    // file is there) counts as loaded.
    {"Fetch",
     [](const LocalFolder& files) {
         return "<script>fetch('" + files.url("text.txt") +
                "', {mode: 'no-cors'}).then(() => { verdict = 'loaded'; }, () => { verdict = 'failed'; });</script>";
     },
     "failed"},
    {"Location",
     [](const LocalFolder& files) {
         return "<script>onload = () => { location.href = '" + files.url("page.html") +
                "'; setTimeout(() => { verdict = 'asked'; }, 0); };</script>";
     },
     "asked"},
};

class LocalFileTest : public WebViewTest, public ::testing::WithParamInterface<LocalFileCase> {};

TEST_P(LocalFileTest, ANetworkPageReachesNoLocalFile) {
    const LocalFileCase& c = GetParam();
    LoopbackServer server;
    LocalFolder files(server.url("/leak"));
    ASSERT_TRUE(files.made());
    server.route("/page", [&](const RecordedRequest&) {
        Route route = Route::text("<title>network</title>" + c.page(files));
        route.contentType = "text/html";
        return route;
    });
    server.route("/leak", Route::text("leaked"));

    auto delegate = std::make_shared<RecordingDelegate>();
    auto uikit = UIKitWebView::create(Rect(0, 0, 320, 240));
    auto navigation = std::make_shared<RecordingNavigationDelegate>();
    auto webkit = WebKitWebView::create(Rect(0, 0, 320, 240));
    ASSERT_TRUE(uikit && webkit);
    uikit->setDelegate(delegate);
    webkit->setNavigationDelegate(navigation);
    uikit->loadRequest(URLRequest::withURLString(server.url("/page")));
    webkit->loadRequest(URLRequest::withURLString(server.url("/page")));

    auto webkitAnswer = [&](const std::string& script) {
        std::optional<Value> answer;
        webkit->evaluateJavaScriptCompletionHandler(script, [&](Value value, std::optional<Error>) { answer = value; });
        EXPECT_TRUE(testing_runMainUntil([&] { return answer.has_value(); }));
        return answer ? answer->stringValue() : std::string();
    };
    auto leaks = [&] {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == "/leak";
        return count;
    };
    const std::string verdict = "String(window.verdict)";
    auto uikitVerdict = [&] { return uikit->stringByEvaluatingJavaScriptFromString(verdict); };
    // Each page's attempt has an outcome (the navigation's: it was asked
    // for), unless the local page was loaded in its place.
    auto decided = [&](const std::string& answer) { return answer != "undefined" && answer != ""; };
    ASSERT_TRUE(testing_runMainUntil([&] { return decided(uikitVerdict()) || leaks() > 0; }))
        << "the UIKit flavour's page gave no verdict";
    ASSERT_TRUE(testing_runMainUntil([&] { return decided(webkitAnswer(verdict)) || leaks() > 0; }))
        << "the WebKit flavour's page gave no verdict";
    // A navigation that was let through would be under way or over by the
    // time both views are idle; let whatever it started come in.
    ASSERT_TRUE(testing_runMainUntil([&] { return !uikit->isLoading() && !webkit->isLoading(); }));
    platform::testing::spinMain(0.5);

    EXPECT_EQ(uikitVerdict(), c.verdict) << "UIKit flavour";
    EXPECT_EQ(webkitAnswer(verdict), c.verdict) << "WebKit flavour";
    EXPECT_EQ(uikit->stringByEvaluatingJavaScriptFromString("location.protocol"), "http:");
    EXPECT_EQ(webkitAnswer("location.protocol"), "http:");
    ASSERT_TRUE(webkit->URL());
    EXPECT_EQ(webkit->URL()->absoluteString(), server.url("/page"));
    EXPECT_EQ(leaks(), 0u) << "the local page was loaded";
    EXPECT_TRUE(delegate->terminations.empty());
    EXPECT_TRUE(navigation->terminations.empty());
}

INSTANTIATE_TEST_SUITE_P(Reaches, LocalFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LocalFileCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
