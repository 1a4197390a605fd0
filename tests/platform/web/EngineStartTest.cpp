#include "platform/testing/TestEnvironment.h"
#include "platform/web/ScriptContext.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <gtest/gtest.h>

using namespace platform;

TEST(WebEngineStart, WithoutADisplayCreatingAWebViewFailsClearly) {
    if (WebEngine::shared().isRunning()) GTEST_SKIP() << "the engine already runs in this process";
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Error error;
    EXPECT_EQ(UIKitWebView::create(Rect(0, 0, 10, 10), &error), nullptr);
    EXPECT_EQ(error.domain, kWebEngineErrorDomain);
    EXPECT_EQ(error.code, WebEngineErrorNoDisplay);
    EXPECT_NE(error.localizedDescription().find("display"), std::string::npos);
    EXPECT_FALSE(WebEngine::shared().isRunning());
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

TEST(WebEngineStart, AScriptContextMadeFirstOnAnotherThreadLeavesPagesLoading) {
    std::thread([] { ScriptContext::create()->evaluateScript("1 + 1"); }).join();
    Error error;
    if (!WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    auto view = UIKitWebView::create(Rect(0, 0, 100, 100));
    ASSERT_TRUE(view);
    view->loadHTMLStringBaseURL("<title>loaded</title>", URL::create("http://example.test/"));
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return !view->isLoading() && view->request(); }, 10.0));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "loaded");
}
