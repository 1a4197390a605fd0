/*
 * Extends the base ad view delegate for a full-screen ad with click pings, landing-page times and
 * the return of the controller's close button. The callbacks look up the controller, and through
 * it the slot, anew at each call, so nothing here keeps the controller alive. When a link of that
 * chain is missing the extra step is skipped, and the navigation and load callbacks still pass on
 * to the base class.
 */
#include "sdk/render/DVAAdAppAdViewDelegate.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdAppZMSGHandler.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAAppEventZMSGHandler.h"
#include "sdk/values/DVAAdType.h"

namespace {
// Follows controller, slot, ad and statistics and gives null at the first missing link, so callers
// need a single test.
std::shared_ptr<DVAStatisticDictionary> statisticsOf(const std::shared_ptr<DVAAdAppViewController>& controller) {
    auto slot = controller ? controller->slot() : nullptr;
    const auto& ad = slot ? slot->ad() : nullptr;
    return ad ? ad->statistics() : nullptr;
}
} // namespace

std::shared_ptr<DVAAdAppAdViewDelegate> DVAAdAppAdViewDelegate::createWithAdAppViewController(
    const std::shared_ptr<DVAAdAppViewController>& controller) {
    auto delegate = std::shared_ptr<DVAAdAppAdViewDelegate>(new DVAAdAppAdViewDelegate());
    delegate->addBaseZMSGHandlers();
    delegate->adAppViewController_ = controller;
    delegate->addZMSGHandler(DVAAdAppZMSGHandler::create());
    auto slot = controller ? controller->slot() : nullptr;
    // The slot is looked at only once, here: a controller that has no interstitial slot yet gets
    // no app-event handler later.
    if (slot && slot->adType() && slot->adType()->isInterstitial())
        delegate->addZMSGHandler(DVAAppEventZMSGHandler::createWithSlot(slot));
    return delegate;
}

std::optional<bool> DVAAdAppAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    if (type == DVAWebViewNavigationType::LinkClicked) {
        // Read at each click, so a change of the setting applies to the next one. Only the string
        // "1" turns the ping off; a missing key or a value of another type leaves it on.
        const platform::Value disabled =
            platform::UserDefaults::standard()->objectForKey(kDVADisableInterstitialClickPingOnClickNavigationKey);
        if (!(disabled.isString() && disabled.stringValue() == "1")) {
            // Queued: the ping runs after the decision, whatever it is.
            std::weak_ptr<DVAAdAppViewController> weakController = adAppViewController_;
            // The block holds the controller weakly and does not use the delegate, so either may
            // go before it runs; without a controller there is no ping.
            platform::DispatchQueue::main()->async([weakController] {
                auto controller = weakController.lock();
                if (auto slot = controller ? controller->slot() : nullptr) slot->pingClickURLs();
            });
        }
    }
    return DVAAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(adView, request, type);
}

bool DVAAdAppAdViewDelegate::adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) {
    auto statistics = statisticsOf(adAppViewController());
    // Only the first start is kept: with starts at 1000 and 5000 ms the entry stays 1000.
    if (statistics && statistics->objectForKeyedSubscript("tlanding_page_load_start").isNull())
        statistics->setObjectForKeyShouldNotifyDelegate(DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds(),
                                                        "tlanding_page_load_start", true);
    return DVAAdViewDelegate::adViewDidStartLoad(adView);
}

bool DVAAdAppAdViewDelegate::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    // Unlike the start, this has no test for an earlier value, so finishes at 3000 and 8000 ms
    // leave 8000.
    if (auto statistics = statisticsOf(adAppViewController()))
        statistics->setObjectForKeyShouldNotifyDelegate(DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds(),
                                                        "tlanding_page_load_end", true);
    return DVAAdViewDelegate::adViewDidFinishLoad(adView);
}

bool DVAAdAppAdViewDelegate::adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>&,
                                                                 const platform::Error&) {
    // Does nothing when the flag is already clear. The base class is not called here, unlike in
    // the load callbacks.
    if (auto controller = adAppViewController()) controller->setUseCustomClose(false);
    return true;
}

std::shared_ptr<DVACSI> DVAAdAppAdViewDelegate::CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>&) {
    // The handler argument is not used, so all handlers of this delegate report to the slot's one
    // CSI object.
    auto controller = adAppViewController();
    auto slot = controller ? controller->slot() : nullptr;
    return slot ? slot->CSI() : nullptr;
}
