#pragma once
// DVAOverlayView: hosts a native ad's overlay page, a second web page laid
// over the publisher's native ad view. The ad's main page (in the main ad
// view) asks for the overlay to be loaded ("loadHtml"), shown
// ("showOverlay") and hidden ("hideOverlay"); the two pages send each other
// free-form messages: "sendMessageToNativeJs" from the main page reaches
// the overlay page as the page command "sendMessageToSdk", and
// "sendMessageToSdk" from the overlay page reaches the main page as
// "sendMessageToNativeJs", carrying the overlay page's "id" when it has none
// of its own. The messages are those no message handler takes, reposted as
// notifications with their ad view as object. The overlay view is the
// delegate of its overlay ad view and forwards to a plain ad view delegate,
// whose handlers dispatch the overlay page's messages.
// Hidden when made and whenever another main ad view is set.
//
// Threads: main thread only (platform::assertIsMainThread).
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"
#include "sdk/render/DVAAdView.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdViewDelegate;

class DVAOverlayView : public platform::View, public DVAAdViewDelegateProtocol {
public:
    // A hidden overlay view of zero size.
    static std::shared_ptr<DVAOverlayView> create();
    ~DVAOverlayView() override;
    std::string className() const override { return "DVAOverlayView"; }

    const std::shared_ptr<DVAAdView>& adView() const { return adView_; }
    void setAdView(const std::shared_ptr<DVAAdView>& adView);
    const std::shared_ptr<DVAAdView>& overlayView() const { return overlayView_; }
    const std::optional<std::string>& overlayIdentifier() const { return overlayIdentifier_; }
    const std::optional<platform::Dictionary>& loadOverlayUserInfo() const { return loadOverlayUserInfo_; }

    void handleLoadOverlayView(const platform::Notification& notification);
    void handleShowOverlayView(const platform::Notification& notification);
    void handleHideOverlayView(const platform::Notification& notification);
    void handleHideOverlayNotification(const platform::Notification& notification);
    void handleSendMessageToOverlayView(const platform::Notification& notification);
    void handleSendMessageToAdViewNotification(const platform::Notification& notification);

    // "overlayHtml" with "baseUrl" (else "about:blank"); nothing without both an HTML text and a URL.
    void loadOverlayWithUserInfo(const platform::Dictionary& userInfo);
    void sendMessageToOverlayWithUserInfo(const platform::Dictionary& userInfo);
    void addOverlaySubview();
    void removeOverlaySubview();

    // The overlay ad view's callbacks, forwarded to the plain delegate.
    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override;
    bool adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override;
    // The overlay page went with its web process: the overlay view hides (an
    // empty page would cover the native ad and take its taps) and forgets the
    // page's id, until the main page loads an overlay and shows it again.
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                             const platform::Error& error) override;
    std::shared_ptr<DVAOpener> opener() const override;

private:
    DVAOverlayView();

    std::shared_ptr<DVAOverlayView> selfOverlay() { return std::static_pointer_cast<DVAOverlayView>(self()); }
    void observe(const std::string& name, const std::shared_ptr<DVAAdView>& sender,
                 void (DVAOverlayView::*handler)(const platform::Notification&));

    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAAdView> overlayView_;
    std::shared_ptr<DVAAdViewDelegate> adViewDelegate_;
    std::optional<platform::Dictionary> loadOverlayUserInfo_;
    std::optional<std::string> overlayIdentifier_;
};
