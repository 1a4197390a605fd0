/*
 * Adapts the platform's UIKit web view to DVAWebView. create builds the wrapper first, then the
 * platform view with the wrapper as its delegate. Loads go down through the platform… overrides;
 * the platform's callbacks come back up and are passed to the base class's did… methods, which
 * both web view flavours share. Navigation and alerts are put to the wrapper's own delegate, with
 * a default when it is absent or gives no answer.
 */
#include "sdk/web/DVAUIKitWebView.h"

std::shared_ptr<DVAUIKitWebView> DVAUIKitWebView::create(const platform::Rect& frame,
                                                         const std::shared_ptr<DVAWebViewConfiguration>& configuration) {
    auto configured = configuration ? configuration : DVAWebViewConfiguration::create();
    auto wrapper = std::shared_ptr<DVAUIKitWebView>(new DVAUIKitWebView(frame));
    if (auto view = platform::UIKitWebView::create(platform::Rect(0, 0, frame.size.width, frame.size.height))) {
        view->setDelegate(std::static_pointer_cast<DVAUIKitWebView>(wrapper->self()));
        view->setAllowsInlineMediaPlayback(true);
        view->setMediaPlaybackAllowsAirPlay(true);
        view->setDataDetectorTypes(configured->dataDetectorType());
        view->setMediaPlaybackRequiresUserAction(configured->mediaPlaybackRequiresUserAction());
        view->setScalesPageToFit(configured->scalesPageToFit());
        // Alerts go to the delegate as the WebKit flavour's do, titled with the page's host.
        std::weak_ptr<DVAUIKitWebView> weak = std::static_pointer_cast<DVAUIKitWebView>(wrapper->self());
        // The wrapper holds the view and the view holds this handler, so a strong capture would
        // keep both alive for good. If the wrapper is gone, the delegate is null as well and the
        // alert completes at once.
        view->setAlertHandler([weak](const std::string& message, std::function<void()> completion) {
            auto self = weak.lock();
            auto delegate = self ? self->delegate() : nullptr;
            const auto url = self ? self->URL() : nullptr;
            const std::string title = url ? url->host().value_or("") : "";
            // The page waits for completion. A delegate returning true takes over calling it; in
            // the other cases it is called here.
            if (!delegate ||
                !delegate->webViewRunJavaScriptAlertPanelWithTitleMessageCompletionHandler(self, title, message, completion))
                completion();
        });
        wrapper->setWebView(view);
    }
    // Runs after setWebView, and also when no platform view could be made.
    wrapper->setUpPoll();
    return wrapper;
}

// The view may outlive the wrapper if someone else holds it, so it must not call back into a
// destroyed delegate.
DVAUIKitWebView::~DVAUIKitWebView() {
    if (auto view = platformWebView()) view->setDelegate(nullptr);
}

std::shared_ptr<platform::UIKitWebView> DVAUIKitWebView::platformWebView() const {
    // The cast is unchecked: it relies on create storing a platform::UIKitWebView and nothing
    // else.
    return std::static_pointer_cast<platform::UIKitWebView>(webView());
}

void DVAUIKitWebView::evaluateJavaScriptFromString(const std::string& script) {
    if (auto view = platformWebView()) view->stringByEvaluatingJavaScriptFromString(script);
}

platform::URLPtr DVAUIKitWebView::URL() const {
    auto view = platformWebView();
    return view && view->request() ? view->request()->URL() : nullptr;
}

std::optional<bool> DVAUIKitWebView::webViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<platform::UIKitWebView>&, const platform::URLRequest& request,
    platform::WebViewNavigationType type) {
    // No delegate, or one that returns no value, means the load is allowed. The base class hears
    // the decision before the platform does.
    auto self = selfWebView();
    bool allowed = true;
    if (auto delegate = this->delegate())
        allowed = delegate->webViewShouldStartLoadWithRequestNavigationType(self, request, type).value_or(true);
    didMakeLoadDecisionWithRequest(allowed, request);
    return allowed;
}

bool DVAUIKitWebView::webViewDidStartLoad(const std::shared_ptr<platform::UIKitWebView>&) {
    didStartLoad();
    return true;
}

bool DVAUIKitWebView::webViewDidFinishLoad(const std::shared_ptr<platform::UIKitWebView>&) {
    // Handlers reached from didFinishLoad may drop the last outside reference to this wrapper;
    // holding one here keeps the object valid for the call after it.
    auto keepAlive = selfWebView();
    didFinishLoad();
    invalidateIntrinsicContentSize();
    return true;
}

bool DVAUIKitWebView::webViewDidFailLoadWithError(const std::shared_ptr<platform::UIKitWebView>&,
                                                  const platform::Error& error) {
    didFailLoadWithError(error);
    return true;
}

bool DVAUIKitWebView::webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>&,
                                                           const platform::Error& error) {
    didTerminateWebContentProcess(error);
    return true;
}

void DVAUIKitWebView::platformLoadHTMLStringBaseURL(const std::string& html, const platform::URLPtr& baseURL) {
    if (auto view = platformWebView()) view->loadHTMLStringBaseURL(html, baseURL);
}
void DVAUIKitWebView::platformLoadRequest(const platform::URLRequest& request) {
    if (auto view = platformWebView()) view->loadRequest(request);
}
void DVAUIKitWebView::platformReload() {
    if (auto view = platformWebView()) view->reload();
}
void DVAUIKitWebView::platformStopLoading() {
    if (auto view = platformWebView()) view->stopLoading();
}
void DVAUIKitWebView::platformGoBack() {
    if (auto view = platformWebView()) view->goBack();
}
void DVAUIKitWebView::platformGoForward() {
    if (auto view = platformWebView()) view->goForward();
}
