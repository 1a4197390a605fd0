#pragma once
// DVAMAdapterHTML: the built-in adapter for networks whose mediation entry
// carries the ad itself as HTML ("adxtym_html" in its credentials). It loads
// the HTML into a plain, transparent web view of the banner's size and hands
// the web view to the connector as soon as the page has visibly drawn
// something: every 0.2 s a DVAMWebViewRenderedChecker snapshots the view;
// the first "rendered" answer delivers it, and after 101 "not rendered"
// answers the checks stop (the waterfall's own time-out ends the attempt).
// A navigation to the network's passback address ("adxtym_passback_url",
// same host and path, a trailing "/" aside) or to any URL of the scheme
// "passback" means no ad (code 1). Banners only.
//
// The page is an ad's page like a slot's: it runs in a web process of its own
// (a page that loops or balloons is ended alone, see
// platform::WebViewCore::setRunsInOwnProcess) and under an ad page's budget
// (DVAAdPageWatch: CPU, downloads before a tap, navigations and messages).
// A page that went with its web process, or that its budget stopped, leaves
// an empty view: the network fails with that error, before delivery (the
// waterfall moves on) as after it (the slot hears the shown banner fail).
//
// Errors: domain "com.dovade.ads": 0 interstitials, 1 no ad (passback),
// 2 bad credentials (empty or invalid passback address, missing HTML).
//
// Threads: main thread; the timer runs on the main run loop.
// Ownership: the connector holds the adapter; the adapter holds the
// connector weakly, its web view, page watch and checker strongly and its
// timer weakly; the web view's delegate, the page watch's owner and the
// checker's delegate are the adapter, weakly.
#include "platform/dispatch/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"
#include "platform/web/UIKitWebView.h"
#include "sdk/mediation/DVAMAdNetworkAdapter.h"
#include "sdk/mediation/DVAMWebViewRenderedChecker.h"
#include "sdk/render/DVAAdPageWatch.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAMAdapterHTMLClassName = "DVAMAdapterHTML";
inline constexpr const char* kDVAMHTMLCredentialKey = "adxtym_html";
inline constexpr const char* kDVAMPassbackURLCredentialKey = "adxtym_passback_url";
inline constexpr platform::Seconds kDVAMRenderCheckInterval{0.2};
inline constexpr unsigned kDVAMMaximumRenderChecks = 101;

class DVAMAdapterHTML : public platform::Object,
                        public DVAMAdNetworkAdapter,
                        public DVAMWebViewRenderedCheckerDelegate,
                        public platform::UIKitWebViewDelegate,
                        public DVAAdPageWatchOwner {
public:
    static std::shared_ptr<DVAMAdapterHTML> create();
    ~DVAMAdapterHTML() override;
    std::string className() const override { return kDVAMAdapterHTMLClassName; }

    // ---- DVAMAdNetworkAdapter.
    void initWithDVAMAdNetworkConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) override;
    void getBannerWithSize(DVAAdSize adSize) override;
    void getInterstitial() override { failInterstitialRequest(); }
    void stopBeingDelegate() override;
    bool isBannerAnimationOK(std::int32_t) override { return true; }
    void presentInterstitialFromRootViewController(const platform::ViewControllerPtr&) override {
        failInterstitialRequest();
    }
    std::optional<std::string> adapterVersion() const override { return std::string("1.1"); }

    // ---- Own operations.
    void clearWebView();
    void createWebViewWithSize(DVAAdSize adSize);
    void startRenderingTimer();
    void stopRenderingTimer();
    void failInterstitialRequest();
    static platform::Error errorWithCodeText(std::int64_t code, const std::string& text);
    bool isPassbackRequest(const platform::URLRequest& request) const;
    static bool isPathEquivalentToPath(const std::string& path, const std::string& otherPath);
    static std::string stripTrailingSlashFromPath(const std::string& path);

    const std::shared_ptr<platform::UIKitWebView>& webView() const { return webView_; }
    // The budget of the web view's page (nullptr without a web view).
    const std::shared_ptr<DVAAdPageWatch>& pageWatch() const { return pageWatch_; }
    const platform::URLPtr& passbackURL() const { return passbackURL_; }
    unsigned checkRenderingCount() const { return checkRenderingCount_; }
    bool isRenderingTimerRunning() const;

    // ---- DVAMWebViewRenderedCheckerDelegate.
    void webViewIsRendered(const std::shared_ptr<platform::UIKitWebView>& webView, bool rendered) override;

    // ---- platform::UIKitWebViewDelegate.
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(
        const std::shared_ptr<platform::UIKitWebView>& webView, const platform::URLRequest& request,
        platform::WebViewNavigationType type) override;
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>& webView,
                                              const platform::Error& error) override;

private:
    DVAMAdapterHTML() = default;
    std::shared_ptr<DVAMAdapterHTML> selfAdapter() {
        return std::static_pointer_cast<DVAMAdapterHTML>(shared_from_this());
    }
    void fail(std::int64_t code, const std::string& text);
    // The page went (its process ended, or its budget stopped it): the network fails, once.
    void pageDidGo(const std::shared_ptr<platform::UIKitWebView>& webView, const platform::Error& error);

    // ---- DVAAdPageWatchOwner: the log names the slot's ad unit.
    std::optional<std::string> adUnitIDOfWatchedPage() const override;
    void watchedPageWasStopped(const platform::Error& error) override { pageDidGo(webView_, error); }

    unsigned checkRenderingCount_ = 0;
    std::weak_ptr<platform::Timer> checkRenderingTimer_;
    std::shared_ptr<DVAMWebViewRenderedChecker> webViewRenderedChecker_;
    std::shared_ptr<platform::UIKitWebView> webView_;
    std::shared_ptr<DVAAdPageWatch> pageWatch_;
    platform::URLPtr passbackURL_;
    std::weak_ptr<DVAMAdNetworkConnector> connector_;
};
