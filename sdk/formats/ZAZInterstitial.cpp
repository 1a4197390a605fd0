/*
 * Connects an interstitial's slot with the publisher. As a load starts, the correlator's id is
 * noted, and a load arriving meanwhile is judged against that note. An ad for custom rendering is
 * wrapped and handed to the publisher's delegate, with this object as its event handler, so the
 * publisher's later reports come back here and go on to the slot.
 */
#include "sdk/formats/ZAZInterstitial.h"

#include "platform/foundation/Text.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/formats/ZAZCorrelation.h"
#include "sdk/foundation/DVALogger.h"

std::shared_ptr<ZAZInterstitial> ZAZInterstitial::createWithAdUnitID(const std::string& adUnitID) {
    std::shared_ptr<ZAZInterstitial> interstitial(new ZAZInterstitial(adUnitID));
    interstitial->commonInit();
    return interstitial;
}

std::shared_ptr<DVACorrelator> ZAZInterstitial::correlator() const { return slot() ? slot()->correlator() : nullptr; }

void ZAZInterstitial::setCorrelator(const std::shared_ptr<DVACorrelator>& correlator) {
    if (!correlator) return;
    // Until this call slot() may be null, so it has to come before the correlator is handed over.
    createSlot();
    slot()->setCorrelator(correlator);
}

void ZAZInterstitial::presentFromRootViewController(const platform::ViewControllerPtr& rootViewController) {
    if (customAdRenderingEnabled_) {
        DVALogger::sharedInstance()->logPublicMessage(kZAZCustomRenderingEnabledPresentMessage);
        return;
    }
    DVAInterstitial::presentFromRootViewController(rootViewController);
}

bool ZAZInterstitial::slotDidReceiveAppEventWithInfo(const DVASlotPtr&, const std::string& name,
                                                     const std::optional<std::string>& info) {
    // The delegate's answer is dropped: the slot hears true even when there is no delegate.
    if (auto delegate = appEventDelegate()) delegate->interstitialDidReceiveAppEventWithInfo(selfZAZ(), name, info);
    return true;
}

std::optional<bool> ZAZInterstitial::slotShouldPreemptInProgressRequest(const DVASlotPtr& slot) {
    // An id of 0 means no load has started yet or the last one started without an id, so there is
    // nothing to compare and the load in flight stays. Started with 7 and now 8 gives true; still
    // 7 gives false.
    if (!slot || !slot->correlator() || previousCorrelationID_ == 0) return false;
    return ZAZCorrelationIDOfSlot(slot) != previousCorrelationID_;
}

bool ZAZInterstitial::slotWillLoadAdWithRequest(const DVASlotPtr& slot, const DVARequestPtr&) {
    previousCorrelationID_ = ZAZCorrelationIDOfSlot(slot);
    return true;
}

std::optional<bool> ZAZInterstitial::slotNotifyPublisherToRenderCustomRenderingAdError(
    const DVASlotPtr& slot, const std::shared_ptr<DVAAd>& ad, platform::Error* error) {
    // Switched on before the delegate is looked up, so presentFromRootViewController only logs
    // from here on, whatever the delegate answers.
    customAdRenderingEnabled_ = true;
    auto delegate = customRenderedInterstitialDelegate();
    if (delegate && ad) {
        auto self = selfZAZ();
        auto rendered = ZAZCustomRenderedAd::createWithAdHTMLAdBaseURLEventHandler(
            ad->adHTML().value_or(""), ZAZCustomRenderedAd::originRootOfURL(ad->adBaseURL()), self, ad);
        // Comes before the delegate call because the publisher may report the ad as rendered from
        // inside that call, and such a report passes only while the slot's state is Rendering.
        if (slot) slot->willStartAdRendering();
        if (delegate->interstitialDidReceiveCustomRenderedAd(self, rendered)) return true;
    }
    // Reached without a delegate, without an ad, or when the delegate answers false for a method
    // it does not implement.
    if (error) {
        *error = DVARequestError::errorWithCodeCustomMessage(
            kDVAErrorInvalidArgument,
            platform::format(kZAZCustomRenderedInterstitialDelegateMessage,
                             {std::string("ZAZCustomRenderedInterstitialDelegate"), description(),
                              ZAZDescriptionOfDelegate(delegate.get(), dynamic_cast<const platform::Object*>(delegate.get()))}));
    }
    return false;
}

void ZAZInterstitial::recordClick() {
    if (slot()) slot()->pingClickURLs();
}

void ZAZInterstitial::recordCustomAdImpression() {
    if (!slot()) return;
    slot()->didMakeAdImpression();
    slot()->pingManualTrackingURLs();
}

void ZAZInterstitial::finishedRenderingAdView(const platform::ViewPtr&) {
    // The load ends here, not when the delegate took the ad. ZAZCustomRenderedAd asks
    // showsCustomRenderingAd first, so a report for a replaced ad does not get this far.
    if (slot()) slot()->didReceiveValidAd();
}

bool ZAZInterstitial::showsCustomRenderingAd(const std::shared_ptr<DVAAd>& ad, bool awaitingRendering) const {
    return ZAZSlotShowsCustomRenderingAd(slot(), ad, awaitingRendering);
}
