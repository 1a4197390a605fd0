/*
 * Turns the parameter dictionaries of page messages into calls on a DVAOpener. The first table
 * maps a message name to a handler; "open" then looks up its "a" parameter in a second table, so
 * one message covers stores, purchases, browsers, web apps and expansion. The handlers read and
 * check parameters here but leave touch and orientation guards to the opener. Without an opener
 * nothing is opened, fetched or pinged.
 */
#include "sdk/render/DVAOpenerZMSGHandler.h"

#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Orientation.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAInAppPurchase.h"
#include "sdk/render/DVAOpener.h"

#include <cctype>

namespace {
// Portrait covers both upright directions, so a screen limited to it may still turn upside down.
constexpr unsigned kPortraitMask =
    platform::InterfaceOrientationMaskPortrait | platform::InterfaceOrientationMaskPortraitUpsideDown;
constexpr unsigned kLandscapeMask = platform::InterfaceOrientationMaskLandscape;

// A missing key and an explicit null both give nullopt, so callers need a single test. An empty
// text is not singled out here.
std::optional<std::string> nonNullParameterText(const platform::Dictionary& parameters, std::string_view key) {
    const platform::Value* value = parameters.find(key);
    if (!value || value->isNull()) return std::nullopt;
    return value->stringValue();
}
} // namespace

const DVAZMSGActionTable* DVAOpenerZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and shared by every handler object, which is why an entry is given
    // the handler to act on when it is called. The returned pointer stays valid after this call.
    static const DVAZMSGActionTable table{
        {"click", action(&DVAOpenerZMSGHandler::adViewDidReceiveClickNotification)},
        {"open", action(&DVAOpenerZMSGHandler::adViewDidReceiveOpenNotification)},
        {"fetchAppStore", action(&DVAOpenerZMSGHandler::adViewFetchInAppStore)},
    };
    return &table;
}

const DVAZMSGActionTable* DVAOpenerZMSGHandler::subActionBlockDictionary() {
    // "video" takes the browser path. "call" and "app" name the same method that
    // adViewDidReceiveOpenNotification falls back to for unknown names.
    static const DVAZMSGActionTable table{
        {"in_app_store", action(&DVAOpenerZMSGHandler::adViewActionOpenInAppStore)},
        {"in_app_purchase", action(&DVAOpenerZMSGHandler::adViewActionOpenInAppPurchase)},
        {"browser", action(&DVAOpenerZMSGHandler::adViewActionOpenBrowser)},
        {"webapp", action(&DVAOpenerZMSGHandler::adViewActionOpenWebApp)},
        {"expand", action(&DVAOpenerZMSGHandler::adViewActionExpand)},
        {"video", action(&DVAOpenerZMSGHandler::adViewActionOpenBrowser)},
        {"call", action(&DVAOpenerZMSGHandler::adViewActionOpenApp)},
        {"app", action(&DVAOpenerZMSGHandler::adViewActionOpenApp)},
    };
    return &table;
}

// Null when "u" is missing or null. Most callers stop on a null URL; the store action passes it on
// as the fallback, and the web app action turns to "html" instead.
platform::URLPtr DVAOpenerZMSGHandler::URLFromParams(const platform::Dictionary& parameters) const {
    auto text = nonNullParameterText(parameters, "u");
    return text ? platform::URL::create(*text) : nullptr;
}

// "c" keeps the side the status bar is on at the moment of the message: in landscape it gives the
// landscape mask, otherwise portrait. A missing or unknown value, "P" included, allows all
// orientations.
unsigned DVAOpenerZMSGHandler::orientationFromParams(const platform::Dictionary& parameters) const {
    const std::string o = nonNullParameterText(parameters, "o").value_or("");
    if (o == "p") return kPortraitMask;
    if (o == "l") return kLandscapeMask;
    if (o == "c")
        return platform::isLandscape(platform::Application::sharedApplication()->statusBarOrientation()) ? kLandscapeMask
                                                                                                       : kPortraitMask;
    return platform::InterfaceOrientationMaskAll;
}

// Only the text "1" asks for a custom close; a missing value or "true" does not.
bool DVAOpenerZMSGHandler::shouldUseCustomClose(const platform::Dictionary& parameters) const {
    return nonNullParameterText(parameters, "custom_close") == "1";
}

// Pings the click tracker and opens nothing; landing pages come through "open".
void DVAOpenerZMSGHandler::adViewDidReceiveClickNotification(const DVAAdViewPtr& adView,
                                                             const platform::Dictionary& parameters) {
    auto url = URLFromParams(parameters);
    if (!url || !opener_) return;
    // Only web URLs are pinged.
    const std::string scheme = platform::asciiLowercased(url->scheme().value_or(""));
    // The scheme was lowercased first, so "HTTPS" passes, while a URL without a scheme compares as
    // empty and is refused.
    if (scheme != "http" && scheme != "https") {
        DVAAdView::pageLogLimitOf(adView)->log("A click URL that is no web address was not pinged.", {});
        return;
    }
    // The URL is the slot's to rewrite: without a slot (the in-app browser's opener, or an ad view whose delegate
    // has gone) nothing is pinged.
    if (auto slot = opener_->slot()) DVAClickTrackerCollection::sharedInstance()->trackURL(slot->gestureClickURLWithURL(url));
}

void DVAOpenerZMSGHandler::adViewDidReceiveOpenNotification(const DVAAdViewPtr& adView,
                                                            const platform::Dictionary& parameters) {
    const DVAZMSGActionTable* table = subActionBlockDictionary();
    auto a = nonNullParameterText(parameters, "a");
    // A message without "a" is treated like one with an unknown name. For example, "a" of
    // "browser" reaches adViewActionOpenBrowser, while a lone "u" goes to adViewActionOpenApp.
    auto entry = a ? table->find(*a) : table->end();
    if (entry == table->end()) {
        adViewActionOpenApp(adView, parameters);
        return;
    }
    entry->second(*this, adView, parameters);
}

void DVAOpenerZMSGHandler::adViewFetchInAppStore(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    if (opener_) opener_->fetchInAppStoreForProductID(nonNullParameterText(parameters, "product_id"));
}

void DVAOpenerZMSGHandler::adViewActionOpenInAppStore(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    if (!opener_) return;
    auto waitText = nonNullParameterText(parameters, "wait_for_fetch");
    // Waiting is the default: a missing or null value gives true, but any text other than "true",
    // such as "1", gives false.
    const bool wait = !waitText || *waitText == "true";
    opener_->openInAppStoreWithProductIDFallbackURLShouldWaitForFetch(nonNullParameterText(parameters, "product_id"),
                                                                      URLFromParams(parameters), wait);
}

void DVAOpenerZMSGHandler::adViewActionOpenInAppPurchase(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto product = nonNullParameterText(parameters, "product_id");
    if (!opener_ || !product) return;
    const platform::Value* quantityValue = parameters.find("quantity");
    // A missing quantity becomes 0 and is left to quantityIsValid, which must accept it before the
    // opener is called.
    const std::int64_t quantity = quantityValue ? quantityValue->integerValue() : 0;
    if (!DVAInAppPurchase::quantityIsValid(quantity)) return;
    std::vector<std::string> templates;
    const std::string reports = nonNullParameterText(parameters, "report_urls").value_or("");
    std::string word;
    for (char c : reports) {
        // The cast is needed because isspace is undefined for negative char values, which bytes of
        // non-ASCII text can be.
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Runs of whitespace yield no empty templates: in "a  b" the first space stores "a"
            // and the second finds the word empty.
            if (!word.empty()) templates.push_back(std::move(word));
            // A moved-from string has unspecified contents, so it is cleared before the next word
            // is gathered.
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word usually has no whitespace after it, so the loop leaves it unstored.
    if (!word.empty()) templates.push_back(std::move(word));
    opener_->openInAppPurchaseQuantityReportingURLStringFormats(*product, quantity, std::move(templates));
}

void DVAOpenerZMSGHandler::adViewActionOpenBrowser(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto url = URLFromParams(parameters);
    if (!opener_ || !url) return;
    opener_->openBrowserToURLSupportedOrientations(url, orientationFromParams(parameters));
}

void DVAOpenerZMSGHandler::adViewActionOpenWebApp(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    if (!opener_) return;
    const unsigned mask = orientationFromParams(parameters);
    const bool customClose = shouldUseCustomClose(parameters);
    // A usable URL wins when the page sends both "u" and "html"; with neither, nothing opens.
    if (auto url = URLFromParams(parameters)) {
        opener_->openWebAppSupportedOrientationsUsingCustomClose(url, mask, customClose);
    } else if (auto html = nonNullParameterText(parameters, "html")) {
        opener_->openWebAppWithHTMLSupportedOrientationsUsingCustomClose(*html, mask, customClose);
    }
}

void DVAOpenerZMSGHandler::adViewActionExpand(const DVAAdViewPtr& adView, const platform::Dictionary& parameters) {
    // Each expansion counts in the page's budget: a storm of them is stopped.
    if (adView && !adView->admitPageActivity(DVAAdPageActivity::MRAIDRequest)) return;
    // The budget is charged before this test, so a request counts even when there is no opener to
    // expand the ad.
    if (opener_)
        opener_->expandToWebAppWithSupportedOrientationsUsingCustomClose(orientationFromParams(parameters),
                                                                        shouldUseCustomClose(parameters));
}

// Also the fallback for unknown actions, so the URL may have any scheme; refusing it or asking the
// user first is left to openApp.
void DVAOpenerZMSGHandler::adViewActionOpenApp(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto url = URLFromParams(parameters);
    if (!opener_ || !url) return;
    // As for a click, the slot rewrites the URL; without one nothing opens.
    if (auto slot = opener_->slot()) opener_->openApp(slot->gestureClickURLWithURL(url));
}
