#pragma once
// The WebKit flavour of the platform's web view: asynchronous evaluation,
// user scripts, a navigation delegate and a UI delegate, and the
// configuration objects made for it. Registered by name ("WKWebView",
// "WKWebViewConfiguration", "WKUserContentController", "WKUserScript",
// "WKProcessPool") only when the engine can run, because callers look these
// classes up by name to find out whether the flavour is there.
#include "platform/net/URLRequest.h"
#include "platform/web/WebViewBase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class WebKitWebView;

// All WebKit-flavour views share the one engine context; the pool object only
// names it.
class ProcessPool : public Object {
public:
    std::string className() const override { return "WKProcessPool"; }
};

enum class UserScriptInjectionTime : int { AtDocumentStart = 0, AtDocumentEnd = 1 };

class UserScript : public Object {
public:
    UserScript(std::string source, UserScriptInjectionTime time, bool forMainFrameOnly)
        : source_(std::move(source)), time_(time), forMainFrameOnly_(forMainFrameOnly) {}
    static std::shared_ptr<UserScript> create(std::string source, UserScriptInjectionTime time, bool forMainFrameOnly) {
        return std::make_shared<UserScript>(std::move(source), time, forMainFrameOnly);
    }
    std::string className() const override { return "WKUserScript"; }
    const std::string& source() const { return source_; }
    UserScriptInjectionTime injectionTime() const { return time_; }
    bool isForMainFrameOnly() const { return forMainFrameOnly_; }

private:
    std::string source_;
    UserScriptInjectionTime time_;
    bool forMainFrameOnly_;
};

// The user scripts of the views made with it; a script added later applies
// to every later page of those views.
class UserContentController : public Object {
public:
    std::string className() const override { return "WKUserContentController"; }
    const std::vector<std::shared_ptr<UserScript>>& userScripts() const { return scripts_; }
    void addUserScript(const std::shared_ptr<UserScript>& script);
    void removeAllUserScripts();

private:
    friend class WebKitWebView;
    void attach(const std::shared_ptr<WebViewCore>& core);
    std::vector<std::shared_ptr<UserScript>> scripts_;
    std::vector<std::weak_ptr<WebViewCore>> cores_;
};

enum AudiovisualMediaTypes : unsigned {
    AudiovisualMediaTypeNone = 0,
    AudiovisualMediaTypeAudio = 1 << 0,
    AudiovisualMediaTypeVideo = 1 << 1,
    AudiovisualMediaTypeAll = ~0u,
};

class WebViewConfiguration : public Object {
public:
    WebViewConfiguration();
    static std::shared_ptr<WebViewConfiguration> create() { return std::make_shared<WebViewConfiguration>(); }
    std::string className() const override { return "WKWebViewConfiguration"; }

    std::shared_ptr<ProcessPool> processPool;
    std::shared_ptr<UserContentController> userContentController;
    bool allowsInlineMediaPlayback = false;
    bool suppressesIncrementalRendering = false;
    bool allowsAirPlayForMediaPlayback = true;
    unsigned mediaTypesRequiringUserActionForPlayback = AudiovisualMediaTypeAll;
    // The older pair of media settings.
    bool requiresUserActionForMediaPlayback = true;
    bool mediaPlaybackRequiresUserAction = true;
    bool mediaPlaybackAllowsAirPlay = true;
    unsigned dataDetectorTypes = 0;
};

enum class NavigationType : int {
    LinkActivated = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = -1,
};

enum class NavigationActionPolicy : int { Cancel = 0, Allow = 1 };

struct FrameInfo {
    bool isMainFrame = true;
    URLRequest request;
};

struct NavigationAction {
    URLRequest request;
    NavigationType navigationType = NavigationType::Other;
    // Absent when the page asks for a new window.
    std::optional<FrameInfo> targetFrame;
    bool userGesture = false;
};

// One main-frame load, from its provisional start to its end.
class Navigation : public Object {
public:
    std::string className() const override { return "WKNavigation"; }
};
using NavigationPtr = std::shared_ptr<Navigation>;

struct WindowFeatures {};

class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // Returns false when not implemented (the navigation is allowed);
    // otherwise `decisionHandler` must be called once.
    virtual bool webViewDecidePolicyForNavigationActionDecisionHandler(
        const std::shared_ptr<WebKitWebView>& webView, const NavigationAction& action,
        std::function<void(NavigationActionPolicy)> decisionHandler) {
        return false;
    }
    virtual bool webViewDidStartProvisionalNavigation(const std::shared_ptr<WebKitWebView>&, const NavigationPtr&) {
        return false;
    }
    virtual bool webViewDidCommitNavigation(const std::shared_ptr<WebKitWebView>&, const NavigationPtr&) { return false; }
    virtual bool webViewDidFinishNavigation(const std::shared_ptr<WebKitWebView>&, const NavigationPtr&) { return false; }
    virtual bool webViewDidFailNavigationWithError(const std::shared_ptr<WebKitWebView>&, const NavigationPtr&,
                                                   const Error&) {
        return false;
    }
    virtual bool webViewDidFailProvisionalNavigationWithError(const std::shared_ptr<WebKitWebView>&,
                                                              const NavigationPtr&, const Error&) {
        return false;
    }
    // The view's web process ended (a load it cut short failed first); the
    // error says why. The view stays usable: its next load gets a live process.
    virtual bool webViewWebContentProcessDidTerminate(const std::shared_ptr<WebKitWebView>&, const Error&) {
        return false;
    }
};

class UIDelegate {
public:
    virtual ~UIDelegate() = default;
    // A page asks for a new window (after the navigation delegate allowed the
    // action). A returned view loads the action's request; the page's own
    // window handle stays empty either way.
    virtual std::shared_ptr<WebKitWebView> webViewCreateWebViewWithConfigurationForNavigationActionWindowFeatures(
        const std::shared_ptr<WebKitWebView>& webView, const std::shared_ptr<WebViewConfiguration>& configuration,
        const NavigationAction& action, const WindowFeatures& features) {
        return nullptr;
    }
    // Returns false when not implemented (the alert is dismissed at once);
    // otherwise `completionHandler` must be called once.
    virtual bool webViewRunJavaScriptAlertPanelWithMessageInitiatedByFrameCompletionHandler(
        const std::shared_ptr<WebKitWebView>& webView, const std::string& message, const FrameInfo& frame,
        std::function<void()> completionHandler) {
        return false;
    }
};

class WebKitWebView : public WebViewBase {
public:
    // Whether the flavour can run here (a display for the engine).
    static bool isAvailable();
    // nullptr with an error when the engine cannot run.
    static std::shared_ptr<WebKitWebView> create(const Rect& frame,
                                                 std::shared_ptr<WebViewConfiguration> configuration = nullptr,
                                                 Error* error = nullptr);

    std::string className() const override { return "WKWebView"; }

    const std::shared_ptr<WebViewConfiguration>& configuration() const { return configuration_; }

    std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    void setNavigationDelegate(const std::shared_ptr<NavigationDelegate>& d) { navigationDelegate_ = d; }
    std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
    void setUIDelegate(const std::shared_ptr<UIDelegate>& d) { uiDelegate_ = d; }

    NavigationPtr loadRequest(const URLRequest& request);
    NavigationPtr loadHTMLStringBaseURL(const std::string& html, const URLPtr& baseURL);
    NavigationPtr reload();
    void stopLoading();
    NavigationPtr goBack();
    NavigationPtr goForward();
    bool canGoBack() const { return core_->canGoBack(); }
    bool canGoForward() const { return core_->canGoForward(); }
    bool isLoading() const { return core_->isLoading(); }
    // The main frame's URL, nullptr before any load.
    URLPtr URL() const;

    bool allowsLinkPreview() const { return allowsLinkPreview_; }
    void setAllowsLinkPreview(bool allows) { allowsLinkPreview_ = allows; }
    const std::string& customUserAgent() const { return customUserAgent_; }
    void setCustomUserAgent(const std::string& agent);

    WebKitWebView(const Rect& frame, std::shared_ptr<WebViewCore> core, std::shared_ptr<WebViewConfiguration> config);

private:
    void attach();
    void decideNavigation(const WebNavigation& navigation, const std::function<void(bool)>& decide) override;
    NavigationPtr beginNavigation();
    template <typename Call> void tellNavigationDelegate(Call call);

    std::shared_ptr<WebViewConfiguration> configuration_;
    std::weak_ptr<NavigationDelegate> navigationDelegate_;
    std::weak_ptr<UIDelegate> uiDelegate_;
    NavigationPtr pendingNavigation_;  // made by a load call, used by the next start
    NavigationPtr navigation_;         // the main-frame load in progress
    bool allowsLinkPreview_ = true;
    std::string customUserAgent_;
};

// What registerWebKitClasses did: whether the classes are registered, and if
// not, why.
struct WebKitClassRegistration {
    bool registered = false;
    std::optional<Error> reason;
    explicit operator bool() const { return registered; }
};

// Registers the WebKit-flavour classes by name when the engine can run; the
// SDK calls it at start-up (registration from this file's own initialiser
// only happens when the file is linked in). Idempotent, and safe without a
// display: then nothing is registered (classes registered earlier are
// removed) and the reason is a WebEngineErrorNoDisplay error. On the main
// thread it makes sure the display opens by starting the engine; elsewhere a
// display named in the environment is taken as there.
WebKitClassRegistration registerWebKitClasses();

} // namespace platform
