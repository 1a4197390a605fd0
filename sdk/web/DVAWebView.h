#pragma once
// DVAWebView: the one web view wrapper every SDK page lives in. It wraps a
// platform web view (through DVAUIKitWebView or DVAWebKitWebView), gives both
// the same interface, and adds one delegate protocol for load decisions and
// load events, a content-size delegate, and tracking of the loads the SDK
// itself started so that a load that dies silently can be reported (only
// when "/dovade/ads/wv_request_poll_interval" switches the poll on: a positive
// number of seconds, at least kDVAWebViewMinimumRequestPollInterval and at most a minute).
// Main thread only: the web view and the loads check it (platform::assertIsMainThread).
#include "platform/dispatch/Seconds.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/View.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebViewBase.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class DVAScheduler;
class DVAWebView;

// The shortest poll for loads that died silently, in seconds (as the view monitors' shortest sampling).
inline constexpr double kDVAWebViewMinimumRequestPollInterval = 0.1;

// 0 link clicked, 1 form submitted, 2 back/forward, 3 reload, 4 form resubmitted, 5 other.
using DVAWebViewNavigationType = platform::WebViewNavigationType;

// Load decisions and load events. Every method is optional: a default body
// answers "not implemented" (nullopt or false).
class DVAWebViewDelegate {
public:
    virtual ~DVAWebViewDelegate() = default;
    virtual std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAWebView>& webView,
                                                                                const platform::URLRequest& request,
                                                                                DVAWebViewNavigationType type) {
        return std::nullopt;
    }
    virtual bool webViewDidStartLoad(const std::shared_ptr<DVAWebView>& webView) { return false; }
    virtual bool webViewDidFinishLoad(const std::shared_ptr<DVAWebView>& webView) { return false; }
    virtual bool webViewDidFailLoadWithError(const std::shared_ptr<DVAWebView>& webView, const platform::Error& error) {
        return false;
    }
    // The page's web process ended (a load it cut short failed first); the
    // web view stays usable and its next load gets a live process.
    virtual bool webViewWebContentProcessDidTerminate(const std::shared_ptr<DVAWebView>& webView,
                                                      const platform::Error& error) {
        return false;
    }
    // The completion must be called once when implemented.
    virtual bool webViewRunJavaScriptAlertPanelWithTitleMessageCompletionHandler(
        const std::shared_ptr<DVAWebView>& webView, const std::string& title, const std::string& message,
        std::function<void()> completionHandler) {
        return false;
    }
};

class DVAWebViewContentSizeDelegate {
public:
    virtual ~DVAWebViewContentSizeDelegate() = default;
    virtual bool webViewDidChangeScrollViewContentSize(const std::shared_ptr<DVAWebView>& webView, platform::Size size) {
        return false;
    }
};

class DVAWebView : public platform::View {
public:
    ~DVAWebView() override;

    // The platform view; nullptr when the engine could not make one.
    const std::shared_ptr<platform::WebViewBase>& webView() const { return webView_; }

    std::shared_ptr<DVAWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVAWebViewDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<DVAWebViewContentSizeDelegate> contentSizeDelegate() const { return contentSizeDelegate_.lock(); }
    void setContentSizeDelegate(const std::shared_ptr<DVAWebViewContentSizeDelegate>& delegate) {
        contentSizeDelegate_ = delegate;
    }

    // Loading. A null HTML string is ignored; a null base URL loads the page as "about:blank".
    virtual void loadHTMLStringBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL);
    virtual void loadRequest(const platform::URLRequest& request);
    void stopLoading();
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    // The HTTP status of the page's document; 0 without one (see WebViewCore).
    int mainDocumentStatusCode() const;
    // The interval of the poll for loads that died silently; nullopt when there is no poll.
    std::optional<platform::Seconds> requestPollInterval() const;

    // Runs script in the page; the result is dropped.
    virtual void evaluateJavaScriptFromString(const std::string& script) = 0;
    // Sends the script to the page and returns at once, in either flavour;
    // `ran` is called on the main thread once the page has run it (or it
    // threw), or once it never will (its page went, or no answer came within
    // the engine's bound); at once without a platform view. Scripts run in the
    // order they were sent.
    void evaluateJavaScriptFromStringCompletionHandler(const std::string& script, std::function<void()> ran);
    // Whether the content size is known as soon as a load finishes.
    virtual bool contentSizeUpdatesSynchronously() const = 0;
    virtual platform::URLPtr URL() const = 0;
    std::shared_ptr<platform::WebScrollView> scrollView() const;

    // Geometry follows the wrapper.
    void setFrame(const platform::Rect& frame) override;
    void layoutSubviews() override;
    // The platform view's answers (zero size without one).
    platform::Size intrinsicContentSize() const override;
    platform::Size sizeThatFits(platform::Size size) const override;
    // Both views; the answers and the colour are the platform view's.
    void setOpaque(bool opaque) override;
    bool isOpaque() const override;
    platform::ColorPtr backgroundColor() const override;
    void setBackgroundColor(platform::ColorPtr color) override;

    // Events the flavours report after translating their platform's callbacks.
    void didMakeLoadDecisionWithRequest(bool allowed, const platform::URLRequest& request);
    void didStartLoad();
    void didFinishLoad();
    void didFailLoadWithError(const platform::Error& error);
    void didTerminateWebContentProcess(const platform::Error& error);

    // The poll: a load the SDK started that stopped without a finish or a
    // failure is reported once as a failure of code -1009.
    void notifyDelegateIfRequestFailed();

    // For tests: the state of the load tracking.
    const std::set<std::string>& pendingRequestURLStrings() const { return pendingRequestURLStrings_; }
    const std::optional<std::string>& currentRequestURLString() const { return currentRequestURLString_; }

    std::string className() const override { return "DVAWebView"; }

protected:
    explicit DVAWebView(const platform::Rect& frame);
    // Installs the platform view (once, from the flavour's set-up) and starts the poll when it is on.
    void setWebView(std::shared_ptr<platform::WebViewBase> webView);
    void setUpPoll();
    std::shared_ptr<DVAWebView> selfWebView() { return std::static_pointer_cast<DVAWebView>(self()); }

    // The flavour's own loading.
    virtual void platformLoadHTMLStringBaseURL(const std::string& html, const platform::URLPtr& baseURL) = 0;
    virtual void platformLoadRequest(const platform::URLRequest& request) = 0;
    virtual void platformReload() = 0;
    virtual void platformStopLoading() = 0;
    virtual void platformGoBack() = 0;
    virtual void platformGoForward() = 0;

private:
    void contentSizeDidChange();

    std::shared_ptr<platform::WebViewBase> webView_;
    std::weak_ptr<DVAWebViewDelegate> delegate_;
    std::weak_ptr<DVAWebViewContentSizeDelegate> contentSizeDelegate_;
    platform::Size lastContentSize_;
    std::set<std::string> pendingRequestURLStrings_;
    std::optional<std::string> currentRequestURLString_;
    std::shared_ptr<DVAScheduler> scheduler_;
    int contentSizeObserver_ = 0;
};

// The key under which a load is tracked: the absolute string without one trailing "/".
std::optional<std::string> DVAWebViewPendingURLKey(const platform::URLPtr& url);
