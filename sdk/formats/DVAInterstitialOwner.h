#pragma once
// DVAInterstitialOwner: keeps an interstitial alive while it is on screen,
// and, when its ad page asked for a delayed close ("delay_page_close_start",
// reposted by the ad view), for a while after dismissal: the ad view is
// parked in the application's placeholder window so that the page can finish
// its work, until the page says "delay_page_close_stop" or the time-out
// ("/dovade/ads/dva:delay_page_close_timeout", else 2 seconds) has passed;
// then the slot ends.
// Without a delayed close the slot is invalidated as soon as the ad is
// dismissed.
//
// The interstitial owns its owner; the owner refers back weakly, and holds the
// interstitial strongly only while it is presented or its close is delayed.
//
// Threads: main thread (the delayed close runs on the main queue).
#include "platform/runtime/Object.h"

#include <memory>

class DVAInterstitial;

inline constexpr const char* kDVADelayPageCloseTimeoutKey = "/dovade/ads/dva:delay_page_close_timeout";
inline constexpr double kDVADefaultDelayPageCloseTimeoutInterval = 2.0;

class DVAInterstitialOwner : public platform::Object {
public:
    // nullptr for a null interstitial.
    static std::shared_ptr<DVAInterstitialOwner> createWithInterstitial(const std::shared_ptr<DVAInterstitial>& interstitial);
    ~DVAInterstitialOwner() override;
    std::string className() const override { return "DVAInterstitialOwner"; }

    // Once: observes the delayed-close messages of the interstitial's ad view.
    void interstitialDidCreateSlot();
    void interstitialWillBePresented();
    void interstitialIsDismissed();
    void moveAdViewToPlaceholderWindow(const std::shared_ptr<DVAInterstitial>& interstitial);
    void observeInterstitial(const std::shared_ptr<DVAInterstitial>& interstitial);
    void stopObserving();
    void interstitialDelayPageCloseStarted();
    void interstitialDelayPageCloseStopped();

    bool isInterstitialCloseDelayed() const { return isInterstitialCloseDelayed_; }
    double delayPageCloseTimeoutInterval() const { return delayPageCloseTimeoutInterval_; }
    const std::shared_ptr<DVAInterstitial>& presentedInterstitial() const { return presentedInterstitial_; }
    const std::shared_ptr<DVAInterstitial>& pageCloseDelayedInterstitial() const {
        return pageCloseDelayedInterstitial_;
    }

private:
    explicit DVAInterstitialOwner(const std::shared_ptr<DVAInterstitial>& interstitial);

    bool isSlotCreated_ = false;
    bool isInterstitialCloseDelayed_ = false;
    bool isObserving_ = false;
    std::weak_ptr<DVAInterstitial> weakInterstitial_;
    std::shared_ptr<DVAInterstitial> presentedInterstitial_;
    std::shared_ptr<DVAInterstitial> pageCloseDelayedInterstitial_;
    double delayPageCloseTimeoutInterval_ = kDVADefaultDelayPageCloseTimeoutInterval;
};
