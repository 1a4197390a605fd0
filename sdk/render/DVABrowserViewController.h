#pragma once
// DVABrowserViewController: the in-app browser. A full-screen
// DVAViewController with a DVABrowserAdView filling the screen above a
// toolbar: back, forward, reload (a spinner while a page loads), "View in
// Safari" (the page handed to the system) and "Done". A URL asked for
// before the view is built loads when it is; the referrer sent with it is
// the referring page's host only. Built once, on the first appearance.
// Main thread.
#include "platform/foundation/URL.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"
#include "sdk/render/DVAViewController.h"

#include <memory>

class DVAAdView;
class DVAAdViewDelegate;

class DVABrowserViewController : public DVAViewController {
public:
    static std::shared_ptr<DVABrowserViewController> create() {
        return std::shared_ptr<DVABrowserViewController>(new DVABrowserViewController());
    }
    ~DVABrowserViewController() override;

    const platform::URLPtr& URLToLoad() const { return URLToLoad_; }
    const platform::URLPtr& referringURLToLoad() const { return referringURLToLoad_; }
    const std::shared_ptr<DVAAdViewDelegate>& adViewDelegate() const { return adViewDelegate_; }
    const std::shared_ptr<DVAAdView>& adView() const { return adView_; }
    const std::shared_ptr<platform::Toolbar>& toolbar() const { return toolbar_; }
    const platform::BarButtonItemPtr& backButton() const { return backButton_; }
    const platform::BarButtonItemPtr& forwardButton() const { return forwardButton_; }
    const platform::BarButtonItemPtr& reloadButton() const { return reloadButton_; }
    const platform::BarButtonItemPtr& safariButton() const { return safariButton_; }
    const platform::BarButtonItemPtr& doneButton() const { return doneButton_; }
    const platform::BarButtonItemPtr& spinnerContainingButton() const { return spinnerContainingButton_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& spinner() const { return spinner_; }

    // Nothing for no URL; before the view is built both are kept for it.
    void loadReferringURL(const platform::URLPtr& url, const platform::URLPtr& referringURL);
    void back();
    void forward();
    void reload();
    void stop();
    // The current page handed to the system ("pcbo" in the ad's statistics).
    void openInSafari();
    void doneButtonPressed();
    void refreshToolbar();
    void createToolbarButtons();
    platform::BarButtonItemPtr buttonWithImageNameWidthEnabledAction(const platform::ImagePtr& image,
                                                                     const std::string& name, long width, bool enabled,
                                                                     void (DVABrowserViewController::*action)());

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didRotateFromInterfaceOrientation(platform::InterfaceOrientation fromOrientation) override;
    // A page still loading stops when the browser leaves.
    void relinquishScreenWithCompletion(std::function<void()> completion) override;

    std::string className() const override { return "DVABrowserViewController"; }

private:
    DVABrowserViewController() = default;

    platform::BarButtonItem::Action actionFor(void (DVABrowserViewController::*action)());

    platform::URLPtr URLToLoad_;
    platform::URLPtr referringURLToLoad_;
    std::shared_ptr<DVAAdViewDelegate> adViewDelegate_;
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<platform::Toolbar> toolbar_;
    platform::BarButtonItemPtr flexibleSpaceButton_;
    platform::BarButtonItemPtr backButton_, forwardButton_, reloadButton_, safariButton_, doneButton_;
    platform::BarButtonItemPtr spinnerContainingButton_;
    std::shared_ptr<platform::ActivityIndicatorView> spinner_;
};
