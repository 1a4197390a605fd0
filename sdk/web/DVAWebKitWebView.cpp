/*
 * Adapts WebKit's web view to DVAWebView for systems that have it. create fills in a
 * configuration, builds the view and makes the wrapper its navigation and UI delegate. The public
 * load methods first register user scripts, which point the page's MRAID script at a configured
 * URL and fix its viewport, and then hand over to the base class. WebKit's callbacks are
 * translated into the base class's did… calls, and navigation and alert questions go to the
 * wrapper's delegate.
 */
#include "sdk/web/DVAWebKitWebView.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVADevice.h"

#include <mutex>

// Runs at document start, when the page's script tags may not exist yet, so an observer retries on
// each DOM change until one is found. A src ending in "/mraid.js" matches; "/mraid.js?v=2" does
// not. Only the first match is redirected. Once the document is complete, a new element replaces
// the old one, because a script element that has already run does not run again when its src
// changes.
const char* const kDVAMRAIDReplacementScript = R"JS((function() {
  var mraidURL = '@MRAID_URL@';
  var replaced = false;
  var observer = null;
  function replace_mraid() {
    if (replaced) return;
    var scripts = document.getElementsByTagName('script');
    for (var i = 0; i < scripts.length; i++) {
      var script = scripts[i];
      if (!(script.src && script.src.match('/mraid\\.js$') == '/mraid.js')) continue;
      var head = document.getElementsByTagName('head')[0];
      if (!head) {
        head = document.createElement('head');
        document.documentElement.appendChild(head);
      }
      if (document.readyState == 'complete') {
        var replacement = document.createElement('script');
        replacement.type = 'text/javascript';
        replacement.src = mraidURL;
        head.appendChild(replacement);
        script.parentNode.removeChild(script);
      } else {
        script.src = mraidURL;
      }
      replaced = true;
      if (observer) observer.disconnect();
      return;
    }
  }
  replace_mraid();
  if (!replaced && window.MutationObserver) {
    observer = new MutationObserver(function() { replace_mraid(); });
    observer.observe(document, {attributes: true, childList: true, subtree: true});
  }
})();)JS";

// Rewrites an existing viewport tag instead of adding a second one, and creates a head element if
// the page has none.
const char* const kDVAViewportScript = R"JS((function() {
  var content = 'width=device-width,initial-scale=1,minimum-scale=1,maximum-scale=1,user-scalable=no';
  var meta = document.querySelector('meta[name=viewport]');
  if (meta) { meta.setAttribute('content', content); return; }
  meta = document.createElement('meta');
  meta.setAttribute('name', 'viewport');
  meta.setAttribute('content', content);
  var head = document.getElementsByTagName('head')[0];
  if (!head) {
    head = document.createElement('head');
    document.documentElement.appendChild(head);
  }
  head.appendChild(meta);
})();)JS";

namespace {
constexpr const char* kViewportScriptKey = "/dovade/ads/wv_viewport_script";

std::shared_ptr<platform::ProcessPool> sharedProcessPool() {
    static std::once_flag once;
    // The pointer is allocated and never freed, so the pool is not destroyed at process exit while
    // a view might still use it.
    static std::shared_ptr<platform::ProcessPool>& pool = *new std::shared_ptr<platform::ProcessPool>();
    std::call_once(once, [] { pool = std::make_shared<platform::ProcessPool>(); });
    return pool;
}

// The text as the inside of a single-quoted script string: whatever it holds
// (quotes, backslashes, line breaks) stays one string of that text.
std::string singleQuotedScriptStringContent(const std::string& text) {
    platform::JSONWriteOptions options;
    // A bare string is not an array or object, so the writer needs this option to accept it at the
    // top level.
    options.allowFragments = true;
    const std::string quoted = platform::jsonWrite(platform::Value(text), nullptr, options).value_or("\"\"");
    // Drops the surrounding double quotes. JSON has already escaped backslashes, double quotes and
    // line breaks, so what remains is the single quote: it's becomes it\'s. Escaping that before
    // the JSON step would have its backslash doubled.
    std::string content = quoted.substr(1, quoted.size() - 2);
    content = platform::replacingOccurrences(std::move(content), "'", "\\'");
    // JSON may leave U+2028 and U+2029 as they are, but older JavaScript engines treat them as
    // line ends, which would break the string literal.
    content = platform::replacingOccurrences(std::move(content), "\u2028", "\\u2028");
    return platform::replacingOccurrences(std::move(content), "\u2029", "\\u2029");
}
} // namespace

bool DVAWebKitWebView::isAvailable() {
    return platform::ClassRegistry::shared().hasClass("WKWebView");
}

DVAWebViewNavigationType DVAWebKitWebView::navigationTypeFromWebKit(int type) {
    // Indexed by type + 1, because WebKit's "other" is -1: -1 reads table[0] and gives 5, 0 reads
    // table[1] and gives 0, 4 reads table[5] and gives 4. The range check keeps the index within 0
    // to 5.
    static constexpr int table[] = {5, 0, 1, 2, 3, 4};
    if (type < -1 || type > 4) return DVAWebViewNavigationType::Other;
    return static_cast<DVAWebViewNavigationType>(table[type + 1]);
}

std::shared_ptr<DVAWebKitWebView> DVAWebKitWebView::create(const platform::Rect& frame,
                                                           const std::shared_ptr<DVAWebViewConfiguration>& configuration) {
    // Unlike the UIKit flavour, this one returns nullptr both when the class is missing and when
    // no view can be made, so the caller needs a fallback.
    if (!isAvailable()) return nullptr;
    auto configured = configuration ? configuration : DVAWebViewConfiguration::create();
    auto platformConfiguration = platform::WebViewConfiguration::create();
    // WebKit takes its configuration when the view is created, so these settings have to be
    // complete before that.
    platformConfiguration->processPool = sharedProcessPool();
    platformConfiguration->suppressesIncrementalRendering = true;
    platformConfiguration->allowsInlineMediaPlayback = true;
    platformConfiguration->userContentController = std::make_shared<platform::UserContentController>();
    auto device = DVADevice::sharedInstance();
    // The same two settings under different names: iOS 9 replaced the older properties.
    if (device->isOSAtLeastMajorMinorPatch(9, 0, 0)) {
        platformConfiguration->allowsAirPlayForMediaPlayback = true;
        platformConfiguration->requiresUserActionForMediaPlayback = configured->mediaPlaybackRequiresUserAction();
    } else {
        platformConfiguration->mediaPlaybackAllowsAirPlay = true;
        platformConfiguration->mediaPlaybackRequiresUserAction = configured->mediaPlaybackRequiresUserAction();
    }
    // WebKit's data detector setting exists from iOS 10 on; on older systems the configured value
    // is not applied.
    if (device->isOSAtLeastMajorMinorPatch(10, 0, 0))
        platformConfiguration->dataDetectorTypes = configured->dataDetectorType();

    auto wrapper = std::shared_ptr<DVAWebKitWebView>(new DVAWebKitWebView(frame));
    // Kept for the first load, when loadViewport uses it to decide whether to inject a viewport
    // script.
    wrapper->scalesPageToFit_ = configured->scalesPageToFit();
    auto view = platform::WebKitWebView::create(platform::Rect(0, 0, frame.size.width, frame.size.height),
                                                platformConfiguration);
    if (!view) return nullptr;
    view->setAllowsLinkPreview(false);
    auto self = std::static_pointer_cast<DVAWebKitWebView>(wrapper->self());
    view->setNavigationDelegate(self);
    view->setUIDelegate(self);
    wrapper->setWebView(view);
    wrapper->setUpPoll();
    return wrapper;
}

std::shared_ptr<platform::WebKitWebView> DVAWebKitWebView::platformWebView() const {
    return std::static_pointer_cast<platform::WebKitWebView>(webView());
}

void DVAWebKitWebView::loadHTMLStringBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL) {
    // Must come before the load: a user script affects documents loaded after it was added, so one
    // added later would miss this page.
    loadUserScripts();
    DVAWebView::loadHTMLStringBaseURL(html, baseURL);
}

void DVAWebKitWebView::loadRequest(const platform::URLRequest& request) {
    loadUserScripts();
    DVAWebView::loadRequest(request);
}

void DVAWebKitWebView::evaluateJavaScriptFromString(const std::string& script) {
    // Runs asynchronously and passes no completion handler, so the script's result and any error
    // are not seen here.
    if (auto view = platformWebView()) view->evaluateJavaScriptCompletionHandler(script);
}

platform::URLPtr DVAWebKitWebView::URL() const {
    auto view = platformWebView();
    return view ? view->URL() : nullptr;
}

void DVAWebKitWebView::addUserScriptInjectionTime(const std::string& source, platform::UserScriptInjectionTime time) {
    auto view = platformWebView();
    if (!view || !view->configuration() || !view->configuration()->userContentController) return;
    // The last argument limits the script to the main frame; iframes are left alone.
    view->configuration()->userContentController->addUserScript(platform::UserScript::create(source, time, true));
}

void DVAWebKitWebView::loadUserScripts() {
    loadMRAID();
    loadViewport();
}

void DVAWebKitWebView::loadMRAID() {
    // A user script stays on the content controller and runs in each later document, so a second
    // one would run twice per page. The flag is set only after a script was handed over: while the
    // delegate gives no URL, the next load asks again. After that, a changed URL has no effect on
    // this view.
    if (isMRAIDLoaded_) return;
    auto delegate = MRAIDDelegate();
    std::optional<std::string> url;
    if (delegate) url = delegate->MRAIDJavaScriptURLStringForWebView(std::static_pointer_cast<DVAWebKitWebView>(self()));
    if (!url || url->empty()) return;
    // The URL is a setting from the server: it goes in as the text of the
    // script's string, never as script.
    const std::string script = platform::replacingOccurrences(kDVAMRAIDReplacementScript, "@MRAID_URL@",
                                                              singleQuotedScriptStringContent(*url));
    addUserScriptInjectionTime(script, platform::UserScriptInjectionTime::AtDocumentStart);
    isMRAIDLoaded_ = true;
}

void DVAWebKitWebView::loadViewport() {
    if (isViewportLoaded_) return;
    // A page that is to scale to fit keeps its own viewport. Otherwise a non-empty script from
    // user defaults takes precedence over the built-in one.
    if (!scalesPageToFit_) {
        auto custom = platform::UserDefaults::standard()->stringForKey(kViewportScriptKey);
        addUserScriptInjectionTime(custom && !custom->empty() ? *custom : std::string(kDVAViewportScript),
                                   platform::UserScriptInjectionTime::AtDocumentEnd);
    }
    // Set in both cases, so the choice and the defaults value are settled at this view's first
    // load.
    isViewportLoaded_ = true;
}

bool DVAWebKitWebView::webViewDecidePolicyForNavigationActionDecisionHandler(
    const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationAction& action,
    std::function<void(platform::NavigationActionPolicy)> decisionHandler) {
    auto self = selfWebView();
    bool allowed = true;
    if (auto delegate = this->delegate())
        allowed = delegate
                      ->webViewShouldStartLoadWithRequestNavigationType(
                          self, action.request, navigationTypeFromWebKit(static_cast<int>(action.navigationType)))
                      .value_or(true);
    // The base class records the decision before WebKit hears it, so it is up to date when the
    // navigation goes on. decisionHandler must then be called exactly once, as WebKit requires.
    didMakeLoadDecisionWithRequest(allowed, action.request);
    decisionHandler(allowed ? platform::NavigationActionPolicy::Allow : platform::NavigationActionPolicy::Cancel);
    return true;
}

bool DVAWebKitWebView::webViewDidCommitNavigation(const std::shared_ptr<platform::WebKitWebView>&,
                                                  const platform::NavigationPtr&) {
    // The start is reported at commit, when content begins to arrive, not when the request goes
    // out. A load that fails before that reports a failure with no start before it.
    didStartLoad();
    return true;
}

bool DVAWebKitWebView::webViewDidFinishNavigation(const std::shared_ptr<platform::WebKitWebView>&,
                                                  const platform::NavigationPtr&) {
    // Keeps the wrapper alive should a handler release it during didFinishLoad, since a member
    // call follows.
    auto keepAlive = selfWebView();
    didFinishLoad();
    invalidateIntrinsicContentSize();
    return true;
}

bool DVAWebKitWebView::webViewDidFailNavigationWithError(const std::shared_ptr<platform::WebKitWebView>&,
                                                         const platform::NavigationPtr&, const platform::Error& error) {
    didFailLoadWithError(error);
    return true;
}

bool DVAWebKitWebView::webViewDidFailProvisionalNavigationWithError(const std::shared_ptr<platform::WebKitWebView>&,
                                                                    const platform::NavigationPtr&,
                                                                    const platform::Error& error) {
    // Failures before commit, such as an unreachable host, arrive here, and those after it in the
    // method above; the base class treats both alike.
    didFailLoadWithError(error);
    return true;
}

bool DVAWebKitWebView::webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::WebKitWebView>&,
                                                            const platform::Error& error) {
    didTerminateWebContentProcess(error);
    return true;
}

std::shared_ptr<platform::WebKitWebView> DVAWebKitWebView::webViewCreateWebViewWithConfigurationForNavigationActionWindowFeatures(
    const std::shared_ptr<platform::WebKitWebView>&, const std::shared_ptr<platform::WebViewConfiguration>&,
    const platform::NavigationAction& action, const platform::WindowFeatures&) {
    // The page asked for a new window. The delegate is told of the request, so it can open the
    // target itself, but its answer is ignored and no load decision is recorded.
    if (auto delegate = this->delegate())
        (void)delegate->webViewShouldStartLoadWithRequestNavigationType(
            selfWebView(), action.request, navigationTypeFromWebKit(static_cast<int>(action.navigationType)));
    // Returning no view tells WebKit not to open a window.
    return nullptr;
}

bool DVAWebKitWebView::webViewRunJavaScriptAlertPanelWithMessageInitiatedByFrameCompletionHandler(
    const std::shared_ptr<platform::WebKitWebView>&, const std::string& message, const platform::FrameInfo& frame,
    std::function<void()> completionHandler) {
    auto delegate = this->delegate();
    // The title is the host of the frame that raised the alert, so an alert from an iframe shows
    // the iframe's host and not the page's. It is empty when there is no URL or host.
    std::string title = frame.request.URL() ? frame.request.URL()->host().value_or("") : "";
    // A delegate that does not show alerts lets the page go on at once.
    if (!delegate || !delegate->webViewRunJavaScriptAlertPanelWithTitleMessageCompletionHandler(selfWebView(), title,
                                                                                              message, completionHandler))
        completionHandler();
    return true;
}

// These overrides go straight to the web view and add no user scripts; the public load methods do
// that.
void DVAWebKitWebView::platformLoadHTMLStringBaseURL(const std::string& html, const platform::URLPtr& baseURL) {
    if (auto view = platformWebView()) view->loadHTMLStringBaseURL(html, baseURL);
}
void DVAWebKitWebView::platformLoadRequest(const platform::URLRequest& request) {
    if (auto view = platformWebView()) view->loadRequest(request);
}
// Scripts registered by an earlier load run again in the reloaded document, so nothing has to be
// added here.
void DVAWebKitWebView::platformReload() {
    if (auto view = platformWebView()) view->reload();
}
void DVAWebKitWebView::platformStopLoading() {
    if (auto view = platformWebView()) view->stopLoading();
}
void DVAWebKitWebView::platformGoBack() {
    if (auto view = platformWebView()) view->goBack();
}
void DVAWebKitWebView::platformGoForward() {
    if (auto view = platformWebView()) view->goForward();
}
