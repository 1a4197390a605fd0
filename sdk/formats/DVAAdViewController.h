#pragma once
// DVAAdViewController: a ready-made container. It takes the publisher's
// content view, places a banner above or below it with layout constraints,
// gives up room for the banner only while an ad shows, slides the banner out
// of sight while it is hidden, lets the user swipe the banner away for at
// least kDVAAdViewControllerSwipeReloadDelay seconds, and gives the banner
// the smart banner size of the interface orientation after each rotation.
// It makes the banner itself (a ZAZBannerView for a ZAZRequest, else a
// DVABannerView) once its view is loaded and an ad unit ID is set, and is
// that banner's delegate.
//
// The top position is measured from a top layout guide: an invisible view
// kDVAAdViewControllerTopLayoutGuideLength points high at the top of the
// container (the status bar's room).
//
// Threads: main thread only (platform::assertIsMainThread); the delayed
// reload after a swipe runs on the main queue and holds the controller weakly.
#include "platform/dispatch/Seconds.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ViewController.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/values/DVAAdSize.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr platform::Seconds kDVAAdViewControllerSwipeReloadDelay{5.0};
inline constexpr double kDVAAdViewControllerVisibilityAnimationDuration = 0.5;
inline constexpr double kDVAAdViewControllerTopLayoutGuideLength = 20.0;

enum class DVAAdViewPositionVertical : std::int32_t { Bottom = 0, Top = 1 };
enum class DVAAdViewPositionHorizontal : std::int32_t { Leading = 0, Center = 1, Trailing = 2 };

class DVAAdViewController : public platform::ViewController, public DVABannerViewDelegate {
public:
    static std::shared_ptr<DVAAdViewController> create();

    // The publisher's content view; the controller's own view becomes the container.
    void setView(const platform::ViewPtr& contentView);
    const platform::ViewPtr& originalContentView() const { return originalContentView_; }
    const std::shared_ptr<DVABannerView>& bannerView() const { return bannerView_; }

    const std::optional<std::string>& adViewAdUnitID() const { return adViewAdUnitID_; }
    void setAdViewAdUnitID(std::optional<std::string> adUnitID);
    const DVARequestPtr& request() const { return request_; }
    void setRequest(const DVARequestPtr& request);
    DVAAdViewPositionVertical adViewPositionVertical() const { return positionVertical_; }
    void setAdViewPositionVertical(DVAAdViewPositionVertical position);
    DVAAdViewPositionHorizontal adViewPositionHorizontal() const { return positionHorizontal_; }
    void setAdViewPositionHorizontal(DVAAdViewPositionHorizontal position);
    DVAAdSize adSize() const { return adSize_; }
    // Used when the banner is made.
    void setAdSize(DVAAdSize adSize) { adSize_ = adSize; }
    bool animatesVisibility() const { return animatesVisibility_; }
    void setAnimatesVisibility(bool animates) { animatesVisibility_ = animates; }
    bool adViewHidden() const { return adViewHidden_; }
    void setAdViewHidden(bool hidden);
    bool allowsHidingAds() const { return allowsHidingAds_; }
    void setAllowsHidingAds(bool allows);

    // The constraints, for those who lay out around them.
    const platform::LayoutConstraintPtr& topConstraint() const { return topConstraint_; }
    const platform::LayoutConstraintPtr& bottomConstraint() const { return bottomConstraint_; }
    const platform::LayoutConstraintPtr& bannerPositionConstraintVertical() const { return bannerVertical_; }
    const platform::LayoutConstraintPtr& bannerPositionConstraintHorizontal() const { return bannerHorizontal_; }
    const std::shared_ptr<platform::SwipeGestureRecognizer>& swipeRecognizer() const { return swipeRecognizer_; }

    void viewDidLoad() override;
    void willRotateToInterfaceOrientationDuration(platform::InterfaceOrientation orientation, double duration) override;
    void didRotateFromInterfaceOrientation(platform::InterfaceOrientation fromOrientation) override;
    // DVABannerViewDelegate: the only call it answers.
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>& banner) override;
    // A swipe on the banner.
    void bannerSwiped();

private:
    DVAAdViewController() = default;
    std::shared_ptr<DVAAdViewController> selfController() {
        return std::static_pointer_cast<DVAAdViewController>(shared_from_this());
    }
    void setUpBannerViewIfNeededWithOldBannerView(const std::shared_ptr<DVABannerView>& oldBanner);
    void setUpPositionConstraints();
    void bannerPositionUpdated();
    void updateAdViewHidden(bool hidden);
    void updateLayout();

    platform::LayoutConstraintPtr bannerVertical_;
    platform::LayoutConstraintPtr bannerHorizontal_;
    platform::LayoutConstraintPtr topConstraint_, bottomConstraint_, leadingConstraint_, trailingConstraint_;
    platform::ViewPtr contentView_;
    platform::ViewPtr topLayoutGuide_;
    std::shared_ptr<platform::SwipeGestureRecognizer> swipeRecognizer_;
    bool handlingSwipe_ = false;
    bool hasReceivedValidAd_ = false;
    std::shared_ptr<DVABannerView> bannerView_;
    bool animatesVisibility_ = true;
    bool adViewHidden_ = false;
    bool allowsHidingAds_ = false;
    platform::ViewPtr originalContentView_;
    std::optional<std::string> adViewAdUnitID_;
    DVARequestPtr request_;
    DVAAdViewPositionVertical positionVertical_ = DVAAdViewPositionVertical::Bottom;
    DVAAdViewPositionHorizontal positionHorizontal_ = DVAAdViewPositionHorizontal::Center;
    DVAAdSize adSize_ = kDVAAdSizeSmartBannerPortrait;
    platform::InterfaceOrientation interfaceOrientation_ = platform::InterfaceOrientation::Portrait;
};
