#pragma once
// DVABrowserAdView: the ad view inside the in-app browser. Its web view
// detects every kind of data and scales pages to fit; it takes only the
// in-app browser as its view controller (any other controller is ignored).
// Main thread.
#include "sdk/render/DVAAdView.h"

#include <memory>

class DVABrowserViewController;

class DVABrowserAdView : public DVAAdView {
public:
    static std::shared_ptr<DVABrowserAdView> create(const platform::Rect& frame);

    // Stores the controller only when it is the in-app browser.
    void setViewController(const std::shared_ptr<platform::ViewController>& controller) override;
    // The view controller when it is the in-app browser, else nullptr.
    std::shared_ptr<DVABrowserViewController> browserViewController() const;

    std::string className() const override { return "DVABrowserAdView"; }

private:
    using DVAAdView::DVAAdView;
};
