#pragma once
// UIKitWebView: the platform's older web view flavour. Every navigation (sub-
// frames included) is put to the delegate, which answers synchronously; a
// refused navigation raises no failure. Its own evaluation of scripts
// (stringByEvaluatingJavaScriptFromString) is synchronous within a bounded
// wait, during which no delegate method of any view is called (policy
// questions, load events and alerts that arrive meanwhile are held back and
// delivered, in order, once the evaluation has returned); one that returns at
// once is the base's (WebViewBase::evaluateJavaScriptCompletionHandler), and
// textOfScriptResult gives its result as this one's text. The page's http(s)
// sub-resources are loaded through the platform's URL loading system, so
// registered URL protocols see them (see WebEngine::setSubresourceLoader).
#include "platform/net/URLRequest.h"
#include "platform/web/WebViewBase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class WebViewNavigationType : int {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5,
};

enum DataDetectorTypes : unsigned {
    DataDetectorTypeNone = 0,
    DataDetectorTypePhoneNumber = 1 << 0,
    DataDetectorTypeLink = 1 << 1,
    DataDetectorTypeAddress = 1 << 2,
    DataDetectorTypeCalendarEvent = 1 << 3,
    DataDetectorTypeAll = ~0u,
};

class UIKitWebView;

class UIKitWebViewDelegate {
public:
    virtual ~UIKitWebViewDelegate() = default;
    // nullopt: not implemented (the load goes ahead).
    virtual std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(
        const std::shared_ptr<UIKitWebView>& webView, const URLRequest& request, WebViewNavigationType type) {
        return std::nullopt;
    }
    virtual bool webViewDidStartLoad(const std::shared_ptr<UIKitWebView>& webView) { return false; }
    virtual bool webViewDidFinishLoad(const std::shared_ptr<UIKitWebView>& webView) { return false; }
    virtual bool webViewDidFailLoadWithError(const std::shared_ptr<UIKitWebView>& webView, const Error& error) {
        return false;
    }
    // The view's web process ended (a load it cut short failed first); the
    // error says why. The view stays usable: its next load gets a live process.
    virtual bool webViewWebContentProcessDidTerminate(const std::shared_ptr<UIKitWebView>& webView, const Error& error) {
        return false;
    }
};

class UIKitWebView : public WebViewBase {
public:
    // nullptr with an error when the engine cannot run (no display).
    static std::shared_ptr<UIKitWebView> create(const Rect& frame = {}, Error* error = nullptr);

    std::string className() const override { return "UIWebView"; }

    std::shared_ptr<UIKitWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIKitWebViewDelegate>& delegate) { delegate_ = delegate; }

    // Loads with the request's header fields ("Referer", "User-Agent" …).
    void loadRequest(const URLRequest& request);
    // A null base URL loads the page as "about:blank".
    void loadHTMLStringBaseURL(const std::string& html, const URLPtr& baseURL);
    void reload();
    void stopLoading();
    void goBack();
    void goForward();
    bool canGoBack() const { return core_->canGoBack(); }
    bool canGoForward() const { return core_->canGoForward(); }
    bool isLoading() const { return core_->isLoading(); }
    // The main frame's current request (the last one allowed), if any.
    const std::optional<URLRequest>& request() const { return request_; }

    // Runs the script in the main frame and returns its result as text ("" for
    // undefined, null, an exception or a script that did not answer within the
    // bound).
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    // A script's result as that text ("" for none).
    static std::string textOfScriptResult(const std::optional<Value>& result);
    double synchronousEvaluationTimeout() const { return evaluationTimeout_; }
    void setSynchronousEvaluationTimeout(double seconds) { evaluationTimeout_ = seconds; }

    // Script alerts: the handler gets the message and must call the
    // completion, which lets the page go on. Without a handler an alert is
    // dismissed at once.
    using AlertHandler = std::function<void(const std::string& message, std::function<void()> completion)>;
    void setAlertHandler(AlertHandler handler) { alertHandler_ = std::move(handler); }

    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool scales) { scalesPageToFit_ = scales; }
    bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
    void setAllowsInlineMediaPlayback(bool allows) { allowsInlineMediaPlayback_ = allows; }
    bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
    void setMediaPlaybackRequiresUserAction(bool required);
    bool mediaPlaybackAllowsAirPlay() const { return mediaPlaybackAllowsAirPlay_; }
    void setMediaPlaybackAllowsAirPlay(bool allows) { mediaPlaybackAllowsAirPlay_ = allows; }
    unsigned dataDetectorTypes() const { return dataDetectorTypes_; }
    void setDataDetectorTypes(unsigned types) { dataDetectorTypes_ = types; }

    UIKitWebView(const Rect& frame, std::shared_ptr<WebViewCore> core);

private:
    void attach();
    void decideNavigation(const WebNavigation& navigation, const std::function<void(bool)>& decide) override;

    std::weak_ptr<UIKitWebViewDelegate> delegate_;
    std::optional<URLRequest> request_;
    AlertHandler alertHandler_;
    double evaluationTimeout_ = 2.0;
    bool scalesPageToFit_ = false;
    bool allowsInlineMediaPlayback_ = false;
    bool mediaPlaybackRequiresUserAction_ = true;
    bool mediaPlaybackAllowsAirPlay_ = true;
    unsigned dataDetectorTypes_ = DataDetectorTypePhoneNumber;
};

} // namespace platform
