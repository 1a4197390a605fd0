#pragma once
// DVASupplementalAdAppViewController: shows a second ad view that an
// expanding banner opened (a web app from a URL or from HTML). It tells its
// own page that it is ready, expanded and visible, and the banner's page
// (the slot's ad view) that the ad is expanded while it is up and back to
// its default state once it has left the screen; a banner page that is
// itself expanded or resized meanwhile keeps its own state.
//
// Threads: main thread only.
#include "sdk/render/DVAAdAppViewController.h"

#include <memory>

class DVASupplementalAdAppViewController : public DVAAdAppViewController {
public:
    static std::shared_ptr<DVASupplementalAdAppViewController> create();
    std::string className() const override { return "DVASupplementalAdAppViewController"; }

    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void finishAppearing() override;
    void finishDismissal() override;

protected:
    DVASupplementalAdAppViewController() = default;

private:
    void sendStateToSlotAdView(const char* state);
};
