/*
 * Carries out what an ad's page asks to open: other applications, store pages, purchases, landing
 * pages, full-screen web apps and composers. The open methods run on the main thread, pass
 * shouldPerformOpenAction, directly or through the orientation check, and record an accepted open
 * with didOpenURL, which drives the slot's click pings. URLs that are not web pages go to openApp,
 * which is also the way out when a store page fails to load or no controller can present a
 * browser. The last store page, composer, browser and web app are held weakly, so a repeated
 * request is refused while one is up. Store loads reach the opener through a weak pointer; a
 * composer's retry holds it strongly.
 */
#include "sdk/render/DVAOpener.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/services/SafariViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVASafariViewControllerSupport.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVABrowserViewController.h"
#include "sdk/render/DVAInAppPurchase.h"
#include "sdk/render/DVAMailComposeDelegateProxy.h"
#include "sdk/render/DVAMessageComposeDelegateProxy.h"
#include "sdk/render/DVAComposerRelease.h"
#include "sdk/render/DVAOverlayProxy.h"
#include "sdk/render/DVASKStoreProductViewControllerDelegate.h"
#include "sdk/render/DVASupplementalAdAppViewController.h"
#include "sdk/render/DVAViewController.h"

#include <algorithm>

namespace {

// A null URL and a URL without a scheme both give an empty string, which isRefusedScheme refuses.
std::string lowercasedScheme(const platform::URLPtr& url) {
    return url ? platform::asciiLowercased(url->scheme().value_or("")) : std::string();
}

// Schemes that run or read something inside the app rather than open
// another one; the SDK never hands them to the system.
bool isRefusedScheme(const std::string& scheme) {
    static const char* const refused[] = {"javascript", "vbscript", "file", "data", "about", "blob", "zmsg"};
    // The comparison is exact, so the caller must pass the scheme in lower case already, as
    // lowercasedScheme returns it.
    return scheme.empty() || std::any_of(std::begin(refused), std::end(refused),
                                         [&](const char* name) { return scheme == name; });
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. Only
// a missing value gives an empty list.
std::vector<std::string> splitAtComma(const platform::Value* value) {
    std::vector<std::string> parts;
    if (!value) return parts;
    const std::string text = value->stringValue();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// Keeps a missing field apart from an empty one: no value gives nullopt, while a field present
// without text gives an empty string.
std::optional<std::string> optionalString(const platform::Value* value) {
    if (!value) return std::nullopt;
    return value->stringValue();
}

// The address part of a "mailto:" or "sms:" URL and its fields.
std::pair<std::string, platform::Dictionary> composerParts(const platform::URLPtr& url, std::size_t prefixLength) {
    // prefixLength counts the scheme with its colon, 7 for "mailto:" and 4 for "sms:". For
    // "sms:555?body=Hi" the rest is "555?body=Hi", the question mark is at 3, the address is "555"
    // and the fields come from the query with lower-case keys. The address itself is not decoded
    // here.
    const std::string text = url->absoluteString();
    const std::string rest = text.size() > prefixLength ? text.substr(prefixLength) : std::string();
    const std::size_t question = rest.find('?');
    if (question == std::string::npos) return {rest, {}};
    return {rest.substr(0, question), dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, true)};
}

// Whether the screen an opener last put up (a store page, a composer) is
// still presented: one of each per ad at a time.
template <typename Controller> bool isStillPresented(const std::weak_ptr<Controller>& screen) {
    // Being alive is not enough: a controller that was created but has no presenting controller,
    // or has been dismissed while something still holds it, does not block a new one.
    auto controller = screen.lock();
    return controller && controller->presentingViewController();
}

} // namespace

// ---- Guards and records ----

void DVAOpener::logPageLine(std::string_view what, std::string_view pageText) const {
    DVAAdView::pageLogLimitOf(adView())->log(what, pageText);
}

// The reason and the URL are logged as separate arguments, so the text that came from the page
// stays apart from the SDK's own words. A null URL logs as empty text.
void DVAOpener::logRefusal(const std::string& why, const platform::URLPtr& url) const {
    logPageLine(why + " ", url ? url->absoluteString() : std::string());
}

bool DVAOpener::adViewIsOutOfSight() const {
    auto adView = this->adView();
    // Without an ad view there is nothing to judge by, so the action is not refused on this
    // ground; the touch check in shouldPerformOpenAction still applies.
    if (!adView) return false;
    // Only an interstitial's ad view is out of sight outside an app window:
    // other ad views (a native ad's support page among them) may live in the
    // placeholder window for good, and their clicks open as usual.
    auto slot = this->slot();
    auto placement = slot ? slot->placement() : nullptr;
    if (!placement || !platform::isKindOfClass(placement.get(), "DVAInterstitial")) return false;
    // Not yet shown (in no window, or in the placeholder window where ad views
    // live), or parked there after its close to send its last pings: its page
    // shows nothing over the app.
    auto window = adView->window();
    return !window || window == DVAApplication::sharedInstance()->placeholderWindow();
}

// The common guard of the open actions. It first refuses an interstitial that is not on screen,
// then, when click protection is on, wants a touch on the ad. It is asked again on later steps,
// such as a fallback URL or a confirmed alert, so it must stay cheap to repeat and must not record
// a click itself.
bool DVAOpener::shouldPerformOpenAction() {
    if (adViewIsOutOfSight()) {
        logPageLine("An open action of an ad not on screen was refused.");
        return false;
    }
    auto adView = this->adView();
    // With no protection object, or with it switched off, opens without a touch are allowed; the
    // out-of-sight check above has still been applied.
    if (!autoClickProtection_ || !autoClickProtection_->enabled()) return true;
    if (adView && adView->touched()) return true;
    // Reached with protection on and no touch seen, which includes the case of no ad view at all.
    // The refused open is reported along with the URL the page was navigating to.
    autoClickProtection_->reportSpamOpenActionWithAdDebugDialogStringNavigationURLString(
        adView ? adView->adDebugDialogString() : std::nullopt, navigationURLString_);
    logPageLine("An open action the user did not touch the ad for was refused.");
    return false;
}

bool DVAOpener::shouldPerformOpenActionWithOrientations(unsigned mask) {
    auto adView = this->adView();
    // Orientation is checked first, so an open the ad's screen could not show is turned down
    // without being reported as an untouched click.
    if (!adView || !dva_supportsOrientations(*adView, mask)) return false;
    return shouldPerformOpenAction();
}

// Records one accepted click: the slot is told, the URL is stashed for the ad view, then the click
// URLs are pinged. A null URL, as expand and resize pass, skips only the stash and still counts as
// a click. Call it once for each open, after the refusals, or the click is counted twice or for
// nothing.
void DVAOpener::didOpenURL(const platform::URLPtr& url) {
    auto slot = this->slot();
    if (slot) slot->adWasClicked();
    if (auto adView = this->adView(); adView && url) DVAAdURLStash::sharedInstance()->adViewDidClickThroughToURL(adView, url);
    if (slot) slot->pingClickURLs();
}

// Starts from the opener's own controller if its view is loaded and in a window, otherwise from
// the main window's root, then follows presented controllers to the last one, since a controller
// that already presents another cannot present a second. The result is null when there is no main
// window or it has no root, so callers that need a screen check for it.
platform::ViewControllerPtr DVAOpener::topViewController() const {
    platform::ViewControllerPtr controller = viewController();
    if (!controller || !controller->isViewLoaded() || !controller->view()->window()) {
        auto window = DVAApplication::sharedInstance()->mainWindow();
        controller = window ? window->rootViewController() : nullptr;
    }
    // Bounded: a cycle of presented controllers cannot hold the walk.
    for (int depth = 0; controller && controller->presentedViewController() && depth < 64; ++depth)
        controller = controller->presentedViewController();
    return controller;
}

// ---- Other applications ----

std::optional<std::string> DVAOpener::confirmationMessageForURL(const platform::URLPtr& url) const {
    if (!url) return std::nullopt;
    const std::string scheme = lowercasedScheme(url);
    // Schemes compare without case on both sides: "TEL:555" asks as "tel:555" does.
    const platform::Value stored = platform::UserDefaults::standard()->objectForKey(kDVAClickthroughConfirmSchemesKey);
    // A stored table replaces the built-in questions altogether: if it lists only "sms", a "tel"
    // URL opens without asking. An entry whose title is not a string is passed over.
    if (const platform::Dictionary* table = stored.asDictionary()) {
        for (const auto& [key, title] : *table)
            if (platform::asciiLowercased(key) == scheme && title.isString()) return title.stringValue();
        return std::nullopt;
    }
    // These defaults apply only when no table is stored. The returned text becomes the title of
    // the alert's confirming button.
    if (scheme == "tel") return std::string("Call");
    if (scheme == "facetime") return std::string("FaceTime");
    return std::nullopt;
}

// Asks the user before the app is left. The message is what follows the first colon, so "tel:555"
// shows "555" with a button titled "Call" beside "Cancel". The URL must not be null.
void DVAOpener::confirmClickToURL(const platform::URLPtr& url, const std::string& title) {
    const std::string text = url->absoluteString();
    const std::size_t colon = text.find(':');
    const std::string message = colon == std::string::npos ? text : text.substr(colon + 1);
    auto alert = platform::AlertView::create("", message, selfOpener(), std::string("Cancel"), {title});
    // The pair is stored before the alert is shown, because the answer arrives with the alert
    // alone and this list is the only way back to its URL. The alert is held weakly, so an entry
    // whose alert has gone counts as expired.
    confirmationAlertURLs_.emplace_back(alert, url);
    alert->show();
}

// Counts only questions whose alert still exists; expired entries can stay in the list until
// openApp next clears them.
std::size_t DVAOpener::pendingConfirmationCount() const {
    return static_cast<std::size_t>(std::count_if(confirmationAlertURLs_.begin(), confirmationAlertURLs_.end(),
                                                   [](const auto& entry) { return !entry.first.expired(); }));
}

// Hands a URL to the system. The length limit and the refused schemes come before the click guard,
// so a URL that could never open is not reported as an untouched click. A scheme that needs
// confirming stops at the question, and the click is recorded only when the method is entered
// again after the user's consent.
void DVAOpener::openApp(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    if (!url) return;
    if (url->absoluteString().size() > kDVAMaxOpenURLLength) {
        logRefusal("A click URL longer than the SDK opens was refused:", url);
        return;
    }
    if (isRefusedScheme(lowercasedScheme(url))) {
        logRefusal("A click URL the SDK does not open outside the app was refused:", url);
        return;
    }
    if (!shouldPerformOpenAction()) return;
    // Consent is kept for the whole URL text, not the scheme: after "tel:555" is confirmed,
    // "tel:556" still asks.
    if (auto title = confirmationMessageForURL(url); title && !allowedAppURLs_.count(url->absoluteString())) {
        // A page that repeats the request while the user is asked gets one question.
        confirmationAlertURLs_.erase(std::remove_if(confirmationAlertURLs_.begin(), confirmationAlertURLs_.end(),
                                                    [](const auto& entry) { return entry.first.expired(); }),
                                     confirmationAlertURLs_.end());
        for (const auto& [alert, asked] : confirmationAlertURLs_) {
            // Alerts are matched by the full URL text, so a question about a different URL can
            // still be put while this one waits.
            if (asked->absoluteString() == url->absoluteString()) {
                logRefusal("A click URL already waiting for the user's answer was dropped:", url);
                return;
            }
        }
        confirmClickToURL(url, *title);
        return;
    }
    // The click is recorded and the slot and the handler are told before the open is queued, so
    // they hear of it while the app is still in front.
    didOpenURL(url);
    auto slot = this->slot();
    if (slot) slot->adWillLeaveApplication();
    didOpenAnotherApplication_ = true;
    if (slot) slot->willLeaveAppDueToClick();
    if (willLeaveApplicationHandler_) willLeaveApplicationHandler_();
    // The system opens it after the current event has finished.
    platform::URLPtr copy = platform::URL::create(url->absoluteString());
    // If the text does not parse a second time, the URL that was passed in is used, so the queued
    // block never holds null.
    if (!copy) copy = url;
    // The block captures only the URL, so the open goes ahead even if the ad and its opener are
    // gone by then.
    platform::OperationQueue::main()->addOperation([copy] { DVAApplication::sharedInstance()->openURL(copy); });
}

// Finds the question by the identity of its alert. An alert not in the list is ignored, and any
// button other than the confirming one just drops the entry, so the same URL asks again next time.
void DVAOpener::alertViewClickedButtonAtIndex(platform::AlertView& alertView, long buttonIndex) {
    auto entry = std::find_if(confirmationAlertURLs_.begin(), confirmationAlertURLs_.end(),
                              [&](const auto& candidate) { return candidate.first.lock().get() == &alertView; });
    if (entry == confirmationAlertURLs_.end()) return;
    // The URL is copied out first because erasing the entry destroys it.
    platform::URLPtr url = entry->second;
    confirmationAlertURLs_.erase(entry);
    if (url && buttonIndex == alertView.firstOtherButtonIndex()) {
        // The URL must be in the allowed set before openApp runs, or the same question would come
        // up again. openApp repeats its other checks, so consent does not bypass the click guard.
        // Nothing here takes the URL out again, so this opener does not ask about it a second
        // time.
        allowedAppURLs_.insert(url->absoluteString());
        openApp(url);
    }
}

// ---- Store pages and purchases ----

void DVAOpener::presentStorePage(const std::shared_ptr<platform::StoreProductViewController>& page,
                                 const std::string& productID, std::function<void()> afterPresented) {
    if (isStillPresented(storePage_)) {
        // One store page per ad at a time: a page that repeats the open
        // while its store page is up gets no second one, and no second click.
        logPageLine("A store page was refused while the ad's store page is open.");
        return;
    }
    storePage_ = page;
    // Reuses the overlay proxy already tied to the page, as the open methods create it beforehand,
    // and makes one only for a page that has none.
    auto proxy = DVAOverlayProxy::overlayProxyForViewController(page);
    if (!proxy) proxy = DVAOverlayProxy::createWithViewController(page);
    if (!proxy) return;
    proxy->setSlot(slot());
    std::weak_ptr<DVAOpener> weakSelf = selfOpener();
    // This URL only identifies the click for the record: product "123" is stored as
    // "iTunesApp:123" and is not opened.
    platform::URLPtr storeURL = platform::URL::create("iTunesApp:" + productID);
    proxy->presentFromViewControllerCompletion(topViewController(), [weakSelf, storeURL, afterPresented] {
        // The click is recorded once the page is on screen, not when it was asked for, so a
        // presentation that does not complete leaves no click. afterPresented runs even if the
        // opener has gone.
        if (auto self = weakSelf.lock()) self->didOpenURL(storeURL);
        if (afterPresented) afterPresented();
    });
}

// Shows a store page by one of three routes: a page fetched earlier at once, a new page at once
// while its product loads, or, with wait set, a new page only after the load succeeds. The cached
// route has its product already and so never uses the fallback URL.
void DVAOpener::openInAppStoreWithProductIDFallbackURLShouldWaitForFetch(const std::optional<std::string>& productID,
                                                                         const platform::URLPtr& fallbackURL, bool wait) {
    platform::assertIsMainThread();
    if (!shouldPerformOpenAction()) return;
    const std::string product = productID.value_or("");
    if (auto cached = cachedStoreProductViewController_.find(product); cached != cachedStoreProductViewController_.end()) {
        // A page fetched ahead of the click is shown at once, and only once.
        auto page = cached->second;
        // Taken out of the cache before it is presented, so the next click on this product starts
        // with a new page.
        cachedStoreProductViewController_.erase(cached);
        DVAOverlayProxy::createWithViewController(page);
        page->setDelegate(DVASKStoreProductViewControllerDelegate::sharedInstance());
        presentStorePage(page, product, nullptr);
        return;
    }
    auto page = platform::StoreProductViewController::create();
    DVAOverlayProxy::createWithViewController(page);
    page->setDelegate(DVASKStoreProductViewControllerDelegate::sharedInstance());
    std::weak_ptr<DVAOpener> weakSelf = selfOpener();
    std::weak_ptr<platform::StoreProductViewController> weakPage = page;
    // A page whose product fails to load closes and the fallback URL opens
    // instead; a page still coming on screen then closes once it is up (a
    // dismissal during the presentation would never finish).
    struct Load {
        // Stays true until the presentation's completion runs. The load and the presentation can
        // finish in either order, and these two flags, shared by both callbacks, let the later one
        // do the closing.
        bool appearing = true;
        bool failedWhileAppearing = false;
    };
    auto load = std::make_shared<Load>();
    // Closes the page through its delegate first, then opens the fallback. With a null fallback
    // the page just closes, since openApp returns on null. The page is held weakly here, so a page
    // already gone opens nothing.
    auto closeAndFallBack = [weakSelf, weakPage, fallbackURL] {
        auto page = weakPage.lock();
        if (!page) return;
        if (auto delegate = page->delegate()) delegate->productViewControllerDidFinish(page);
        if (auto self = weakSelf.lock()) self->openApp(fallbackURL);
    };
    // The completion holds the page strongly, so a page not yet presented stays alive while its
    // product loads, and the opener weakly, so a slow load does not keep the ad alive.
    page->loadProductWithParametersCompletion(
        platform::Dictionary{{platform::kStoreProductParameterITunesItemIdentifier,
                              platform::Value(platform::Value(product).integerValue())}},
        [weakSelf, page, product, wait, load, closeAndFallBack](bool result, const std::optional<platform::Error>&) {
            auto self = weakSelf.lock();
            if (result) {
                if (wait && self) self->presentStorePage(page, product, nullptr);
                return;
            }
            auto presenting = page->presentingViewController();
            // Only a page its presenter is still showing is closed and replaced; if the user has
            // dismissed it meanwhile, the fallback does not open unasked.
            if (!presenting || presenting->presentedViewController() != page) return;
            // Both tests are needed: the page must still be in transition and the completion below
            // must not have run, because that completion is what picks up the recorded failure.
            if (page->isBeingPresented() && load->appearing) {
                load->failedWhileAppearing = true;
                return;
            }
            closeAndFallBack();
        });
    if (!wait) {
        // When the load failed during the presentation, this completion closes the page now that
        // it can be dismissed. If the load is still running, it only clears the flag and a later
        // failure closes the page directly.
        presentStorePage(page, product, [load, closeAndFallBack] {
            load->appearing = false;
            if (load->failedWhileAppearing) closeAndFallBack();
        });
    }
}

// Loads a store page ahead of a click. Nothing is shown and no click is recorded, so the click
// guard is not asked. A failed load caches nothing, which lets a later call try again.
void DVAOpener::fetchInAppStoreForProductID(const std::optional<std::string>& productID) {
    platform::assertIsMainThread();
    const std::string product = productID.value_or("");
    if (cachedStoreProductViewController_.count(product)) return;
    auto page = platform::StoreProductViewController::create();
    std::weak_ptr<DVAOpener> weakSelf = selfOpener();
    page->loadProductWithParametersCompletion(
        platform::Dictionary{{platform::kStoreProductParameterITunesItemIdentifier,
                              platform::Value(platform::Value(product).integerValue())}},
        [weakSelf, page, product](bool result, const std::optional<platform::Error>&) {
            if (!result) return;
            if (auto self = weakSelf.lock()) self->cachedStoreProductViewController_[product] = page;
        });
}

// Presents only after the product has loaded, and opens the fallback URL if it fails. The guard is
// asked at the start and, on failure, again inside openApp, as the touch or visibility may have
// changed during the load.
void DVAOpener::openInAppStoreFallbackURL(const std::optional<std::string>& productID, const platform::URLPtr& fallbackURL) {
    platform::assertIsMainThread();
    if (!shouldPerformOpenAction()) return;
    const std::string product = productID.value_or("");
    auto page = platform::StoreProductViewController::create();
    DVAOverlayProxy::createWithViewController(page);
    page->setDelegate(DVASKStoreProductViewControllerDelegate::sharedInstance());
    std::weak_ptr<DVAOpener> weakSelf = selfOpener();
    page->loadProductWithParametersCompletion(
        platform::Dictionary{{platform::kStoreProductParameterITunesItemIdentifier,
                              platform::Value(platform::Value(product).integerValue())}},
        [weakSelf, page, product, fallbackURL](bool result, const std::optional<platform::Error>&) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (!result) {
                self->openApp(fallbackURL);
                return;
            }
            auto top = self->topViewController();
            // A controller on its way out cannot carry a new page, so a load that finishes at that
            // moment shows nothing and records no click.
            if (top && !top->isBeingDismissed()) self->presentStorePage(page, product, nullptr);
        });
}

void DVAOpener::openInAppPurchaseQuantityReportingURLStringFormats(const std::string& productID, std::int64_t quantity,
                                                                   std::vector<std::string> reportingURLStringFormats) {
    platform::assertIsMainThread();
    if (!shouldPerformOpenAction()) return;
    auto top = topViewController();
    // The cast gives null when the top controller is not one of the SDK's own, so the purchase is
    // then created without a controller.
    auto purchase = DVAInAppPurchase::createWithViewController(std::dynamic_pointer_cast<DVAViewController>(top));
    purchase->setProductID(productID);
    purchase->setQuantity(quantity);
    purchase->setReportingURLStringFormats(std::move(reportingURLStringFormats));
    if (auto slot = this->slot()) slot->didReceiveInAppPurchase(purchase);
    // The record names both product and quantity: product "coins" with quantity 3 is stored as
    // "inAppPurchase:coins:3".
    didOpenURL(platform::URL::create("inAppPurchase:" + productID + ":" + std::to_string(quantity)));
}

// ---- Landing pages ----

void DVAOpener::openBrowserToURLSupportedOrientations(const platform::URLPtr& url, unsigned mask) {
    // A null URL is not sent to openApp but falls through to the browser methods, which return on
    // it.
    platform::assertIsMainThread();
    if (url && !dva_isWebURL(url)) {
        // Only web pages open in a browser; anything else takes the way of
        // other applications, with its refusals and questions.
        openApp(url);
        return;
    }
    const platform::Value custom = platform::UserDefaults::standard()->objectForKey(kDVAShowLandingPageInCustomBrowserKey);
    // The system's browser is used only if the preference is stored, is true and the class is
    // available; otherwise the SDK's own web view browser opens.
    if (!custom.isNull() && custom.boolValue() && DVASafariViewControllerClass())
        openSafariViewControllerToURLSupportedOrientations(url, mask);
    else
        openWebViewBrowserToURLSupportedOrientations(url, mask);
}

std::shared_ptr<DVABrowserViewController> DVAOpener::browserViewController() const {
    auto browser = browserViewController_.lock();
    // A browser that is alive but no longer retains itself counts as closed, so something else
    // still holding it does not block the next landing page.
    return browser && browser->isRetainingItself() ? browser : nullptr;
}

void DVAOpener::openWebViewBrowserToURLSupportedOrientations(const platform::URLPtr& url, unsigned mask) {
    platform::assertIsMainThread();
    if (!url || !shouldPerformOpenActionWithOrientations(mask)) return;
    // Checked here as well because this method can be called without going through the choice of
    // browser, and a web view must not be given a "tel" or store link.
    if (!dva_isWebURL(url)) {
        openApp(url);
        return;
    }
    if (url->absoluteString().size() > kDVAMaxOpenURLLength) {
        logRefusal("A landing page URL longer than the SDK opens was refused:", url);
        return;
    }
    if (browserViewController()) {
        // One browser per ad at a time: a page that repeats the click while
        // its landing page is up gets no second browser.
        logRefusal("A landing page was refused while the ad's browser is open:", url);
        return;
    }
    auto browser = DVABrowserViewController::create();
    browser->setSupportedInterfaceOrientations(mask);
    browser->setSlot(slot());
    browser->loadReferringURL(url, referringURL_);
    // The browser is remembered, and the click recorded here, only when there is a controller to
    // present on. Without one the new browser is dropped and openApp takes over, recording the
    // click itself, so it is counted once on either path.
    if (auto top = topViewController()) {
        browserViewController_ = browser;
        browser->presentFromViewControllerCompletion(top, nullptr);
        didOpenURL(url);
    } else {
        openApp(url);
    }
}

void DVAOpener::openSafariViewControllerToURLSupportedOrientations(const platform::URLPtr& url, unsigned mask) {
    platform::assertIsMainThread();
    // A URL the system's browser does not support ends here without a click; only a missing top
    // controller leads to openApp.
    if (!url || !shouldPerformOpenActionWithOrientations(mask) || !DVASafariViewControllerSupportsURL(url)) return;
    if (!DVASafariViewControllerClass()) return;
    if (auto top = topViewController()) {
        top->presentViewControllerAnimatedCompletion(platform::SafariViewController::create(url), true);
        didOpenURL(url);
    } else {
        openApp(url);
    }
}

// ---- Full-screen web apps and MRAID ----

namespace {
// A web app opened by the ad: a second ad view over the app.
std::shared_ptr<DVAAdAppViewController> makeOverlay(unsigned mask, bool customClose,
                                                    const std::shared_ptr<DVAAdViewSlot>& slot) {
    auto overlay = DVASupplementalAdAppViewController::create();
    overlay->setSupportedInterfaceOrientations(mask);
    overlay->setSlot(slot);
    overlay->setUseCustomClose(customClose);
    return overlay;
}
} // namespace

bool DVAOpener::refusesWebAppWhileOneIsOnScreen() const {
    auto webApp = webApp_.lock();
    // Tested by self-retention, as for the browser: a web app object that outlives its time on
    // screen does not block the next one.
    if (!webApp || !webApp->isRetainingItself()) return false;
    // One web app per ad at a time: a page that repeats its open while its
    // web app is up gets no second one, and no second click.
    logPageLine("A web app was refused while the ad's web app is open.");
    return true;
}

void DVAOpener::openWebAppSupportedOrientationsUsingCustomClose(const platform::URLPtr& url, unsigned mask,
                                                               bool customClose) {
    platform::assertIsMainThread();
    // The page hears a refusal by the guard as an MRAID "expand" error. A null URL, or a web app
    // already open, ends without one.
    if (!shouldPerformOpenActionWithOrientations(mask)) {
        reportMRAIDErrorAction(kDVAExpandNotAllowedMessage, "expand");
        return;
    }
    if (!url) return;
    if (!dva_isWebURL(url)) {
        openApp(url);
        return;
    }
    // Must come before the resize change below, so that a refused repeat leaves a resized ad's
    // collapse behaviour as it was.
    if (refusesWebAppWhileOneIsOnScreen()) return;
    disableAutoCollapseForResize();
    auto overlay = makeOverlay(mask, customClose, slot());
    // Remembered before loading and presenting, so a later request can find this web app and be
    // refused.
    webApp_ = overlay;
    overlay->load(url);
    overlay->presentFromViewControllerCompletion(topViewController(), nullptr);
    didOpenURL(url);
}

void DVAOpener::openWebAppWithHTMLSupportedOrientationsUsingCustomClose(const std::string& html, unsigned mask,
                                                                       bool customClose) {
    platform::assertIsMainThread();
    if (!shouldPerformOpenActionWithOrientations(mask)) {
        reportMRAIDErrorAction(kDVAExpandNotAllowedMessage, "expand");
        return;
    }
    if (refusesWebAppWhileOneIsOnScreen()) return;
    disableAutoCollapseForResize();
    auto overlay = makeOverlay(mask, customClose, slot());
    webApp_ = overlay;
    overlay->loadHTMLBaseURL(html, nullptr);
    overlay->presentFromViewControllerCompletion(topViewController(), nullptr);
    // The click is recorded under a data URL holding the markup, since there is no address to
    // record. It goes straight to didOpenURL, so the refusal of "data" in openApp does not apply.
    // Should the text not form a URL, the click still counts and only the stash is skipped.
    didOpenURL(platform::URL::create("data:text/html," + html));
}

// ---- Composers ----

void DVAOpener::openEmailComposer(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    // The device must be able to send mail; if it cannot, nothing is shown and no click is
    // recorded.
    if (!url || !shouldPerformOpenAction() || !platform::MailComposeViewController::canSendMail()) return;
    auto composer = std::make_shared<platform::MailComposeViewController>();
    // The overlay proxy is attached with the slot now, so the presenting step finds it and does
    // not have to make one.
    if (auto proxy = DVAOverlayProxy::createWithViewController(composer)) proxy->setSlot(slot());
    auto delegateProxy = DVAMailComposeDelegateProxy::associatedDelegateProxyForController(composer);
    delegateProxy->setMailComposeDelegate(selfOpener());
    auto [address, fields] = composerParts(url, 7);
    composer->setToRecipients({address});
    // Only fields present in the URL are set, so the composer keeps its own defaults for the
    // others. Several copies are separated by commas.
    if (fields.contains("cc")) composer->setCcRecipients(splitAtComma(fields.find("cc")));
    if (fields.contains("bcc")) composer->setBccRecipients(splitAtComma(fields.find("bcc")));
    if (fields.contains("subject")) composer->setSubject(optionalString(fields.find("subject")));
    if (fields.contains("body")) composer->setMessageBodyIsHTML(optionalString(fields.find("body")), false);
    composer->setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical);
    presentComposerControllerForURL(composer, url);
}

void DVAOpener::openSmsComposer(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    if (!url || !shouldPerformOpenAction() || !platform::MessageComposeViewController::canSendText()) return;
    auto composer = std::make_shared<platform::MessageComposeViewController>();
    if (auto proxy = DVAOverlayProxy::createWithViewController(composer)) proxy->setSlot(slot());
    auto delegateProxy = DVAMessageComposeDelegateProxy::associatedDelegateProxyForController(composer);
    delegateProxy->setMessageComposeDelegate(selfOpener());
    // For "sms:555,556?body=Hi" the first part is "555,556", which becomes the two recipients
    // "555" and "556".
    auto [numbers, fields] = composerParts(url, 4);
    // Wrapped in a value only because splitAtComma takes one; it must outlive the call, so it is a
    // named local.
    const platform::Value numberList(numbers);
    composer->setRecipients(splitAtComma(&numberList));
    composer->setBody(optionalString(fields.find("body")));
    composer->setSubject(optionalString(fields.find("subject")));
    composer->setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical);
    presentComposerControllerForURL(composer, url);
}

void DVAOpener::presentComposerControllerForURL(const platform::ViewControllerPtr& composer, const platform::URLPtr& url) {
    // Attempts are counted from 1, and each retry passes the next number.
    presentComposerAttempt(composer, url, 1);
}

// One try at showing a composer. Every check is made again on each try, because another composer
// may have appeared or the ad may have left the screen during the wait. Once there is a composer,
// each way out that neither presents it nor schedules another try must release it.
void DVAOpener::presentComposerAttempt(const platform::ViewControllerPtr& composer, const platform::URLPtr& url,
                                       int attempt) {
    platform::assertIsMainThread();
    if (!composer) return;
    if (isStillPresented(composer_)) {
        // One composer per ad at a time: a page that repeats its "mailto" or
        // "sms" while its composer is up gets no second one, and no second click.
        logRefusal("A composer was refused while the ad's composer is open:", url);
        DVAReleaseComposer(composer);
        return;
    }
    if (!shouldPerformOpenAction()) {
        DVAReleaseComposer(composer);
        return;
    }
    auto top = topViewController();
    if (std::dynamic_pointer_cast<DVAViewController>(top) && top->isViewLoaded() &&
        !top->view()->isUserInteractionEnabled()) {
        // A full-screen ad is still coming or going: try again shortly, for a while.
        if (attempt >= kDVAComposerMaxAttempts) {
            logRefusal("A composer found no screen to show on and was given up:", url);
            DVAReleaseComposer(composer);
            return;
        }
        // Held strongly on purpose of the retry: the opener and the composer both stay alive until
        // the next try, which either presents the composer or releases it.
        auto self = selfOpener();
        platform::DispatchQueue::main()->after(kDVAComposerRetryInterval, [self, composer, url, attempt] {
            self->presentComposerAttempt(composer, url, attempt + 1);
        });
        return;
    }
    auto proxy = DVAOverlayProxy::overlayProxyForViewController(composer);
    if (!proxy) {
        proxy = DVAOverlayProxy::createWithViewController(composer);
        if (!proxy) {
            DVAReleaseComposer(composer);
            return;
        }
        proxy->setSlot(slot());
    }
    proxy->setOpener(selfOpener());
    // Remembered only once it is about to be presented, so a composer still waiting for a retry
    // does not block another one; the check at the top of each try settles which is shown.
    composer_ = composer;
    proxy->presentFromViewControllerCompletion(top, nullptr);
    didOpenURL(url);
}

namespace {
// Takes a composer off the screen by the route it came on: through its overlay proxy if it has
// one, otherwise through its presenter. If it is not presented at all, the completion runs at
// once, so the cleanup passed in is not lost.
void dismissComposer(const platform::ViewControllerPtr& composer, std::function<void()> completion) {
    if (auto proxy = DVAOverlayProxy::overlayProxyForViewController(composer)) {
        proxy->relinquishScreenWithCompletion(std::move(completion));
    } else if (auto presenting = composer->presentingViewController()) {
        presenting->dismissViewControllerAnimatedCompletion(true, std::move(completion));
    } else if (completion) {
        completion();
    }
}
} // namespace

void DVAOpener::mailComposeControllerDidFinishWithResultError(
    const std::shared_ptr<platform::MailComposeViewController>& composer, platform::MailComposeResult,
    const std::optional<platform::Error>&) {
    if (!composer) return;
    // Put off to a later turn of the main queue so that the composer's delegate call returns
    // before the composer is dismissed. The block holds the composer, which keeps it alive until
    // then.
    platform::DispatchQueue::main()->async([composer] {
        // Proxying stops only after the dismissal, so the delegate stays in place while the
        // composer is leaving. If the delegate is no longer the SDK's proxy, the cast gives null
        // and nothing is done.
        dismissComposer(composer, [composer] {
            if (auto proxy = std::dynamic_pointer_cast<DVAMailComposeDelegateProxy>(composer->mailComposeDelegate()))
                proxy->stopProxying();
        });
    });
}

void DVAOpener::messageComposeViewControllerDidFinishWithResult(
    const std::shared_ptr<platform::MessageComposeViewController>& composer, platform::MessageComposeResult) {
    if (!composer) return;
    // Follows the same order as for mail: the delegate call returns, the composer is dismissed,
    // then the proxy is shut down.
    platform::DispatchQueue::main()->async([composer] {
        dismissComposer(composer, [composer] {
            if (auto proxy =
                    std::dynamic_pointer_cast<DVAMessageComposeDelegateProxy>(composer->messageComposeDelegate())) {
                proxy->stopProxying();
                // The message proxy also gives up its reference to the composer, after proxying
                // has stopped, so the two are no longer tied together.
                proxy->setMessageComposeViewController(nullptr);
            }
        });
    });
}
