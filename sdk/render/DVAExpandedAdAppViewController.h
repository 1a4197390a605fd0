#pragma once
// DVAExpandedAdAppViewController: shows a banner's own ad view over the app
// (MRAID expand and resize). On configuration the ad view's place in the
// view tree is saved, a snapshot of the banner takes its place, and the ad
// view moves into this controller; when the controller gives the screen
// back the ad view returns to its place and the snapshot goes.
//
// Threads: main thread only.
#include "platform/ui/ImageView.h"
#include "sdk/render/DVAAdAppViewController.h"

#include <memory>

class DVAExpandedAdAppViewController : public DVAAdAppViewController {
public:
    // nullptr for a null ad view.
    static std::shared_ptr<DVAExpandedAdAppViewController> createWithAdView(const std::shared_ptr<DVAAdView>& adView);
    ~DVAExpandedAdAppViewController() override;
    std::string className() const override { return "DVAExpandedAdAppViewController"; }

    bool isLoaded() const override { return true; }
    const std::shared_ptr<platform::ImageView>& renderedBanner() const { return renderedBanner_; }
    void relinquishScreenWithCompletion(std::function<void()> completion) override;

protected:
    DVAExpandedAdAppViewController() = default;
    void configureView() override;

private:
    std::shared_ptr<platform::ImageView> renderedBanner_;
};
