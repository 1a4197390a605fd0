/*
 * Wraps a web engine core in a view object that speaks to a navigation delegate and a UI delegate,
 * and registers the classes involved by name. A load call goes down to the core and leaves a
 * Navigation behind. The core's events then come back up through the handlers set in attach(),
 * which pick up that Navigation and pass it to the delegate. User scripts live in a controller
 * that several views can share, and it copies each change to every live core it knows. Views
 * should be made with create(), which joins core, controller and handlers in the needed order.
 */
#include "platform/web/WebKitWebView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/web/WebEngine.h"

#include <webkit2/webkit2.h>

namespace platform {

namespace {

// Translates one script into the engine's form and adds it to the core's content manager. The two
// null lists at the end are the allow and block lists of addresses, so the script runs on pages of
// any address.
void addToCore(const UserScript& script, WebViewCore& core) {
    WebKitUserScript* engineScript = webkit_user_script_new(
        script.source().c_str(),
        script.isForMainFrameOnly() ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectionTime() == UserScriptInjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                           : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(core.contentManager(), engineScript);
    // The content manager holds its own reference after the add, so the one from
    // webkit_user_script_new is dropped here; without this each add would leak a script.
    webkit_user_script_unref(engineScript);
}

NavigationType navigationType(int engineType) {
    // The engine's values 0 to 4 line up with NavigationType, so 3 becomes Reload by a plain cast.
    // The range check keeps a value such as 5 from turning into an unnamed enumerator; it becomes
    // Other, which is -1.
    return engineType >= 0 && engineType <= 4 ? static_cast<NavigationType>(engineType) : NavigationType::Other;
}

NavigationAction makeAction(const WebNavigation& navigation) {
    NavigationAction action;
    action.request = navigation.request;
    action.navigationType = navigationType(navigation.engineType);
    action.userGesture = navigation.userGesture;
    // For a new window targetFrame stays empty, which is how a delegate tells such an action
    // apart. Otherwise a main-frame action carries its own URL in the frame, and a subframe action
    // carries the main document's.
    if (!navigation.newWindow) {
        URLRequest frameRequest = URLRequest(navigation.mainFrame ? navigation.request.URL()
                                                                  : navigation.request.mainDocumentURL());
        action.targetFrame = FrameInfo{navigation.mainFrame, frameRequest};
    }
    return action;
}

} // namespace

void UserContentController::addUserScript(const std::shared_ptr<UserScript>& script) {
    if (!script) return;
    // The script is kept for cores attached later and also given at once to those alive now.
    // Nothing filters duplicates: a script added twice is listed and injected twice.
    scripts_.push_back(script);
    for (auto& weak : cores_)
        if (auto core = weak.lock()) addToCore(*script, *core);
}

void UserContentController::removeAllUserScripts() {
    scripts_.clear();
    for (auto& weak : cores_)
        if (auto core = weak.lock()) webkit_user_content_manager_remove_all_scripts(core->contentManager());
}

void UserContentController::attach(const std::shared_ptr<WebViewCore>& core) {
    // Cores are held weakly, so the entries of destroyed views are swept out here, before each new
    // one is added; otherwise the list would grow with each view made.
    std::erase_if(cores_, [](auto& weak) { return weak.expired(); });
    cores_.push_back(core);
    for (auto& script : scripts_) addToCore(*script, *core);
}

WebViewConfiguration::WebViewConfiguration()
    : processPool(std::make_shared<ProcessPool>()), userContentController(std::make_shared<UserContentController>()) {}

bool WebKitWebView::isAvailable() { return WebEngine::hasDisplay(); }

std::shared_ptr<WebKitWebView> WebKitWebView::create(const Rect& frame,
                                                     std::shared_ptr<WebViewConfiguration> configuration,
                                                     Error* error) {
    auto core = WebViewCore::create(false, error);
    if (!core) return nullptr;
    if (!configuration) configuration = WebViewConfiguration::create();
    // The field is public and may have been cleared by the caller, yet the attach below needs a
    // controller.
    if (!configuration->userContentController)
        configuration->userContentController = std::make_shared<UserContentController>();
    // Any set bit counts, so Audio alone (1) requires a gesture for all playback; only None (0)
    // lifts it. The value is read once, and changing the configuration later does not reach this
    // core.
    bool requiresGesture = configuration->mediaTypesRequiringUserActionForPlayback != AudiovisualMediaTypeNone;
    core->setMediaPlaybackRequiresUserGesture(requiresGesture);
    configuration->userContentController->attach(core);
    auto view = std::make_shared<WebKitWebView>(frame, std::move(core), std::move(configuration));
    // Handlers are set after construction because attach() needs self(), a shared pointer to the
    // view, which does not exist while the constructor runs.
    view->attach();
    return view;
}

WebKitWebView::WebKitWebView(const Rect& frame, std::shared_ptr<WebViewCore> core,
                             std::shared_ptr<WebViewConfiguration> configuration)
    : WebViewBase(frame, std::move(core)), configuration_(std::move(configuration)) {}

// Calls the delegate if it is still alive. The local shared pointers keep both view and delegate
// alive during the call, even if the callback drops the last outside reference to either.
template <typename Call> void WebKitWebView::tellNavigationDelegate(Call call) {
    auto me = std::static_pointer_cast<WebKitWebView>(self());
    if (auto delegate = navigationDelegate()) call(*delegate, me);
}

void WebKitWebView::attach() {
    // The view owns the core and the core keeps these handlers, so a strong capture would form a
    // cycle and neither would be freed. Each handler locks the pointer and does nothing for a view
    // that is gone.
    std::weak_ptr<WebKitWebView> weak = std::static_pointer_cast<WebKitWebView>(self());
    WebViewCore::Events events = commonEvents();
    events.started = [weak] {
        auto view = weak.lock();
        if (!view) return;
        view->navigation_ = view->beginNavigation();
        // A local copy, so the delegate still gets this load's object if the callback changes
        // navigation_.
        auto navigation = view->navigation_;
        view->tellNavigationDelegate([&](NavigationDelegate& d, auto& me) { d.webViewDidStartProvisionalNavigation(me, navigation); });
    };
    events.committed = [weak] {
        auto view = weak.lock();
        if (!view) return;
        auto navigation = view->navigation_;
        view->tellNavigationDelegate([&](NavigationDelegate& d, auto& me) { d.webViewDidCommitNavigation(me, navigation); });
    };
    events.finished = [weak] {
        auto view = weak.lock();
        if (!view) return;
        // Moved out before the delegate is told, so navigation_ is already empty for whatever the
        // callback starts next.
        auto navigation = std::move(view->navigation_);
        view->contentDidChange();
        view->tellNavigationDelegate([&](NavigationDelegate& d, auto& me) { d.webViewDidFinishNavigation(me, navigation); });
        view->scrollView()->restateContentSize();
    };
    events.failed = [weak](const Error& error, bool provisional) {
        auto view = weak.lock();
        if (!view) return;
        auto navigation = std::move(view->navigation_);
        view->tellNavigationDelegate([&](NavigationDelegate& d, auto& me) {
            if (provisional) d.webViewDidFailProvisionalNavigationWithError(me, navigation, error);
            else d.webViewDidFailNavigationWithError(me, navigation, error);
        });
    };
    events.processTerminated = [weak](const Error& error) {
        auto view = weak.lock();
        if (!view) return;
        view->navigation_.reset();
        view->tellNavigationDelegate([&](NavigationDelegate& d, auto& me) { d.webViewWebContentProcessDidTerminate(me, error); });
    };
    events.alert = [weak](const std::string& message, const std::string& frameURL, std::function<void()> done) {
        auto view = weak.lock();
        auto delegate = view ? view->uiDelegate() : nullptr;
        FrameInfo frame{true, URLRequest::withURLString(frameURL)};
        // The alert must be completed exactly once: here when the view or delegate is gone or the
        // delegate returns false, otherwise by the delegate through the handler it was given.
        if (!delegate || !delegate->webViewRunJavaScriptAlertPanelWithMessageInitiatedByFrameCompletionHandler(
                             view, message, frame, done))
            done();
    };
    events.createWindow = [weak](const WebNavigation& navigation) {
        auto view = weak.lock();
        auto delegate = view ? view->uiDelegate() : nullptr;
        if (!delegate) return;
        // The delegate is offered a fresh default configuration, not the opening view's, so the
        // opener's user scripts do not carry over by themselves.
        auto configuration = WebViewConfiguration::create();
        auto created = delegate->webViewCreateWebViewWithConfigurationForNavigationActionWindowFeatures(
            view, configuration, makeAction(navigation), WindowFeatures{});
        if (created) created->loadRequest(navigation.request);
    };
    core_->setEvents(std::move(events));
}

void WebKitWebView::decideNavigation(const WebNavigation& navigation, const std::function<void(bool)>& decide) {
    auto delegate = navigationDelegate();
    auto me = std::static_pointer_cast<WebKitWebView>(self());
    // The handler copies decide because the delegate may answer after this call has returned.
    // Cancel becomes decide(false). With no delegate, or one returning false, the navigation is
    // allowed below.
    bool answered = delegate && delegate->webViewDecidePolicyForNavigationActionDecisionHandler(
                                    me, makeAction(navigation),
                                    [decide](NavigationActionPolicy policy) { decide(policy == NavigationActionPolicy::Allow); });
    if (!answered) decide(true);
}

NavigationPtr WebKitWebView::beginNavigation() {
    // Matches a start with the load call that caused it. If loadRequest() returned N1, the next
    // start takes N1 and leaves the pending slot empty, so a later link click gets a new object.
    // Two load calls before a start leave only the second one's object to be taken.
    if (pendingNavigation_) return std::move(pendingNavigation_);
    return std::make_shared<Navigation>();
}

NavigationPtr WebKitWebView::loadRequest(const URLRequest& request) {
    core_->loadRequest(request);
    // The caller gets the same object the delegate will later see, so the two can be compared by
    // pointer.
    return pendingNavigation_ = std::make_shared<Navigation>();
}

NavigationPtr WebKitWebView::loadHTMLStringBaseURL(const std::string& html, const URLPtr& baseURL) {
    core_->loadHTML(html, baseURL);
    return pendingNavigation_ = std::make_shared<Navigation>();
}

NavigationPtr WebKitWebView::reload() {
    core_->reload();
    return pendingNavigation_ = std::make_shared<Navigation>();
}

void WebKitWebView::stopLoading() { core_->stopLoading(); }

NavigationPtr WebKitWebView::goBack() {
    // Leaves before touching pendingNavigation_; an object stored without a load would be taken by
    // the next unrelated start.
    if (!canGoBack()) return nullptr;
    core_->goBack();
    return pendingNavigation_ = std::make_shared<Navigation>();
}

NavigationPtr WebKitWebView::goForward() {
    if (!canGoForward()) return nullptr;
    core_->goForward();
    return pendingNavigation_ = std::make_shared<Navigation>();
}

URLPtr WebKitWebView::URL() const {
    std::string url = core_->currentURL();
    return url.empty() ? nullptr : URLFromEngineAddress(url);
}

void WebKitWebView::setCustomUserAgent(const std::string& agent) {
    customUserAgent_ = agent;
    core_->setUserAgent(agent);
}

namespace {

// Must name the same classes as registerClasses(), since removal goes by this list; a name missing
// here would stay registered when the engine cannot run.
constexpr const char* kWebKitClassNames[] = {"WKWebView", "WKWebViewConfiguration", "WKUserContentController",
                                             "WKUserScript", "WKProcessPool"};

void registerClasses() {
    auto& registry = ClassRegistry::shared();
    registry.registerClass({"WKWebView", "UIView",
                            [] { return ObjectPtr(WebKitWebView::create(Rect(), nullptr)); }, {}, {"setAllowsLinkPreview:"}});
    registry.registerClass({"WKWebViewConfiguration", "Object", [] { return ObjectPtr(WebViewConfiguration::create()); }, {}, {}});
    registry.registerClass({"WKUserContentController", "Object", [] { return ObjectPtr(std::make_shared<UserContentController>()); }, {}, {}});
    // Has no factory, because a script needs its source, injection time and frame choice when
    // constructed.
    registry.registerClass({"WKUserScript", "Object", nullptr, {}, {}});
    registry.registerClass({"WKProcessPool", "Object", [] { return ObjectPtr(std::make_shared<ProcessPool>()); }, {}, {}});
}

// When this file is linked in, a named display is enough to register: the
// engine is not started before main().
[[maybe_unused]] const bool registeredEarly = WebEngine::hasDisplay() && (registerClasses(), true);

} // namespace

WebKitClassRegistration registerWebKitClasses() {
    WebKitClassRegistration result;
    Error error;
    bool canRun = WebKitWebView::isAvailable();
    if (!canRun)
        error = Error::withDescription(kWebEngineErrorDomain, WebEngineErrorNoDisplay,
                                       "No X or Wayland display is named in the environment: web views cannot be made.");
    else if (RunLoop::isMainThread())
        canRun = WebEngine::shared().start(&error);
    if (!canRun) {
        // Undoes what the early registration may have done. For instance, a display is named but
        // the engine fails to start: the classes were registered before main(), and must go so
        // that lookups by name no longer find them.
        for (const char* name : kWebKitClassNames) ClassRegistry::shared().removeClass(name);
        result.reason = error;
        return result;
    }
    registerClasses();
    result.registered = true;
    return result;
}

} // namespace platform
