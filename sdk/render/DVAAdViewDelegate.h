#pragma once
// DVAAdViewDelegate: the generic ad view delegate. It decides, per URL,
// whether an ad view's web view may load it (the navigation policy), turns
// taps on http(s) links of a loaded ad into clicks, hands other schemes to
// its opener, and routes script messages ("zmsg" URLs) to its ordered list
// of message handlers: the URLs are parsed off the main thread on one serial
// queue, so messages keep the order the page sent them in; each message is
// offered on the main queue to each handler in list order (the first taker
// wins), and a message nobody takes is posted through the default
// notification center under its own name, with the ad view as object and
// the parameters as user info. Subclasses add handlers and load behaviour
// (DVABannerAdViewDelegate).
// Policy calls and handler actions run on the main thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVACSIZMSGHandler.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <atomic>
#include <memory>
#include <vector>

class DVAOpener;

// A link tapped sooner than this after the ad loaded is no click (seconds).
inline constexpr double kDVAMinimumClickDelayAfterLoad = 0.15;

class DVAAdViewDelegate : public platform::Object, public DVAAdViewDelegateProtocol, public DVACSIZMSGHandlerDelegate {
public:
    // A delegate with the base handler list.
    static std::shared_ptr<DVAAdViewDelegate> create();

    // The outer decision (subclasses override it and call up to it).
    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override;
    // The navigation policy proper.
    bool adViewDelegateAdViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                      const platform::URLRequest& request,
                                                                      DVAWebViewNavigationType type);
    bool adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) override { return true; }
    // Tells the page the application's orientation.
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override {
        return true;
    }
    bool adViewWillLoadContent(const std::shared_ptr<DVAAdView>& adView) override;
    // Tells every handler (DVAZMSGHandler::adViewPageWillGo).
    bool adViewPageWillGo(const std::shared_ptr<DVAAdView>& adView) override;
    // Replays the held-back messages of every handler (on the main thread).
    bool adViewDidMoveToPlacement(const std::shared_ptr<DVAAdView>& adView, const platform::ObjectPtr& placement) override;
    std::shared_ptr<DVAOpener> opener() const override { return opener_; }
    std::shared_ptr<DVACSI> CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler) override { return nullptr; }

    virtual bool handlesClicks() const { return true; }
    // Whether a navigation of a loaded ad counts as a click: the opener's
    // slot is not failing, rendering or invalidated, the navigation is no
    // back/forward or reload, 0.15 s have passed since the ad loaded, and the
    // ad view was touched.
    bool shouldTreatNavigationTypeAsClick(DVAWebViewNavigationType type) const;
    // "deeplink+://navigate?primaryUrl=…&primaryTrackingUrl=…&fallbackUrl=…&fallbackTrackingUrl=…"
    void handleDeeplinkPlusURL(const platform::URLPtr& url);

    void addZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler);
    const std::vector<std::shared_ptr<DVAZMSGHandler>>& ZMSGHandlers() const { return ZMSGHandlers_; }
    // Parses the message on the parsing queue and offers it on the main queue,
    // within the ad view's message budget (DVAAdPageBudget): a message
    // past it is dropped, and the one that overdraws it stops the ad view's
    // page (DVAAdView::stopPageOverBudget).
    void handleZMSGURLAdView(const platform::URLPtr& url, const std::shared_ptr<DVAAdView>& adView);

    bool hasLoadedAtLeastOnce() const { return hasLoadedAtLeastOnce_; }
    std::string className() const override { return "DVAAdViewDelegate"; }

    ~DVAAdViewDelegate() override;

protected:
    DVAAdViewDelegate();

    // The sixteen handlers every ad view delegate starts with (those that exist).
    void addBaseZMSGHandlers();
    // Has the engine draw the ad view's page as it is now, for the view's next
    // drawing: the view otherwise draws the engine's last picture of the page,
    // and the page's scripts may have drawn since. The main loop runs while
    // the engine draws (a couple of seconds at most).
    static void takeFreshPictureOfPage(const std::shared_ptr<DVAAdView>& adView);

private:
    std::shared_ptr<DVAOpener> opener_;
    std::vector<std::shared_ptr<DVAZMSGHandler>> ZMSGHandlers_;
    // The budget of messages handed in without an ad view.
    std::shared_ptr<DVAAdPageBudget> budget_ = std::make_shared<DVAAdPageBudget>();
    bool contentRendered_ = false;
    bool hasLoadedAtLeastOnce_ = false;
};

// The one serial queue on which script message URLs are parsed.
std::shared_ptr<platform::DispatchQueue> DVAZMSGParsingQueue();
inline constexpr const char* kDVAZMSGParsingQueueLabel = "com.dovade.zizad.script-messages";
