#pragma once
// DVAUIKitWebView: DVAWebView over the platform's older web view flavour,
// which is always available. Its evaluateJavaScriptFromString runs the script
// synchronously (the SDK core page's commands, see DVAAdViewScriptDelivery);
// the content size is known when a load finishes.
#include "platform/web/UIKitWebView.h"
#include "sdk/web/DVAWebView.h"

class DVAUIKitWebView : public DVAWebView, public platform::UIKitWebViewDelegate {
public:
    // Without a display the wrapper has no platform view and loads nothing.
    static std::shared_ptr<DVAUIKitWebView> create(const platform::Rect& frame,
                                                   const std::shared_ptr<DVAWebViewConfiguration>& configuration = nullptr);
    ~DVAUIKitWebView() override;

    std::shared_ptr<platform::UIKitWebView> platformWebView() const;

    void evaluateJavaScriptFromString(const std::string& script) override;
    bool contentSizeUpdatesSynchronously() const override { return true; }
    platform::URLPtr URL() const override;

    std::string className() const override { return "DVAUIKitWebView"; }

    // Platform callbacks.
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(
        const std::shared_ptr<platform::UIKitWebView>& webView, const platform::URLRequest& request,
        platform::WebViewNavigationType type) override;
    bool webViewDidStartLoad(const std::shared_ptr<platform::UIKitWebView>& webView) override;
    bool webViewDidFinishLoad(const std::shared_ptr<platform::UIKitWebView>& webView) override;
    bool webViewDidFailLoadWithError(const std::shared_ptr<platform::UIKitWebView>& webView,
                                     const platform::Error& error) override;
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>& webView,
                                              const platform::Error& error) override;

protected:
    void platformLoadHTMLStringBaseURL(const std::string& html, const platform::URLPtr& baseURL) override;
    void platformLoadRequest(const platform::URLRequest& request) override;
    void platformReload() override;
    void platformStopLoading() override;
    void platformGoBack() override;
    void platformGoForward() override;

private:
    explicit DVAUIKitWebView(const platform::Rect& frame) : DVAWebView(frame) {}
};
