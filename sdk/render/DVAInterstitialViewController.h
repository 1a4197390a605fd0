#pragma once
// DVAInterstitialViewController: shows an interstitial slot's ad view over
// the whole screen. Its page hears "onshow" once the controller has appeared
// and "onhide" when it starts to give the screen back; the ad unit's exposure
// is reported to analytics in between (nothing while analytics is off), and
// the app's screen name may carry the interstitial while it is up. The ad
// view is let go once the controller has left the screen.
//
// Threads: main thread only.
#include "sdk/render/DVAAdAppViewController.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdViewSlot;

inline constexpr const char* kDVAInterstitialWindowTooSmallMessage =
    "Window size has changed and is too small for the interstitial. Ad will close.";
inline constexpr const char* kDVAInterstitialScreenEnabledKey = "/dovade/ads/zads:sai:interstitial_screen_enabled";

// What the controller asks of its slot's owner to name the app's screen while the ad is up.
class DVAInterstitialScreenNaming {
public:
    virtual ~DVAInterstitialScreenNaming() = default;
    // Whether the owner shows a reward-based video ad.
    virtual bool showsRewardBasedVideoAd() const = 0;
};

class DVAInterstitialViewController : public DVAAdAppViewController {
public:
    // Shows the slot's ad view; nullptr for a null slot.
    static std::shared_ptr<DVAInterstitialViewController> createWithSlot(const std::shared_ptr<DVAAdViewSlot>& slot);
    std::string className() const override { return "DVAInterstitialViewController"; }

    // The slot holds a valid ad.
    bool isLoaded() const override;
    // Nothing while the slot has no placement.
    void presentFromViewControllerCompletion(const platform::ViewControllerPtr& presenting,
                                             std::function<void()> completion) override;
    // Before any presentation there is no screen to give back: a page that
    // closes early changes nothing (its ad view stays for the presentation),
    // and only the completion runs.
    void relinquishScreenWithCompletion(std::function<void()> completion) override;
    void finishAppearing() override;
    void finishDismissal() override;
    // With split screen on, the ad view takes the new size; an ad whose
    // content is then cut by more than its threshold closes with a log.
    void viewWillTransitionToSize(platform::Size size) override;

private:
    DVAInterstitialViewController() = default;
    bool presentationRequested_ = false;
    std::optional<std::string> previousScreenName_;
    std::optional<std::string> previousScreenClass_;
};
