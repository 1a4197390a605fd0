/*
 * Carries an interstitial's ad view through a full-screen stay by hooking steps of
 * DVAAdAppViewController and adding page events and analytics around them.
 * presentFromViewControllerCompletion notes the app's screen name and marks the presentation as
 * requested. finishAppearing later builds the ad's screen name from that note, and
 * relinquishScreenWithCompletion goes on to the base only once the mark is set. A resize can also
 * end the stay, through the same relinquish path.
 */
#include "sdk/render/DVAInterstitialViewController.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/telemetry/DVAAnalytics.h"

std::shared_ptr<DVAInterstitialViewController> DVAInterstitialViewController::createWithSlot(
    const std::shared_ptr<DVAAdViewSlot>& slot) {
    if (!slot) return nullptr;
    std::shared_ptr<DVAInterstitialViewController> controller(new DVAInterstitialViewController());
    controller->initWithAdView(slot->adView());
    controller->setSlot(slot);
    if (auto adView = controller->adView()) adView->setViewController(controller);
    return controller;
}

bool DVAInterstitialViewController::isLoaded() const {
    auto slot = this->slot();
    return slot && slot->state() == DVASlotState::ValidAd;
}

void DVAInterstitialViewController::presentFromViewControllerCompletion(const platform::ViewControllerPtr& presenting,
                                                                         std::function<void()> completion) {
    platform::assertIsMainThread();
    auto slot = this->slot();
    if (!slot || !slot->placement()) return;
    // Read before the base presents, because finishAppearing appends its suffix to these values;
    // without analytics both stay unset and no screen name is sent.
    if (auto analytics = DVAAnalytics::sharedInstance())
        analytics->getScreenNameScreenClass(&previousScreenName_, &previousScreenClass_);
    // Set before the base call, so a relinquish that arrives while the presentation is under way
    // reaches the base; nothing in this class clears it again.
    presentationRequested_ = true;
    DVAAdAppViewController::presentFromViewControllerCompletion(presenting, std::move(completion));
}

void DVAInterstitialViewController::finishAppearing() {
    DVAAdAppViewController::finishAppearing();
    auto adView = this->adView();
    if (adView) {
        adView->dispatchSDKEventParameters("onshow", std::nullopt);
        DVAAdURLStash::sharedInstance()->adViewDidFinishLayout(adView);
    }
    auto analytics = DVAAnalytics::sharedInstance();
    if (!analytics) return;
    auto slot = this->slot();
    // Exposure starts before the naming checks below, so it is reported even when the screen name
    // is left alone.
    if (slot) analytics->beginAdUnitExposure(slot->adUnitID());
    // The screen name wins over the class: "Home" becomes "Home/Interstitial", or "Home/Rewarded"
    // when the slot's owner shows a reward-based video ad.
    const auto& previous = previousScreenName_ ? previousScreenName_ : previousScreenClass_;
    if (!previous || !platform::UserDefaults::standard()->boolForKey(kDVAInterstitialScreenEnabledKey)) return;
    const bool rewarded = slot && slot->ownerShowsRewardBasedVideoAd();
    analytics->setScreenNameScreenClass(*previous + (rewarded ? "/Rewarded" : "/Interstitial"), std::nullopt);
}

void DVAInterstitialViewController::relinquishScreenWithCompletion(std::function<void()> completion) {
    platform::assertIsMainThread();
    if (!presentationRequested_) {
        if (completion) completion();
        return;
    }
    if (auto adView = this->adView()) adView->dispatchSDKEventParameters("onhide", std::nullopt);
    auto slot = this->slot();
    if (auto analytics = DVAAnalytics::sharedInstance(); analytics && slot) analytics->endAdUnitExposure(slot->adUnitID());
    DVAAdAppViewController::relinquishScreenWithCompletion(std::move(completion));
}

void DVAInterstitialViewController::finishDismissal() {
    DVAAdAppViewController::finishDismissal();
    releaseAdView();
}

void DVAInterstitialViewController::viewWillTransitionToSize(platform::Size size) {
    DVAAdAppViewController::viewWillTransitionToSize(size);
    auto adView = this->adView();
    if (!adView || !DVAApplication::sharedInstance()->isSplitScreenEnabled()) return;
    adView->setFrame({adView->frame().origin, size});
    // The ad on screen: the current one, or the one still rendering.
    auto slot = this->slot();
    auto ad = slot ? (slot->ad() ? slot->ad() : slot->loadingAd()) : nullptr;
    constexpr double kDefaultThreshold = 10000;  // what an ad without its own value allows
    const double threshold = ad ? ad->croppedContentThreshold() : kDefaultThreshold;
    const platform::Size content = adView->contentSize();
    // One dimension is enough: content 480 high in a window 300 high is cut by 180, so a threshold
    // of 100 closes the ad and one of 180 keeps it.
    if (content.height - size.height > threshold || content.width - size.width > threshold) {
        DVALogger::sharedInstance()->logPublicMessage(kDVAInterstitialWindowTooSmallMessage);
        relinquishScreenWithCompletion(nullptr);
    }
}
