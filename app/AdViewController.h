#pragma once
// AdViewController: one banner area of the app. It owns a DVABannerView for
// the app's ad unit, asks it for ads with no request of its own, reloads it
// every 30 seconds, shows the banner filling the area when an ad arrives and
// the app's own house ad when none does. After a failure it asks again after
// a pause that starts at one second and doubles up to 30 seconds. An ad still
// shown when the 30-second reload comes starts the pauses over; one that
// fails soon after it arrived (its page stopped, its process ended) does
// not, so a creative that keeps being stopped is not asked for every second
// or two. Main thread (platform::assertIsMainThread).
#include "platform/dispatch/Timer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"
#include "sdk/formats/DVABannerView.h"

#include <functional>
#include <memory>
#include <string>

// The app's ad unit.
inline constexpr const char* kAdViewControllerAdUnitID = "a15c903e7b21d4f";
inline constexpr platform::Seconds kAdViewControllerReloadInterval{30.0};
inline constexpr double kAdViewControllerFirstRetryDelay = 1.0;
inline constexpr double kAdViewControllerLongestRetryDelay = 30.0;
// The bundle image of the house ad.
inline constexpr const char* kHouseAdImageName = "housead.png";

class AdViewController : public platform::ViewController, public DVABannerViewDelegate {
public:
    // What happened to a banner area, for the tour's timeline.
    enum class Event { Requested, Refreshed, Received, Failed, Retried };
    using EventObserver = std::function<void(const AdViewController&, Event, const std::string& detail)>;

    // The area's view takes `frame` in its superview.
    static std::shared_ptr<AdViewController> create(const platform::Rect& frame);
    ~AdViewController() override;
    std::string className() const override { return "AdViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    // The 30-second timer's action: a new request, whether or not an ad is showing.
    void refreshAd(const std::shared_ptr<platform::Timer>& timer);

    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>& banner) override;
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>& banner,
                                           const platform::Error& error) override;
    bool adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) override { return true; }

    const std::shared_ptr<DVABannerView>& dovadeAd() const { return dovadeAd_; }
    const std::shared_ptr<platform::Timer>& autoslider() const { return autoslider_; }
    bool bHasZiZadAd() const { return bHasZiZadAd_; }
    const platform::Rect& origRect() const { return origRect_; }
    const std::shared_ptr<platform::ImageView>& ownAd() const { return ownAd_; }
    void setOwnAd(std::shared_ptr<platform::ImageView> ownAd) { ownAd_ = std::move(ownAd); }
    // The controller the banner presents from; held weakly (it owns this area).
    platform::ViewControllerPtr parentController() const { return parentController_.lock(); }
    void setParentController(const platform::ViewControllerPtr& controller) { parentController_ = controller; }

    // The pending retry after a failure (nullptr when none) and the pause the next failure waits.
    const std::shared_ptr<platform::Timer>& retryTimer() const { return retryTimer_; }
    double nextRetryDelay() const { return retryDelay_; }

    // Hears every area's events (main thread); empty to stop.
    static void setEventObserver(EventObserver observer);

private:
    explicit AdViewController(const platform::Rect& frame) : initialFrame_(frame) {}
    std::shared_ptr<AdViewController> shared() {
        return std::static_pointer_cast<AdViewController>(shared_from_this());
    }
    // The bounds moved sideways by their height: where the hidden banner waits.
    platform::Rect hiddenPlacement();
    void scheduleRetry();
    void retry();
    void notify(Event event, const std::string& detail = {}) const;

    platform::Rect initialFrame_;
    std::shared_ptr<DVABannerView> dovadeAd_;
    std::shared_ptr<platform::Timer> autoslider_;
    bool bHasZiZadAd_ = false;
    platform::Rect origRect_;
    std::shared_ptr<platform::ImageView> ownAd_;
    std::weak_ptr<platform::ViewController> parentController_;
    std::shared_ptr<platform::Timer> retryTimer_;
    double retryDelay_ = kAdViewControllerFirstRetryDelay;
};
