#pragma once
// DVAOpener: where an ad's click or open request leaves the page. Each ad view
// delegate makes one and shares it with the handlers that open things; the
// delegate's navigation policy fills in the view controller, the ad view, the
// slot, the navigation URL and the referring URL before each navigation.
// It refuses open actions the user did not touch for while the ad's
// auto-click protection is on, and hands other-app URLs to the application.
// Main thread (platform::assertIsMainThread).
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdView;
class DVAAutoClickProtection;
class DVAMRAIDResizeProperties;
class DVASlot;

class DVAOpener : public platform::Object {
public:
    static std::shared_ptr<DVAOpener> create() { return std::make_shared<DVAOpener>(); }

    std::shared_ptr<platform::ViewController> viewController() const { return viewController_.lock(); }
    void setViewController(const std::shared_ptr<platform::ViewController>& c) { viewController_ = c; }
    std::shared_ptr<DVAAdView> adView() const { return adView_.lock(); }
    void setAdView(const std::shared_ptr<DVAAdView>& adView) { adView_ = adView; }
    std::shared_ptr<DVASlot> slot() const { return slot_.lock(); }
    void setSlot(const std::shared_ptr<DVASlot>& slot) { slot_ = slot; }
    const platform::URLPtr& referringURL() const { return referringURL_; }
    void setReferringURL(platform::URLPtr url) { referringURL_ = std::move(url); }
    const std::optional<std::string>& navigationURLString() const { return navigationURLString_; }
    void setNavigationURLString(std::optional<std::string> url) { navigationURLString_ = std::move(url); }
    const std::shared_ptr<DVAAutoClickProtection>& autoClickProtection() const { return autoClickProtection_; }
    void setAutoClickProtection(std::shared_ptr<DVAAutoClickProtection> p) { autoClickProtection_ = std::move(p); }

    // Whether an open action may run: yes without protection or after a
    // touch; otherwise the refusal is reported and the answer is no.
    bool shouldPerformOpenAction();
    // Records an opening: the slot's click, then its click pings.
    void didOpenURL(const platform::URLPtr& url);
    // Hands a URL to the system (nothing for no URL or a refused open action).
    void openApp(const platform::URLPtr& url);
    // "mailto" and "sms" URLs.
    void openEmailComposer(const platform::URLPtr& url);
    void openSmsComposer(const platform::URLPtr& url);

    // ---- MRAID actions (DVAOpener+MRAID.cpp) ----
    // Refusals reach the page as "onError" through the slot's current ad's
    // MRAID event handler.
    void reportMRAIDErrorAction(const std::string& message, const std::string& action);
    // The banner's own ad view full screen: the page hears "expanding", then
    // "onStateChanged" "expanded"; "collapsed" and "onStateChanged" "default" when it closes.
    void expandToWebAppWithSupportedOrientationsUsingCustomClose(unsigned orientations, bool useCustomClose);
    // The banner's ad view in the rectangle the properties give; a second
    // resize moves it. The page hears "onStateChanged" "resized" and
    // "onSizeChanged" once the properties are accepted, and nothing but the
    // error when they are not.
    void openWebAppWithResizeProperties(const std::shared_ptr<DVAMRAIDResizeProperties>& properties);
    // Always refused.
    void openPromptToStorePictureAtURL(const platform::URLPtr& url);
    void openCalendarWithDictionary(const platform::Dictionary& dictionary);

    std::string className() const override { return "DVAOpener"; }

private:
    std::weak_ptr<platform::ViewController> viewController_;
    std::weak_ptr<DVAAdView> adView_;
    std::weak_ptr<DVASlot> slot_;
    platform::URLPtr referringURL_;
    std::optional<std::string> navigationURLString_;
    std::shared_ptr<DVAAutoClickProtection> autoClickProtection_;
};
