#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"

#include <cstdlib>
#include <string>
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
