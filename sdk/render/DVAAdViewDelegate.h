#pragma once
// DVAAdViewDelegate: the generic ad view delegate. It decides, per URL,
// whether an ad view's web view may load it, and routes script messages
// ("zmsg" URLs) to its ordered list of message handlers: the URL is parsed
// off the main thread, the message is offered on the main queue to each
// handler in list order (the first taker wins), and a message nobody takes
// is posted through the default notification center under its own name,
// with the ad view as object and the parameters as user info.
// Policy calls and handler actions run on the main thread.
#include "platform/runtime/Object.h"
#include "sdk/core/DVAZMSGHandler.h"
#include "sdk/render/DVAAdView.h"

#include <memory>
#include <vector>

class DVAAdViewDelegate : public platform::Object, public DVAAdViewDelegateProtocol {
public:
    // A delegate whose handler list starts with the active-view handler.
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
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override {
        return true;
    }
    bool adViewWillLoadContent(const std::shared_ptr<DVAAdView>& adView) override;

    // Replays the held-back messages of every handler (on the main thread).
    void adViewDidMoveToPlacement(const std::shared_ptr<DVAAdView>& adView);

    virtual bool handlesClicks() const { return true; }
    // Whether an http(s) navigation of a loaded ad counts as a click; it
    // needs the ad's slot, which a plain delegate does not have.
    virtual bool shouldTreatNavigationTypeAsClick(DVAWebViewNavigationType type) const { return false; }

    void addZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler);
    const std::vector<std::shared_ptr<DVAZMSGHandler>>& ZMSGHandlers() const { return ZMSGHandlers_; }
    // Parses the message (call it off the main thread) and offers it on the main queue.
    void handleZMSGURLAdView(const platform::URLPtr& url, const std::shared_ptr<DVAAdView>& adView);

    bool hasLoadedAtLeastOnce() const { return hasLoadedAtLeastOnce_; }
    std::string className() const override { return "DVAAdViewDelegate"; }

    DVAAdViewDelegate() = default;

private:
    static void dispatchZMSGURL(std::vector<std::shared_ptr<DVAZMSGHandler>> handlers, const platform::URLPtr& url,
                                std::shared_ptr<DVAAdView> adView);

    std::vector<std::shared_ptr<DVAZMSGHandler>> ZMSGHandlers_;
    bool contentRendered_ = false;
    bool hasLoadedAtLeastOnce_ = false;
};
