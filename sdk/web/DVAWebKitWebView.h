#pragma once
// DVAWebKitWebView: DVAWebView over the WebKit flavour, found by class name
// and used only when a configuration asks for it. Scripts run
// asynchronously. Before each load it adds, once each, a user script that
// points the page's "mraid.js" script tags at the SDK's MRAID
// implementation (when its MRAID delegate names one) and one that fixes the
// page's viewport. A page that asks for a new window reaches the delegate as
// a navigation request; no second web view is ever made.
#include "platform/web/WebKitWebView.h"
#include "sdk/web/DVAWebView.h"

class DVAWebKitWebView;

class DVAWebKitWebViewMRAIDDelegate {
public:
    virtual ~DVAWebKitWebViewMRAIDDelegate() = default;
    // The MRAID implementation script URL, or nullopt for none.
    virtual std::optional<std::string> MRAIDJavaScriptURLStringForWebView(const std::shared_ptr<DVAWebKitWebView>& webView) {
        return std::nullopt;
    }
};

class DVAWebKitWebView : public DVAWebView, public platform::NavigationDelegate, public platform::UIDelegate {
public:
    // Whether the platform has the WebKit flavour (looked up by class name).
    static bool isAvailable();
    // nullptr when the flavour is not available.
    static std::shared_ptr<DVAWebKitWebView> create(const platform::Rect& frame,
                                                    const std::shared_ptr<DVAWebViewConfiguration>& configuration = nullptr);

    // WebKit navigation types (-1 … 4) as the delegate sees them; anything outside gives 5.
    static DVAWebViewNavigationType navigationTypeFromWebKit(int type);

    std::shared_ptr<platform::WebKitWebView> platformWebView() const;
    std::shared_ptr<DVAWebKitWebViewMRAIDDelegate> MRAIDDelegate() const { return MRAIDDelegate_.lock(); }
    void setMRAIDDelegate(const std::shared_ptr<DVAWebKitWebViewMRAIDDelegate>& d) { MRAIDDelegate_ = d; }

    void loadHTMLStringBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL) override;
    void loadRequest(const platform::URLRequest& request) override;
    void evaluateJavaScriptFromString(const std::string& script) override;
    bool contentSizeUpdatesSynchronously() const override { return false; }
    platform::URLPtr URL() const override;

    // Adds a main-frame user script (0 document start, 1 document end).
    void addUserScriptInjectionTime(const std::string& source, platform::UserScriptInjectionTime time);
    void loadUserScripts();
    bool isMRAIDLoaded() const { return isMRAIDLoaded_; }
    bool isViewportLoaded() const { return isViewportLoaded_; }

    std::string className() const override { return "DVAWebKitWebView"; }

    // Platform callbacks.
    bool webViewDecidePolicyForNavigationActionDecisionHandler(
        const std::shared_ptr<platform::WebKitWebView>& webView, const platform::NavigationAction& action,
        std::function<void(platform::NavigationActionPolicy)> decisionHandler) override;
    bool webViewDidCommitNavigation(const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationPtr&) override;
    bool webViewDidFinishNavigation(const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationPtr&) override;
    bool webViewDidFailNavigationWithError(const std::shared_ptr<platform::WebKitWebView>&, const platform::NavigationPtr&,
                                           const platform::Error& error) override;
    bool webViewDidFailProvisionalNavigationWithError(const std::shared_ptr<platform::WebKitWebView>&,
                                                      const platform::NavigationPtr&, const platform::Error& error) override;
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::WebKitWebView>&,
                                              const platform::Error& error) override;
    std::shared_ptr<platform::WebKitWebView> webViewCreateWebViewWithConfigurationForNavigationActionWindowFeatures(
        const std::shared_ptr<platform::WebKitWebView>& webView,
        const std::shared_ptr<platform::WebViewConfiguration>& configuration, const platform::NavigationAction& action,
        const platform::WindowFeatures& features) override;
    bool webViewRunJavaScriptAlertPanelWithMessageInitiatedByFrameCompletionHandler(
        const std::shared_ptr<platform::WebKitWebView>& webView, const std::string& message,
        const platform::FrameInfo& frame, std::function<void()> completionHandler) override;

protected:
    void platformLoadHTMLStringBaseURL(const std::string& html, const platform::URLPtr& baseURL) override;
    void platformLoadRequest(const platform::URLRequest& request) override;
    void platformReload() override;
    void platformStopLoading() override;
    void platformGoBack() override;
    void platformGoForward() override;

private:
    explicit DVAWebKitWebView(const platform::Rect& frame) : DVAWebView(frame) {}

    void loadMRAID();
    void loadViewport();

    std::weak_ptr<DVAWebKitWebViewMRAIDDelegate> MRAIDDelegate_;
    bool isMRAIDLoaded_ = false;
    bool isViewportLoaded_ = false;
    bool scalesPageToFit_ = false;
};

// The page scripts, with "@MRAID_URL@" standing for the implementation URL in the first.
extern const char* const kDVAMRAIDReplacementScript;
extern const char* const kDVAViewportScript;
