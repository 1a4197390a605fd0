/*
 * Provides the recording delegates, fixtures and resource scopes that web view tests build on. The
 * delegates append callbacks to public lists and counters, and the fixtures spin the main loop
 * until those change, so a test waits first and reads afterwards. WebViewTest starts the shared
 * engine and skips the test when that fails; a derived fixture adds a view. Two scope classes
 * alter state of the whole process, its free descriptors and the engine's body limit, and undo
 * that in their destructors.
 */
#pragma once
// Shared pieces of the web view tests: recording delegates and a fixture
// that starts the engine (the tests run under xvfb-run).
#include "platform/dispatch/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebKitWebView.h"
#include "platform/web/WebViewCore.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace webtest {

using namespace platform;

// One question put to the UIKit delegate before a load. The main document URL is empty when the
// request carries none.
struct Asked {
    std::string url;
    std::string mainDocumentURL;
    WebViewNavigationType type;
};

// A socket on an ephemeral loopback port (listening when asked); returns the port.
inline int loopbackSocket(int& fd, bool listening) {
    return platform::testing::bindLoopbackSocket(fd, listening ? 4 : 0);
}

// Every file descriptor the process may still open, taken until release()
// or the end of the scope: the process is out of descriptors meanwhile.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        // Opens until the first failure. O_CLOEXEC closes these descriptors in a program that is
        // executed meanwhile, so it does not inherit a full table.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
        // errno still comes from the open that ended the loop. EMFILE means this process hit its
        // own limit; after another error, such as a system-wide shortage, the flag stays false and
        // a test can stop there.
        limitReached_ = errno == EMFILE;
    }
    ~DescriptorsTaken() { release(); }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
    bool limitReached() const { return limitReached_; }
    // May be called early and again by the destructor: the second call finds the list empty and
    // closes nothing.
    void release() { releaseSome(taken_.size()); }
    // Closes the most recently opened descriptors first and stops when none is left: with 3 held,
    // a count of 5 closes 3.
    void releaseSome(std::size_t count) {
        for (; count > 0 && !taken_.empty(); --count) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }

private:
    std::vector<int> taken_;
    bool limitReached_ = false;
};

// Sets the sub-resource body bound for a scope.
class BodyLimitScope {
public:
    // The old limit is read in the initialiser list, before the body replaces it. Nested scopes
    // unwind in turn, each putting back the value it found.
    explicit BodyLimitScope(std::size_t bytes) : previous_(WebEngine::shared().subresourceBodyLimit()) {
        WebEngine::shared().setSubresourceBodyLimit(bytes);
    }
    ~BodyLimitScope() { WebEngine::shared().setSubresourceBodyLimit(previous_); }

private:
    std::size_t previous_;
};

// Answers the start-load question on the spot, where RecordingNavigationDelegate answers its
// policy question in a later turn of the main loop.
class RecordingDelegate : public UIKitWebViewDelegate {
public:
    std::vector<Asked> asked;
    std::vector<Error> failures;
    int started = 0;
    int finished = 0;
    bool refuseZmsg = true;
    // When set, each http(s) page is let through once and refused when asked again.
    std::optional<std::set<std::string>> allowPagesOnce;
    // Set while the test is inside a synchronous evaluation.
    bool* insideEvaluation = nullptr;
    // Callbacks that arrived while the flag was true. The termination callback does not take part
    // in this count.
    int reentered = 0;

    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<UIKitWebView>&,
                                                                        const URLRequest& request,
                                                                        WebViewNavigationType type) override {
        noteCall();
        auto main = request.mainDocumentURL();
        // Recorded before the decision, so refused loads are listed too.
        asked.push_back({request.URLString(), main ? main->absoluteString() : "", type});
        const std::string url = request.URLString();
        // The set is the memory of pages already let through: the first question for a URL inserts
        // it and passes, the second finds it there and is refused. A URL the test puts in
        // beforehand is refused at once. The prefix test comes first, so other schemes never enter
        // the set.
        if (allowPagesOnce && url.rfind("http", 0) == 0 && !allowPagesOnce->insert(url).second) return false;
        return !(refuseZmsg && url.rfind("zmsg:", 0) == 0);
    }
    bool webViewDidStartLoad(const std::shared_ptr<UIKitWebView>&) override {
        noteCall();
        ++started;
        return true;
    }
    bool webViewDidFinishLoad(const std::shared_ptr<UIKitWebView>&) override {
        noteCall();
        ++finished;
        return true;
    }
    bool webViewDidFailLoadWithError(const std::shared_ptr<UIKitWebView>&, const Error& error) override {
        noteCall();
        failures.push_back(error);
        return true;
    }
    std::vector<Error> terminations;
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<UIKitWebView>&, const Error& error) override {
        terminations.push_back(error);
        return true;
    }
    // The first question whose URL starts with the prefix, or null. The pointer leads into the
    // vector, so it can go stale once another question is recorded; look it up again after
    // spinning the loop.
    const Asked* findAsked(const std::string& prefix) const {
        for (auto& a : asked)
            if (a.url.rfind(prefix, 0) == 0) return &a;
        return nullptr;
    }

private:
    void noteCall() {
        if (insideEvaluation && *insideEvaluation) ++reentered;
    }
};

class RecordingNavigationDelegate : public NavigationDelegate {
public:
    std::vector<NavigationAction> actions;
    std::vector<std::string> events;
    std::vector<Error> failures;
    // Cancels navigations to zmsg: addresses; everything else is allowed, whatever this is set to.
    bool refuseZmsg = true;

    bool webViewDecidePolicyForNavigationActionDecisionHandler(const std::shared_ptr<WebKitWebView>&,
                                                               const NavigationAction& action,
                                                               std::function<void(NavigationActionPolicy)> handler) override {
        // Stored before the answer is given, so find() also sees actions that end up cancelled.
        actions.push_back(action);
        bool refuse = refuseZmsg && action.request.URLString().rfind("zmsg:", 0) == 0;
        // Answered later, as a delegate may.
        RunLoop::main().performBlock([handler, refuse] {
            handler(refuse ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow);
        });
        // Wakes the loop in case it is asleep, so the queued answer does not wait for some
        // unrelated event.
        RunLoop::main().wakeUp();
        return true;
    }
    bool webViewDidStartProvisionalNavigation(const std::shared_ptr<WebKitWebView>&, const NavigationPtr& n) override {
        return record("start", n);
    }
    bool webViewDidCommitNavigation(const std::shared_ptr<WebKitWebView>&, const NavigationPtr& n) override {
        return record("commit", n);
    }
    bool webViewDidFinishNavigation(const std::shared_ptr<WebKitWebView>&, const NavigationPtr& n) override {
        return record("finish", n);
    }
    bool webViewDidFailProvisionalNavigationWithError(const std::shared_ptr<WebKitWebView>&, const NavigationPtr& n,
                                                      const Error& error) override {
        // Both kinds of failure share this list; the event name, "failProvisional" or "fail",
        // tells whether the navigation had been committed.
        failures.push_back(error);
        return record("failProvisional", n);
    }
    bool webViewDidFailNavigationWithError(const std::shared_ptr<WebKitWebView>&, const NavigationPtr& n,
                                           const Error& error) override {
        failures.push_back(error);
        return record("fail", n);
    }
    std::vector<Error> terminations;
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<WebKitWebView>&, const Error& error) override {
        terminations.push_back(error);
        return true;
    }
    // The first action whose URL starts with the prefix, or null. As with findAsked(), do not keep
    // the pointer while the loop may record more actions.
    const NavigationAction* find(const std::string& prefix) const {
        for (auto& a : actions)
            if (a.request.URLString().rfind(prefix, 0) == 0) return &a;
        return nullptr;
    }
    std::vector<NavigationPtr> navigations;

private:
    // Adds to both lists together, so navigations[i] is the navigation that events[i] was reported
    // for.
    bool record(const char* name, const NavigationPtr& navigation) {
        events.push_back(name);
        navigations.push_back(navigation);
        return true;
    }
};

class WebViewTest : public ::testing::Test {
protected:
    // An engine that cannot start skips the test with its error text instead of failing it. The
    // skip ends just this function, so an overriding SetUp() has to check IsSkipped() before it
    // uses the engine.
    void SetUp() override {
        Error error;
        if (!WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    }
    // A view that could not be made fails the expectation but is still returned as null, so the
    // caller has to check before using it.
    std::shared_ptr<UIKitWebView> makeView(const std::shared_ptr<RecordingDelegate>& delegate) {
        auto view = UIKitWebView::create(Rect(0, 0, 320, 240));
        EXPECT_TRUE(view);
        if (view) view->setDelegate(delegate);
        return view;
    }
    // Loads a page and waits for its finish.
    bool loadPage(const std::shared_ptr<UIKitWebView>& view, const std::shared_ptr<RecordingDelegate>& delegate,
                  const std::string& html, const std::string& base = "http://example.test/page") {
        // The delegate passed in must be the one set on the view, since its finish count is what
        // ends the wait.
        int before = delegate->finished;
        view->loadHTMLStringBaseURL(html, URL::create(base));
        return testing_runMainUntil([&] { return delegate->finished > before; });
    }
    // Whether the page of `view` answers a script (the answer waits for the main loop).
    bool answers(const std::shared_ptr<UIKitWebView>& view) {
        // Shared with the completion instead of living on the stack: an answer that comes after
        // the wait has given up still writes to live memory.
        auto answer = std::make_shared<std::optional<std::string>>();
        view->core()->evaluate("'here'", [answer](Value value, std::optional<Error> error) {
            *answer = error ? "error" : value.stringValue();
        });
        // The optional is read only when the wait succeeded. A script error stores "error", which
        // differs from "here", so it counts as no answer.
        return testing_runMainUntil([&] { return answer->has_value(); }) && **answer == "here";
    }
    // The seconds are an upper limit, not a delay: the wait is over once the predicate holds.
    static bool testing_runMainUntil(const std::function<bool()>& predicate, double seconds = 60.0) {
        return platform::testing::runMainUntil(predicate, seconds);
    }
};

// A UIKit-flavour view with a recording delegate, made for each test.
class UIKitViewTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        if (IsSkipped()) return;
        view = makeView(delegate);
        ASSERT_TRUE(view);
    }
    // Constructed with the fixture, so it is ready when SetUp() passes it to makeView().
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<UIKitWebView> view;
};

} // namespace webtest
