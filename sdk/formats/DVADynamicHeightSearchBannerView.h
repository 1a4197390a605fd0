#pragma once
// DVADynamicHeightSearchBannerView: a self-contained web view banner for
// search ads, whose height is only known once the ad has laid itself out. It
// loads the search ad page of a DVADynamicHeightSearchRequest, listens to the
// page's "zmsg://" navigations for the content height or the failure, grows
// its web view to that height and tells its delegate the size it wants, and
// turns link taps into landing page URLs that carry the click signal.
//
// Only a link navigation that follows a touch-up on this view (within
// kDVASearchBannerTapWindow seconds, by its touch recognizer) counts as a
// tap; a page that navigates by script on its own opens nothing. Heights are
// bounded: not-a-number and negative heights are refused, heights above
// kDVASearchBannerMaxHeight are clamped, and a page gets at most
// kDVASearchBannerMaxResizesPerLoad resize messages per load.
//
// The search ad page is an ad's page like a slot's: it runs in a web process
// of its own (a page that loops or balloons is ended alone, see
// platform::WebViewCore::setRunsInOwnProcess) and under an ad page's budget
// (DVAAdPageWatch: CPU, downloads before a tap, navigations, and its
// messages, which this view reads itself). A page that went with its
// process, or that its budget stopped, fails a loading or shown ad.
//
// Threads: main thread (platform::assertIsMainThread in the operations that
// change state). Refusals of a request reach the delegate on a later
// main-queue turn; page messages arrive on the main thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/web/UIKitWebView.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/render/DVAAdPageWatch.h"

#include <memory>
#include <optional>
#include <string>

class DVADynamicHeightSearchBannerView;
class DVAGestureRecognizer;

inline constexpr const char* kDVAUseCancelledURLErrorKey = "/dovade/ads/use_cancelled_url_error";
// Seconds after a touch-up during which a link navigation counts as the user's tap.
inline constexpr double kDVASearchBannerTapWindow = 1.0;
// The tallest content height a search ad page may ask for (points).
inline constexpr double kDVASearchBannerMaxHeight = 4096.0;
// Resize messages one page load may send; later ones are ignored.
inline constexpr int kDVASearchBannerMaxResizesPerLoad = 64;

enum class DVASearchAdState : std::int32_t {
    NothingRequested = 0,
    Loading = 1,
    Resized = 2,
    Failed = 3,
};

// Every method is optional (false: not implemented).
class DVADynamicHeightSearchBannerViewDelegate {
public:
    virtual ~DVADynamicHeightSearchBannerViewDelegate() = default;
    virtual bool bannerViewDidReceiveAd(const std::shared_ptr<DVADynamicHeightSearchBannerView>&) { return false; }
    virtual bool bannerViewDidUpdateDesiredContentSize(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                                       platform::Size) {
        return false;
    }
    virtual bool bannerViewDidFailToReceiveAdWithError(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                                       const platform::Error&) {
        return false;
    }
    // nullopt: not implemented (a tap then does nothing).
    virtual std::optional<bool> bannerViewDidReceiveLandingPageURL(
        const std::shared_ptr<DVADynamicHeightSearchBannerView>&, const platform::URLPtr&) {
        return std::nullopt;
    }
};

class DVADynamicHeightSearchBannerView : public platform::View,
                                         public platform::UIKitWebViewDelegate,
                                         public platform::GestureRecognizerDelegate,
                                         public DVAAdPageWatchOwner {
public:
    // nullptr when the web engine cannot run.
    static std::shared_ptr<DVADynamicHeightSearchBannerView> createWithFrame(const platform::Rect& frame);
    ~DVADynamicHeightSearchBannerView() override;
    std::string className() const override { return "DVADynamicHeightSearchBannerView"; }

    const std::optional<std::string>& adUnitID() const { return adUnitID_; }
    void setAdUnitID(std::optional<std::string> adUnitID) { adUnitID_ = std::move(adUnitID); }
    std::shared_ptr<DVADynamicHeightSearchBannerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVADynamicHeightSearchBannerViewDelegate> d) { delegate_ = std::move(d); }
    DVASearchAdState adState() const { return adState_; }

    // Loads a DVADynamicHeightSearchRequest; anything else is refused (code 12).
    void loadRequest(const DVARequestPtr& request);
    // The web view's size (zero without one).
    platform::Size currentAdSize() const;
    const std::shared_ptr<platform::UIKitWebView>& adWebView() const { return adWebView_; }
    // The budget of the ad page.
    const std::shared_ptr<DVAAdPageWatch>& pageWatch() const { return pageWatch_; }
    const std::shared_ptr<DVAGestureRecognizer>& gestureRecognizer() const { return gestureRecognizer_; }

    // The web view follows the width only.
    void setFrame(const platform::Rect& frame) override;

    // UIKitWebViewDelegate.
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(
        const std::shared_ptr<platform::UIKitWebView>& webView, const platform::URLRequest& request,
        platform::WebViewNavigationType type) override;
    bool webViewDidFinishLoad(const std::shared_ptr<platform::UIKitWebView>&) override { return true; }
    bool webViewDidFailLoadWithError(const std::shared_ptr<platform::UIKitWebView>& webView,
                                     const platform::Error& error) override;
    // The page went with its web process: a shown or loading ad is a failed one
    // (a load the end cut short has failed already).
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>& webView,
                                              const platform::Error& error) override;

    // GestureRecognizerDelegate: the signal recognizer never blocks the page's gestures.
    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        platform::GestureRecognizer& recognizer, platform::GestureRecognizer& other) override;

private:
    explicit DVADynamicHeightSearchBannerView(const platform::Rect& frame);
    std::shared_ptr<DVADynamicHeightSearchBannerView> selfView() {
        return std::static_pointer_cast<DVADynamicHeightSearchBannerView>(shared_from_this());
    }
    bool configureBannerView();
    void refuseRequest(const std::string& message);
    void handleResizeMessage(const platform::URLPtr& url);
    void updateInternalAdViewHeightAndNotifyDelegateWithHeight(double height);
    void handleLoadFailure(const platform::Error& error);
    bool userTappedRecently() const;
    void handleUserDidTapAdDestinationURL(const platform::URLPtr& url);
    // The page went (its process ended, or its budget stopped it): a loading or shown ad failed.
    void pageDidGo(const platform::Error& error);

    // ---- DVAAdPageWatchOwner: the log names the ad unit.
    std::optional<std::string> adUnitIDOfWatchedPage() const override { return adUnitID_; }
    void watchedPageWasStopped(const platform::Error& error) override { pageDidGo(error); }

    std::shared_ptr<platform::UIKitWebView> adWebView_;
    std::shared_ptr<DVAAdPageWatch> pageWatch_;
    std::shared_ptr<DVAGestureRecognizer> gestureRecognizer_;
    DVASearchAdState adState_ = DVASearchAdState::NothingRequested;
    int resizesThisLoad_ = 0;
    std::optional<std::string> adUnitID_;
    std::weak_ptr<DVADynamicHeightSearchBannerViewDelegate> delegate_;
};
