/*
 * Checks how the web engine starts, and what happens when it cannot: with no display named, with
 * no file descriptor left, after a script context on another thread, or after a GL context. The
 * tests share one engine per process through WebEngine::shared(), so those that need it not yet
 * started skip themselves once it runs, and which tests do their work depends on what ran before
 * them in the same process. Failure is read through an Error or a registration's reason; success
 * is shown by a page that loads or a class that makes a view.
 */
#include "platform/runtime/ClassRegistry.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/GLContext.h"
#include "platform/web/ScriptContext.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebKitWebView.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {

// No display is named in the environment while it lives.
class WithoutDisplay {
public:
    // Each value is copied into a string before unsetenv, because the pointer getenv returns need
    // not stay valid once the environment changes.
    WithoutDisplay() {
        for (auto& [name, value] : saved_) {
            if (const char* current = std::getenv(name)) value = current;
            unsetenv(name);
        }
    }
    // An empty saved value counts as not set: a variable that was absent, or set to nothing, is
    // left unset.
    ~WithoutDisplay() {
        for (auto& [name, value] : saved_)
            if (!value.empty()) setenv(name, value.c_str(), 1);
    }

private:
    std::pair<const char*, std::string> saved_[2] = {{"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
};

} // namespace

TEST(WebEngineStart, WithoutADisplayCreatingAWebViewFailsClearly) {
    // An earlier test may have started the engine, and then the last check, that it is not
    // running, could not hold.
    if (WebEngine::shared().isRunning()) GTEST_SKIP() << "the engine already runs in this process";
    WithoutDisplay noDisplay;
    Error error;
    EXPECT_EQ(UIKitWebView::create(Rect(0, 0, 10, 10), &error), nullptr);
    EXPECT_EQ(error.domain, kWebEngineErrorDomain);
    EXPECT_EQ(error.code, WebEngineErrorNoDisplay);
    EXPECT_NE(error.localizedDescription().find("display"), std::string::npos);
    EXPECT_FALSE(WebEngine::shared().isRunning());
}

TEST(WebEngineStart, AScriptContextMadeFirstOnAnotherThreadLeavesPagesLoading) {
    // The join makes the other thread's script finish before the engine is started here, which is
    // the order under test.
    std::thread([] { ScriptContext::create()->evaluateScript("1 + 1"); }).join();
    Error error;
    if (!WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    auto view = UIKitWebView::create(Rect(0, 0, 100, 100));
    ASSERT_TRUE(view);
    view->loadHTMLStringBaseURL("<title>loaded</title>", URL::create("http://example.test/"));
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return !view->isLoading() && view->request(); }, 60.0));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "loaded");
}

// The web engine checks its renderer on an EGL display of its own when it
// starts and closes that display again: a GL context made before keeps
// working, and new ones can still be made.
TEST(WebEngineStart, GLContextsOutliveTheEnginesStart) {
    auto before = GLContext::create();
    ASSERT_TRUE(before) << "no OpenGL ES 2 context";
    Error error;
    if (!WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    auto view = UIKitWebView::create(Rect(0, 0, 10, 10));
    ASSERT_TRUE(view);
    // The old context is made current only after the engine has started and a view exists, so this
    // fails if the start broke it.
    EXPECT_TRUE(GLContext::setCurrentContext(before));
    auto after = GLContext::create();
    ASSERT_TRUE(after);
    EXPECT_TRUE(GLContext::setCurrentContext(after));
    EXPECT_TRUE(GLContext::setCurrentContext(nullptr));
}

namespace {

constexpr const char* kWebKitClasses[] = {"WKWebView", "WKWebViewConfiguration", "WKUserContentController",
                                          "WKUserScript", "WKProcessPool"};

// True only if every name is in the expected state, so passing false is not the negation of
// passing true: with one of the five registered, both calls return false.
bool allWebKitClassesRegistered(bool expected) {
    for (const char* name : kWebKitClasses)
        if (ClassRegistry::shared().hasClass(name) != expected) return false;
    return true;
}

} // namespace

TEST(WebKitClassRegistration, RegistersOnceADisplayOpensAndAgainWithoutHarm) {
    if (!WebEngine::hasDisplay()) GTEST_SKIP() << "no display";
    for (int call = 0; call < 2; ++call) {
        auto result = registerWebKitClasses();
        ASSERT_TRUE(result) << result.reason->localizedDescription();
        EXPECT_FALSE(result.reason);
        EXPECT_TRUE(allWebKitClassesRegistered(true));
    }
    EXPECT_TRUE(WebEngine::shared().isRunning());
    // The loop above has already found this name registered, so the lookup's result is used
    // unchecked.
    auto view = ClassRegistry::shared().classNamed("WKWebView")->factory();
    EXPECT_TRUE(view);
}

TEST(WebKitClassRegistration, WithoutADisplayRegistersNothingAndSaysWhy) {
    if (WebEngine::shared().isRunning()) GTEST_SKIP() << "the engine already runs in this process";
    // The environment belongs to the whole process, so this covers the second thread too, which is
    // joined before the variables come back.
    WithoutDisplay noDisplay;
    // From the main thread and from another one, twice: the same answer.
    std::vector<WebKitClassRegistration> results;
    results.push_back(registerWebKitClasses());
    // Joined before the next push_back, so two threads never touch the vector at once.
    std::thread([&] { results.push_back(registerWebKitClasses()); }).join();
    results.push_back(registerWebKitClasses());
    for (const auto& result : results) {
        EXPECT_FALSE(result);
        // Must stop the test when it fails, as the reason is dereferenced next.
        ASSERT_TRUE(result.reason);
        EXPECT_EQ(result.reason->domain, kWebEngineErrorDomain);
        EXPECT_EQ(result.reason->code, WebEngineErrorNoDisplay);
        EXPECT_NE(result.reason->localizedDescription().find("display"), std::string::npos);
    }
    // Classes an earlier registration made are gone too.
    EXPECT_TRUE(allWebKitClassesRegistered(false));
    EXPECT_FALSE(WebEngine::shared().isRunning());
}

// A process out of file descriptors cannot open the display: the start fails
// and says why, and it is tried again with the next web view.
TEST(WebEngineStart, WithoutAFileDescriptorLeftTheStartFailsClearlyAndALaterOneSucceeds) {
    if (WebEngine::shared().isRunning()) GTEST_SKIP() << "the engine already runs in this process";
    // With a display named, the refusal below can be put down to the missing descriptors.
    if (!WebEngine::hasDisplay()) GTEST_SKIP() << "no display";
    std::vector<int> taken;
    // Opens until open fails, which leaves the process at its own descriptor limit.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    // Read before another call can overwrite errno; EMFILE is the limit of this process, not the
    // system's.
    ASSERT_EQ(errno, EMFILE);
    Error error;
    auto refused = UIKitWebView::create(Rect(0, 0, 100, 100), &error);
    // Given back before the checks, so that they and the second start have descriptors to use.
    for (int fd : taken) ::close(fd);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(error.domain, kWebEngineErrorDomain);
    EXPECT_EQ(error.code, WebEngineErrorNoDisplay);
    // The code is the same as for a missing display, so only the text tells the two causes apart:
    // it must name the descriptors and not suggest xvfb-run.
    EXPECT_NE(error.localizedDescription().find("file descriptor"), std::string::npos) << error.localizedDescription();
    EXPECT_EQ(error.localizedDescription().find("xvfb-run"), std::string::npos) << error.localizedDescription();
    EXPECT_FALSE(WebEngine::shared().isRunning());

    auto view = UIKitWebView::create(Rect(0, 0, 100, 100), &error);
    ASSERT_TRUE(view) << error.localizedDescription();
    view->loadHTMLStringBaseURL("<title>loaded</title>", URL::create("http://example.test/"));
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return !view->isLoading() && view->request(); }));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "loaded");
}
