#pragma once
// DVASDKCoreWebView: one hidden ad view running the SDK core page. It owns
// the page's load state, starts (re)loads, holds script commands until the
// page has loaded (at most 50, the oldest dropped first), tells one-time
// observers when a load attempt is over, allows only the navigations the
// page needs, and routes the loaded page's script messages to the SDK core
// message handler, then the active-view handler, then the generic ad view
// delegate. It also keeps the registry of active-view observers.
//
// Every mutable field lives on one serial queue: value reads hop onto it
// synchronously, writes asynchronously (a command sent on the main thread is
// held and, on a loaded page, taken out again in one synchronous visit). Web
// view work and observer calls run on the main queue, never while that queue
// is held; held commands leave it only there, in the order they came. The three web view
// callbacks arrive on the main thread and check it (platform::assertIsMainThread);
// everything else may be called from any thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "sdk/core/DVASDKCoreZMSGHandler.h"
#include "sdk/render/DVAActiveViewZMSGHandler.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/web/DVAAdViewActiveViewMonitoring.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class DVAAdViewDelegate;
class DVACSI;
class DVASDKCoreWebView;

inline constexpr const char* kDVASDKCoreWebViewQueueLabel = "com.dovade.zizad.sdk-core-web-view";
inline constexpr const char* kDVASDKCorePagePath = "/mads/static/sdk/native/sdk-core-v40.html";
inline constexpr std::size_t kDVASDKCoreMaxPendingCommands = 50;
// The measurement receiver code of the SDK core page.
inline constexpr std::uint32_t kDVASDKCoreActiveViewReceiver = 1;

enum DVASDKCoreWebViewState : int {
    DVASDKCoreWebViewStateInitial = 0,
    DVASDKCoreWebViewStateLoadRequested = 1,
    DVASDKCoreWebViewStatePageNavigationStarted = 2,
    DVASDKCoreWebViewStateLoaded = 3,
    DVASDKCoreWebViewStateFailed = 4,
};

// One-time observers of a load attempt; told on the main thread.
class DVASDKCoreWebViewNotification {
public:
    virtual ~DVASDKCoreWebViewNotification() = default;
    virtual void didFinishLoadingSDKCoreInSDKCoreWebView(const std::shared_ptr<DVASDKCoreWebView>& webView) = 0;
};

// The page URL: the ads servers' base (deployment settings) and the page path.
std::string DVASDKCorePageURLString();

class DVASDKCoreWebView : public platform::Object,
                          public DVAActiveViewZMSGHandlerDelegate,
                          public DVAAdViewDelegateProtocol {
public:
    // Builds the hidden web view and its companions; does not load the page.
    // Made on the main thread (the web view needs it); from another thread
    // the view part is built synchronously on the main queue. The page's
    // commands go out as `delivery` says: the SDK core page's own together,
    // awaited in its own web process; a page made for active-view work, which
    // shares its process with other pages, without waiting.
    static std::shared_ptr<DVASDKCoreWebView> createWithConfiguration(
        const std::shared_ptr<DVAWebViewConfiguration>& configuration = nullptr,
        DVAAdViewScriptDelivery delivery = DVAAdViewScriptDelivery::TogetherAwaited);
    ~DVASDKCoreWebView() override;

    void addObserverForOneTimeNotification(const std::shared_ptr<DVASDKCoreWebViewNotification>& observer);
    void removeObserver(const std::shared_ptr<DVASDKCoreWebViewNotification>& observer);
    // (Re)loads the page unless a load is under way, then registers the observer.
    void refreshSDKCoreAndNotifyObserver(const std::shared_ptr<DVASDKCoreWebViewNotification>& observer);
    void notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();

    int state() const;
    void setState(int state);
    bool hasSDKCoreLoadedAtLeastOnce() const;
    void setHasSDKCoreLoadedAtLeastOnce(bool loaded);

    void enqueueJavaScriptCommand(const std::string& command);
    void dispatchPendingJavaScriptCommands();
    void postJSNotificationUserInfo(const std::string& name, const std::optional<platform::Dictionary>& userInfo);
    void willRefreshSDKCore();

    // Ad view delegate protocol.
    std::shared_ptr<DVACSI> CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler) override;
    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    // The page went with its web process: a page that was loaded, loading or
    // failed (a load under way is reported failed just before the process
    // end) counts as never loaded (state 0; commands held for it stay) and
    // the owner's handler is told (main thread); a page never asked for stays
    // as it is.
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                             const platform::Error& error) override;
    using ProcessEndedHandler = std::function<void(const std::shared_ptr<DVASDKCoreWebView>&, const platform::Error&)>;
    // Set once by the owner, before the page is first loaded.
    void setProcessEndedHandler(ProcessEndedHandler handler) { processEndedHandler_ = std::move(handler); }

    // Active-view registry.
    void setActiveViewObserverForActiveViewID(const std::shared_ptr<DVAAdViewActiveViewMonitoring>& observer,
                                              std::uint64_t activeViewID);
    void removeActiveViewObserverForActiveViewID(std::uint64_t activeViewID);
    void clearAllActiveViewInstances();
    bool isActiveViewRunning() const;

    // Active-view messages of the page.
    void activeViewZMSGHandlerDidReceiveUntrackNotificationForActiveViewID(
        const std::shared_ptr<DVAActiveViewZMSGHandler>& handler, std::uint64_t activeViewID) override;
    void activeViewZMSGHandlerDidReceiveVisibilityNotificationForActiveViewID(
        const std::shared_ptr<DVAActiveViewZMSGHandler>& handler, bool visible, std::uint64_t activeViewID) override;

    const std::shared_ptr<DVASDKCoreZMSGHandler>& SDKCoreZMSGHandler() const { return SDKCoreZMSGHandler_; }
    void setSDKCoreZMSGHandler(std::shared_ptr<DVASDKCoreZMSGHandler> handler) {
        SDKCoreZMSGHandler_ = std::move(handler);
    }
    const std::shared_ptr<DVAAdView>& adView() const { return adView_; }
    const std::shared_ptr<DVAActiveViewZMSGHandler>& activeViewZMSGHandler() const { return activeViewZMSGHandler_; }
    const std::shared_ptr<DVACSI>& CSI() const { return CSI_; }
    const std::string& pageURLString() const { return pageURLString_; }
    // For tests: the commands waiting for the page.
    std::vector<std::string> pendingJavaScriptCommands() const;

    std::string className() const override { return "DVASDKCoreWebView"; }

private:
    // The load of the page URL failed: its timing is cancelled and the state is failed.
    void pageLoadDidFail();
    DVASDKCoreWebView() = default;

    struct Locked {
        int state = DVASDKCoreWebViewStateInitial;
        bool hasSDKCoreLoadedAtLeastOnce = false;
        std::deque<std::string> pendingJSCommands;
        std::vector<std::shared_ptr<DVASDKCoreWebViewNotification>> SDKCoreObservers;
        std::map<std::uint64_t, std::weak_ptr<DVAAdViewActiveViewMonitoring>> activeViewObservers;
        std::set<std::uint64_t> runningActiveViewObserverIdentifiers;
    };
    std::shared_ptr<DVASDKCoreWebView> selfWebView() {
        return std::static_pointer_cast<DVASDKCoreWebView>(shared_from_this());
    }
    std::shared_ptr<DVAAdViewActiveViewMonitoring> activeViewObserverForID(std::uint64_t activeViewID) const;

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAAdViewDelegate> adViewDelegate_;
    std::shared_ptr<DVAActiveViewZMSGHandler> activeViewZMSGHandler_;
    std::shared_ptr<DVASDKCoreZMSGHandler> SDKCoreZMSGHandler_;
    std::shared_ptr<DVACSI> CSI_;
    std::string pageURLString_;
    ProcessEndedHandler processEndedHandler_;
};
