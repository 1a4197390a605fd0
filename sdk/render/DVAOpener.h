#pragma once
// DVAOpener: where an ad's click or open request leaves the page. Each ad view
// delegate makes one and shares it with the handlers that open things; the
// delegate's navigation policy fills in the view controller, the ad view, the
// slot, the navigation URL and the referring URL before each navigation.
//
// Every open action is guarded: while the ad's auto-click protection is on
// the user must have touched the ad (a refusal is reported as spam), and
// screens that take the whole app need an ad view whose orientations the app
// supports. What passes becomes the landing page in the in-app browser (http
// and https only) or the system's browser, the store page of a product (a
// page fetched ahead of the click is shown at once), the publisher's in-app
// purchase, a full-screen web app or MRAID expansion, a mail or message
// composer, or a URL handed to the system. URLs of the schemes in the
// confirmation table ("tel", "facetime"; schemes compared without case) ask
// the user first. Every opening is recorded with the slot: its click, the
// click-through URL for the ad URL stash and its click pings.
//
// Main thread (platform::assertIsMainThread). The system open, the composer
// retry and the composer dismissal run on later main-queue turns.
#include "platform/dispatch/Seconds.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/services/MailComposeViewController.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/services/StoreProductViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class DVAAdAppViewController;
class DVAAdView;
class DVAAdViewSlot;
class DVAAutoClickProtection;
class DVABrowserViewController;
class DVAMRAIDResizeProperties;

inline constexpr const char* kDVAClickthroughConfirmSchemesKey = "/dovade/ads/clickthrough_confirm_schemes";
inline constexpr const char* kDVAShowLandingPageInCustomBrowserKey = "/dovade/ads/show_landing_page_in_custom_browser";
inline constexpr const char* kDVAExpandNotAllowedMessage =
    "Expanding an ad is not allowed until the user interacts with the ad.";
inline constexpr const char* kDVAResizeNotAllowedMessage =
    "Resizing an ad is not allowed until the user interacts with the ad.";
inline constexpr const char* kDVAStorePictureRefusedMessage = "Saving pictures is not permitted in this application.";
inline constexpr const char* kDVACalendarRefusedMessage = "Creating calendar events is not supported.";
// Longest URL the opener hands to the system or a browser (bytes); longer ones are refused.
inline constexpr std::size_t kDVAMaxOpenURLLength = 64 * 1024;
// Seconds between attempts to present a composer while a full-screen ad ignores touches.
inline constexpr platform::Seconds kDVAComposerRetryInterval{0.25};
// Attempts before a composer that never finds a screen is given up.
inline constexpr int kDVAComposerMaxAttempts = 40;

class DVAOpener : public platform::Object,
                  public platform::AlertViewDelegate,
                  public platform::MailComposeViewControllerDelegate,
                  public platform::MessageComposeViewControllerDelegate {
public:
    static std::shared_ptr<DVAOpener> create() { return std::shared_ptr<DVAOpener>(new DVAOpener()); }

    std::shared_ptr<platform::ViewController> viewController() const { return viewController_.lock(); }
    void setViewController(const std::shared_ptr<platform::ViewController>& c) { viewController_ = c; }
    std::shared_ptr<DVAAdView> adView() const { return adView_.lock(); }
    void setAdView(const std::shared_ptr<DVAAdView>& adView) { adView_ = adView; }
    std::shared_ptr<DVAAdViewSlot> slot() const { return slot_.lock(); }
    void setSlot(const std::shared_ptr<DVAAdViewSlot>& slot) { slot_ = slot; }
    const platform::URLPtr& referringURL() const { return referringURL_; }
    void setReferringURL(platform::URLPtr url) { referringURL_ = std::move(url); }
    const std::optional<std::string>& navigationURLString() const { return navigationURLString_; }
    void setNavigationURLString(std::optional<std::string> url) { navigationURLString_ = std::move(url); }
    const std::shared_ptr<DVAAutoClickProtection>& autoClickProtection() const { return autoClickProtection_; }
    void setAutoClickProtection(std::shared_ptr<DVAAutoClickProtection> p) { autoClickProtection_ = std::move(p); }
    // Set when a URL was handed to the system; read and cleared by full-screen ads.
    bool didOpenAnotherApplication() const { return didOpenAnotherApplication_; }
    void setDidOpenAnotherApplication(bool opened) { didOpenAnotherApplication_ = opened; }
    // Told each time openApp hands a URL to the system (at once, or once the
    // user has confirmed), for owners without a slot to tell.
    void setWillLeaveApplicationHandler(std::function<void()> handler) { willLeaveApplicationHandler_ = std::move(handler); }

    // ---- Guards and records.
    // Whether an open action may run: no for an ad view out of sight
    // (adViewIsOutOfSight); yes without protection or after a touch;
    // otherwise the refusal is reported and the answer is no.
    bool shouldPerformOpenAction();
    // An interstitial's ad view outside an app window: in no window or in
    // the placeholder window, before the ad is shown or parked after its
    // close. Other ad views are never out of sight here.
    bool adViewIsOutOfSight() const;
    // No when the ad view is missing or the app supports none of the
    // orientations (nothing reported); otherwise shouldPerformOpenAction.
    bool shouldPerformOpenActionWithOrientations(unsigned mask);
    // Records an opening: the slot's click, the click-through URL (when
    // there is a URL and an ad view), then the click pings.
    void didOpenURL(const platform::URLPtr& url);
    // The controller to present from: the opener's controller when its view
    // is in a window, else the main window's root; then the top of what it presents.
    platform::ViewControllerPtr topViewController() const;

    // ---- Other applications.
    // The confirmation button title for the URL's scheme, or nullopt.
    std::optional<std::string> confirmationMessageForURL(const platform::URLPtr& url) const;
    void confirmClickToURL(const platform::URLPtr& url, const std::string& title);
    // Hands a URL to the system (nothing for no URL, a refused open action or
    // a URL the SDK never hands on); asks first for confirmed schemes.
    void openApp(const platform::URLPtr& url);
    void alertViewClickedButtonAtIndex(platform::AlertView& alertView, long buttonIndex) override;
    // Confirmation alerts waiting for an answer.
    std::size_t pendingConfirmationCount() const;

    // ---- Store pages and purchases.
    void openInAppStoreWithProductIDFallbackURLShouldWaitForFetch(const std::optional<std::string>& productID,
                                                                   const platform::URLPtr& fallbackURL, bool wait);
    void fetchInAppStoreForProductID(const std::optional<std::string>& productID);
    void openInAppStoreFallbackURL(const std::optional<std::string>& productID, const platform::URLPtr& fallbackURL);
    bool hasCachedStoreProductViewControllerForProductID(const std::string& productID) const {
        return cachedStoreProductViewController_.count(productID) > 0;
    }
    void openInAppPurchaseQuantityReportingURLStringFormats(const std::string& productID, std::int64_t quantity,
                                                            std::vector<std::string> reportingURLStringFormats);

    // ---- Landing pages.
    void openBrowserToURLSupportedOrientations(const platform::URLPtr& url, unsigned mask);
    void openWebViewBrowserToURLSupportedOrientations(const platform::URLPtr& url, unsigned mask);
    void openSafariViewControllerToURLSupportedOrientations(const platform::URLPtr& url, unsigned mask);
    // The in-app browser this opener last put on screen, while it is up.
    std::shared_ptr<DVABrowserViewController> browserViewController() const;

    // ---- Full-screen web apps and MRAID.
    void openWebAppSupportedOrientationsUsingCustomClose(const platform::URLPtr& url, unsigned mask, bool customClose);
    void openWebAppWithHTMLSupportedOrientationsUsingCustomClose(const std::string& html, unsigned mask,
                                                                 bool customClose);

    // ---- Composers.
    void openEmailComposer(const platform::URLPtr& url);
    void openSmsComposer(const platform::URLPtr& url);
    // Refused (the composer released, nothing recorded) while another composer of this opener is up.
    void presentComposerControllerForURL(const platform::ViewControllerPtr& composer, const platform::URLPtr& url);
    void mailComposeControllerDidFinishWithResultError(const std::shared_ptr<platform::MailComposeViewController>& composer,
                                                       platform::MailComposeResult result,
                                                       const std::optional<platform::Error>& error) override;
    void messageComposeViewControllerDidFinishWithResult(
        const std::shared_ptr<platform::MessageComposeViewController>& composer,
        platform::MessageComposeResult result) override;

    // ---- MRAID actions (DVAOpener+MRAID.cpp) ----
    // Refusals reach the page as "onError" through the slot's current ad's
    // MRAID event handler, or straight to the ad view when there is none.
    void reportMRAIDErrorAction(const std::string& message, const std::string& action);
    // A resized banner on top stays resized under a new full-screen screen:
    // its page is not told "default" when that screen covers it.
    void disableAutoCollapseForResize();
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
    DVAOpener() = default;

    // Writes a line the page caused (a refusal: `what`, then the page's
    // address or text, cut short) through the log limit of this opener's ad
    // view (DVAAdView::pageLogLimitOf), so that a page that asks again and
    // again fills the log no faster than with its own "log" messages.
    void logPageLine(std::string_view what, std::string_view pageText = {}) const;

    std::shared_ptr<DVAOpener> selfOpener() { return std::static_pointer_cast<DVAOpener>(shared_from_this()); }
    // A refusal of the page's `url`: "why" and the address, through logPageLine.
    void logRefusal(const std::string& why, const platform::URLPtr& url) const;
    void presentComposerAttempt(const platform::ViewControllerPtr& composer, const platform::URLPtr& url, int attempt);
    // Whether the web app this opener last put on screen is still up; a
    // second one is then refused (logged).
    bool refusesWebAppWhileOneIsOnScreen() const;
    // Through the page's overlay proxy; the opening is recorded once it is up, then `afterPresented` runs.
    // Refused (nothing shown or recorded) while another store page of this opener is up.
    void presentStorePage(const std::shared_ptr<platform::StoreProductViewController>& page, const std::string& productID,
                          std::function<void()> afterPresented);

    // Confirmation alert -> the URL it asks about (the alert held weakly).
    std::vector<std::pair<std::weak_ptr<platform::AlertView>, platform::URLPtr>> confirmationAlertURLs_;
    std::set<std::string> allowedAppURLs_;
    bool didOpenAnotherApplication_ = false;
    std::function<void()> willLeaveApplicationHandler_;
    std::weak_ptr<platform::ViewController> viewController_;
    platform::URLPtr referringURL_;
    std::weak_ptr<DVAAdView> adView_;
    std::weak_ptr<DVAAdViewSlot> slot_;
    std::optional<std::string> navigationURLString_;
    std::shared_ptr<DVAAutoClickProtection> autoClickProtection_;
    std::map<std::string, std::shared_ptr<platform::StoreProductViewController>> cachedStoreProductViewController_;
    std::weak_ptr<DVABrowserViewController> browserViewController_;
    // The screens this opener last put up: another of the same kind is refused while one is up.
    std::weak_ptr<platform::StoreProductViewController> storePage_;
    std::weak_ptr<DVAAdAppViewController> webApp_;
    std::weak_ptr<platform::ViewController> composer_;
};
