/*
 * Turns the load events of the browser's ad view into ad statistics and toolbar updates. Each
 * event finds its browser through the ad view's controller, and the statistics through that
 * browser's slot and ad, so the delegate keeps no state of its own here. Where an override calls
 * the base class, the base runs before the toolbar is refreshed, so the buttons show the state it
 * leaves behind.
 */
#include "sdk/render/DVABrowserAdViewDelegate.h"

#include "platform/foundation/Text.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVABrowserAdView.h"
#include "sdk/render/DVABrowserViewController.h"

namespace {
// Null as soon as the browser, its slot or the ad is missing, so callers test the result before
// they count or time anything.
std::shared_ptr<DVAStatisticDictionary> statisticsOf(const std::shared_ptr<DVABrowserViewController>& browser) {
    auto slot = browser ? browser->slot() : nullptr;
    const auto& ad = slot ? slot->ad() : nullptr;
    return ad ? ad->statistics() : nullptr;
}
} // namespace

std::shared_ptr<DVABrowserAdViewDelegate> DVABrowserAdViewDelegate::create() {
    auto delegate = std::shared_ptr<DVABrowserAdViewDelegate>(new DVABrowserAdViewDelegate());
    delegate->addBaseZMSGHandlers();
    return delegate;
}

// Both the ad view and its controller must be of the browser's types. On null the callers skip
// their browser work but still give the event to the base class where they override it that way.
std::shared_ptr<DVABrowserViewController> DVABrowserAdViewDelegate::browserControllerForAdView(
    const std::shared_ptr<DVAAdView>& adView) {
    auto browserAdView = std::dynamic_pointer_cast<DVABrowserAdView>(adView);
    return browserAdView ? browserAdView->browserViewController() : nullptr;
}

std::optional<bool> DVABrowserAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    auto browser = browserControllerForAdView(adView);
    // Other navigation types load uncounted. A clicked link with scheme "HTTPS" is lowercased and
    // adds one to "plpsnc"; a clicked "tel" link, or a request without a URL, adds to neither
    // counter.
    if (browser && (type == DVAWebViewNavigationType::LinkClicked || type == DVAWebViewNavigationType::FormSubmitted)) {
        const std::string scheme =
            request.URL() ? platform::asciiLowercased(request.URL()->scheme().value_or("")) : std::string();
        if (auto statistics = statisticsOf(browser)) {
            if (scheme == "http") statistics->incrementNumberForKeyShouldNotifyDelegate("plpnc", true);
            else if (scheme == "https") statistics->incrementNumberForKeyShouldNotifyDelegate("plpsnc", true);
        }
    }
    // The count is taken before the base class decides and does not change its answer.
    return DVAAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(adView, request, type);
}

bool DVABrowserAdViewDelegate::adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) {
    auto browser = browserControllerForAdView(adView);
    // The null test keeps the first start, while each finish overwrites the end. Starts at 1000
    // and 5000 with finishes at 3000 and 7000 leave 1000 and 7000.
    if (auto statistics = statisticsOf(browser); statistics && statistics->objectForKeyedSubscript("tlanding_page_load_start").isNull())
        statistics->setObjectForKeyShouldNotifyDelegate(DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds(),
                                                        "tlanding_page_load_start", true);
    DVAAdViewDelegate::adViewDidStartLoad(adView);
    if (browser) browser->refreshToolbar();
    return true;
}

bool DVABrowserAdViewDelegate::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    auto browser = browserControllerForAdView(adView);
    if (auto statistics = statisticsOf(browser))
        statistics->setObjectForKeyShouldNotifyDelegate(DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds(),
                                                        "tlanding_page_load_end", true);
    DVAAdViewDelegate::adViewDidFinishLoad(adView);
    if (browser) browser->refreshToolbar();
    return true;
}

bool DVABrowserAdViewDelegate::adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView,
                                                          const platform::Error& error) {
    // A failure writes no end time, so the value of the last finished load, if there is one,
    // stays.
    DVAAdViewDelegate::adViewDidFailLoadWithError(adView, error);
    if (auto browser = browserControllerForAdView(adView)) browser->refreshToolbar();
    return true;
}

bool DVABrowserAdViewDelegate::adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                                                   const platform::Error&) {
    // The page and its history are gone without a load ending; the
    // browser's reload loads the page again.
    if (auto browser = browserControllerForAdView(adView)) browser->refreshToolbar();
    return true;
}
