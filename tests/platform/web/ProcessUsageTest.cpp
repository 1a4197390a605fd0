// A view's web process usage: the process its page runs in, what the whole
// process has taken (its workers' CPU too), and nothing once it ended.
#include "WebTestSupport.h"

#include "platform/web/WebViewCore.h"

#include <algorithm>
#include <csignal>

using namespace platform;
using namespace webtest;

namespace {

class WebProcessUsageTest : public WebViewTest {};

TEST_F(WebProcessUsageTest, NamesThePageProcessAndWhatItsThreadsTookUntilItEnds) {
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<UIKitWebView>> views;
    for (int i = 0; i < 2; ++i) {
        delegates.push_back(std::make_shared<RecordingDelegate>());
        views.push_back(makeView(delegates.back()));
        EXPECT_FALSE(views.back()->webProcessUsage()) << "no page, no process yet";
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(loadPage(views[i], delegates[i], "<p>page</p>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return views[0]->webProcessUsage() && views[1]->webProcessUsage(); }));
    const WebProcessUsage first = *views[0]->webProcessUsage();
    const std::vector<int> processes = WebEngine::webProcessIdentifiers();
    EXPECT_NE(std::find(processes.begin(), processes.end(), first.processIdentifier), processes.end());
    EXPECT_EQ(views[1]->webProcessUsage()->processIdentifier, first.processIdentifier);
    EXPECT_EQ(first.viewsSharingProcess, 2u);
    EXPECT_GT(first.residentBytes, 1u << 20);

    // A worker that never stops: the process's CPU grows though its page's
    // own thread is idle.
    views[0]->stringByEvaluatingJavaScriptFromString(
        "window.w = new Worker(URL.createObjectURL(new Blob(['for (;;) {}']))); 'started'");
    EXPECT_TRUE(testing_runMainUntil([&] {
        auto now = views[0]->webProcessUsage();
        return now && now->cpuSeconds > first.cpuSeconds + 0.5;
    }));

    ASSERT_EQ(::kill(first.processIdentifier, SIGKILL), 0);
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegates[0]->terminations.empty(); }));
    EXPECT_FALSE(views[0]->webProcessUsage()) << "the process ended";
    ASSERT_TRUE(loadPage(views[0], delegates[0], "<p>again</p>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return views[0]->webProcessUsage().has_value(); }));
    EXPECT_NE(views[0]->webProcessUsage()->processIdentifier, first.processIdentifier);
}

// The other flavour's views have a process of their context's, and tell it too.
TEST_F(WebProcessUsageTest, AWebKitViewNamesItsProcess) {
    auto view = WebKitWebView::create(Rect(0, 0, 320, 50));
    ASSERT_TRUE(view);
    auto navigation = std::make_shared<RecordingNavigationDelegate>();
    view->setNavigationDelegate(navigation);
    view->loadHTMLStringBaseURL("<p>banner</p>", URL::create("http://example.test/banner"));
    ASSERT_TRUE(testing_runMainUntil([&] { return view->webProcessUsage().has_value(); }));
    EXPECT_EQ(view->webProcessUsage()->viewsSharingProcess, 1u);
}

} // namespace
