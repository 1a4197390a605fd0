/*
 * Puts a delegate-driven web view on top of a WebViewCore, which does the loading and script
 * evaluation. Core events come in through callbacks installed once, right after construction, and
 * go out as delegate calls or to the alert handler. Navigations take a separate path: the
 * delegate's answer is turned into a decision for the core, and the current request is recorded
 * along the way.
 */
#include "platform/web/UIKitWebView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/ClassRegistry.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

void requireMainThread(const char* what) {
    if (!RunLoop::isMainThread()) {
        std::fprintf(stderr, "UIWebView: %s must be called on the main thread\n", what);
        std::abort();
    }
}

} // namespace

// Attaching is a second step because it needs self(), a shared pointer to the view, which does not
// exist while the constructor runs.
std::shared_ptr<UIKitWebView> UIKitWebView::create(const Rect& frame, Error* error) {
    auto core = WebViewCore::create(true, error);
    if (!core) return nullptr;
    auto view = std::make_shared<UIKitWebView>(frame, std::move(core));
    view->attach();
    return view;
}

UIKitWebView::UIKitWebView(const Rect& frame, std::shared_ptr<WebViewCore> core) : WebViewBase(frame, std::move(core)) {}

void UIKitWebView::attach() {
    // The view owns the core and the core keeps these callbacks, so a strong capture would be a
    // cycle that keeps both alive.
    std::weak_ptr<UIKitWebView> weak = std::static_pointer_cast<UIKitWebView>(self());
    WebViewCore::Events events = commonEvents();
    events.started = [weak] {
        auto view = weak.lock();
        if (auto delegate = view ? view->delegate() : nullptr) delegate->webViewDidStartLoad(view);
    };
    events.finished = [weak] {
        auto view = weak.lock();
        if (!view) return;
        view->contentDidChange();
        if (auto delegate = view->delegate()) delegate->webViewDidFinishLoad(view);
        // The local shared pointer keeps the view alive up to here, even if the delegate dropped
        // the last other reference to it.
        view->scrollView()->restateContentSize();
    };
    events.failed = [weak](const Error& error, bool) {
        auto view = weak.lock();
        if (auto delegate = view ? view->delegate() : nullptr) delegate->webViewDidFailLoadWithError(view, error);
    };
    events.processTerminated = [weak](const Error& error) {
        auto view = weak.lock();
        if (auto delegate = view ? view->delegate() : nullptr) delegate->webViewWebContentProcessDidTerminate(view, error);
    };
    events.alert = [weak](const std::string& message, const std::string&, std::function<void()> done) {
        auto view = weak.lock();
        // Exactly one side gets the completion: the handler, or this callback when the view or
        // handler is gone.
        if (view && view->alertHandler_) view->alertHandler_(message, std::move(done));
        else done();
    };
    core_->setEvents(std::move(events));
}

void UIKitWebView::decideNavigation(const WebNavigation& navigation, const std::function<void(bool)>& decide) {
    auto me = std::static_pointer_cast<UIKitWebView>(self());
    bool allowed = true;
    if (auto delegate = this->delegate()) {
        // The number is cast unchecked, so the enum's values must equal the engine's: 1 arrives as
        // FormSubmitted.
        auto type = static_cast<WebViewNavigationType>(navigation.engineType);
        allowed = delegate->webViewShouldStartLoadWithRequestNavigationType(me, navigation.request, type).value_or(true);
    }
    if (navigation.newWindow) {
        // This flavour has no windows of its own: an allowed new window loads here.
        decide(false);
        if (allowed) {
            request_ = navigation.request;
            core_->loadApproved(navigation.request);
        }
        return;
    }
    // A refused navigation or an allowed subframe load leaves the previous request in place.
    if (allowed && navigation.mainFrame) request_ = navigation.request;
    decide(allowed);
}

void UIKitWebView::loadRequest(const URLRequest& request) {
    requireMainThread("loadRequest");
    core_->loadRequest(request);
}

void UIKitWebView::loadHTMLStringBaseURL(const std::string& html, const URLPtr& baseURL) {
    requireMainThread("loadHTMLString:baseURL:");
    core_->loadHTML(html, baseURL);
}

void UIKitWebView::reload() { core_->reload(); }
void UIKitWebView::stopLoading() { core_->stopLoading(); }
void UIKitWebView::goBack() { core_->goBack(); }
void UIKitWebView::goForward() { core_->goForward(); }

void UIKitWebView::setMediaPlaybackRequiresUserAction(bool required) {
    mediaPlaybackRequiresUserAction_ = required;
    core_->setMediaPlaybackRequiresUserGesture(required);
}

std::string UIKitWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    requireMainThread("stringByEvaluatingJavaScriptFromString:");
    return textOfScriptResult(core_->evaluateSynchronously(script, evaluationTimeout_));
}

// An empty string result cannot be told apart from no result: both give "". Booleans are spelled
// out here, other values rely on stringValue().
std::string UIKitWebView::textOfScriptResult(const std::optional<Value>& result) {
    if (!result || result->isNull()) return "";
    if (result->isBool()) return result->boolValue() ? "true" : "false";
    return result->stringValue();
}

namespace {
// Creation by name passes no frame and no error pointer, so a failed start shows only as a null
// object.
ClassRegistration uIKitWebViewRegistration{{"UIWebView", "UIView", [] { return ObjectPtr(UIKitWebView::create()); }, {}, {}}};
} // namespace

} // namespace platform
