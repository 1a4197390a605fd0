/*
 * Runs the in-app browser's screen: it builds the ad view and toolbar, loads the landing page and
 * keeps the buttons in step with the page. A URL may arrive before or after the first appearance;
 * an early one waits in two fields until viewWillAppear has an ad view to load it. From then on
 * the ad view's delegate calls refreshToolbar as loads start and end, and button presses come back
 * through weakly bound actions. A set adView_ marks the screen as built, and the methods that
 * drive the page do nothing without it.
 */
#include "sdk/render/DVABrowserViewController.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Color.h"
#include "platform/ui/Device.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVABrowserAdView.h"
#include "sdk/render/DVABrowserAdViewDelegate.h"
#include "sdk/render/DVAImages.h"
#include "sdk/render/DVAOpener.h"

DVABrowserViewController::~DVABrowserViewController() {
    // adView() hands out shared ownership, so the ad view can outlive the browser; clearing its
    // delegate ends the callbacks.
    if (adView_) adView_->setDelegate(nullptr);
}

void DVABrowserViewController::loadReferringURL(const platform::URLPtr& url, const platform::URLPtr& referringURL) {
    if (!url) return;
    if (!adView_) {
        // A second call before the view is built replaces both values, so an old referrer never
        // goes out with a new URL.
        URLToLoad_ = url;
        referringURLToLoad_ = referringURL;
        return;
    }
    platform::URLRequest request(url);
    // Only the host: the ad page's path and query stay with the SDK.
    if (referringURL && referringURL->host()) request.setValueForHTTPHeaderField(*referringURL->host(), "Referer");
    adView_->loadRequest(request);
}

void DVABrowserViewController::back() {
    if (adView_ && adView_->canGoBack()) adView_->goBack();
}

void DVABrowserViewController::forward() {
    if (adView_ && adView_->canGoForward()) adView_->goForward();
}

void DVABrowserViewController::reload() {
    if (adView_) adView_->reload();
}

void DVABrowserViewController::stop() {
    if (adView_) adView_->stopLoading();
}

void DVABrowserViewController::openInSafari() {
    auto opener = DVAOpener::create();
    // The opener gets its controller and slot before openApp uses them.
    opener->setViewController(selfController());
    opener->setSlot(slot());
    opener->openApp(adView_ ? adView_->URL() : nullptr);
    // The local variable hides the method of the same name from here on, hence this->. Setting the
    // flag to true again on a repeated press changes nothing.
    auto slot = this->slot();
    const auto& ad = slot ? slot->ad() : nullptr;
    if (ad && ad->statistics()) ad->statistics()->setObjectForKeyShouldNotifyDelegate(true, "pcbo", true);
}

void DVABrowserViewController::doneButtonPressed() { relinquishScreenWithCompletion(nullptr); }

void DVABrowserViewController::relinquishScreenWithCompletion(std::function<void()> completion) {
    // The load is stopped before the base class starts to leave the screen. The Done button comes
    // through here as well, with no completion.
    if (adView_ && adView_->isLoading()) adView_->stopLoading();
    DVAViewController::relinquishScreenWithCompletion(std::move(completion));
}

void DVABrowserViewController::viewDidLoad() {
    DVAViewController::viewDidLoad();
    view()->setBackgroundColor(platform::Color::whiteColor());
}

void DVABrowserViewController::viewWillAppear(bool animated) {
    DVAViewController::viewWillAppear(animated);
    // This runs on every appearance, but a browser that comes back, for example from under another
    // screen, keeps its page, history and toolbar.
    if (adView_) return;
    const bool tablet = platform::Device::currentDevice()->userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad;
    // The ad view ends where the toolbar begins, one point lower than the plain difference. In a
    // view 800 high with a 44 point bar, the ad view is 757 high and the bar runs from 757 to 801.
    // A phone in landscape takes the 30 point bar. The height is chosen once; after a rotation the
    // autoresizing masks stretch the ad view and keep the bar at the bottom.
    const double toolbarHeight = tablet ? 44 : (DVADevice::sharedInstance()->orientationLandscape() ? 30 : 44);
    auto v = view();
    const double width = v ? v->bounds().size.width : 0;
    const double height = v ? v->bounds().size.height : 0;

    auto adView = DVABrowserAdView::create({0, 0, width, height - toolbarHeight + 1});
    adView->setViewController(selfController());
    adView->setShowDebug(false);
    adView->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    if (v) v->addSubview(adView);
    adView_ = adView;
    adViewDelegate_ = DVABrowserAdViewDelegate::create();
    // The delegate is in place before the waiting URL loads, so that load's first events reach it.
    adView_->setDelegate(adViewDelegate_);
    if (URLToLoad_) {
        // adView_ must be set by now, or this call would only store the URL again. The fields are
        // passed by reference, so they are cleared after the call, not before. Load events that
        // arrive before the toolbar exists are ignored by refreshToolbar.
        loadReferringURL(URLToLoad_, referringURLToLoad_);
        URLToLoad_.reset();
        referringURLToLoad_.reset();
    }

    toolbar_ = platform::Toolbar::create({0, height - toolbarHeight + 1, width, toolbarHeight});
    toolbar_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleTopMargin);
    toolbar_->setAutoresizesSubviews(true);
    toolbar_->setTintColor(platform::Color::blackColor());
    if (v) v->addSubview(toolbar_);
    // The buttons must exist before refreshToolbar, which uses them without a null check. That
    // refresh also puts the first items on the bar and catches up with a load already begun.
    createToolbarButtons();
    refreshToolbar();
}

void DVABrowserViewController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation fromOrientation) {
    DVAViewController::didRotateFromInterfaceOrientation(fromOrientation);
    // The argument is the orientation being left, so the new one is read from the status bar.
    if (adView_) adView_->didRotateToOrientation(platform::Application::sharedApplication()->statusBarOrientation());
}

platform::BarButtonItem::Action DVABrowserViewController::actionFor(void (DVABrowserViewController::*action)()) {
    // The browser owns its buttons and they own their actions, so a strong pointer here would form
    // a cycle and keep the browser alive forever. shared_from_this needs a shared owner, so this
    // cannot be called from the constructor.
    std::weak_ptr<DVABrowserViewController> weakSelf =
        std::static_pointer_cast<DVABrowserViewController>(shared_from_this());
    return [weakSelf, action](const platform::BarButtonItemPtr&) {
        // The locked pointer keeps the browser alive until the action returns, even if Done drops
        // its last other owner. A press after the browser is gone does nothing.
        if (auto self = weakSelf.lock()) ((*self).*action)();
    };
}

platform::BarButtonItemPtr DVABrowserViewController::buttonWithImageNameWidthEnabledAction(
    const platform::ImagePtr& image, const std::string& name, long width, bool enabled,
    void (DVABrowserViewController::*action)()) {
    auto item = platform::BarButtonItem::createWithImage(image, platform::BarButtonItemStyle::Plain, actionFor(action));
    item->setWidth(static_cast<double>(width));
    item->setEnabled(enabled);
    item->setIsAccessibilityElement(true);
    item->setAccessibilityLabel(name);
    return item;
}

void DVABrowserViewController::createToolbarButtons() {
    flexibleSpaceButton_ = platform::BarButtonItem::createWithBarButtonSystemItem(platform::BarButtonSystemItem::FlexibleSpace, {});
    // Back and forward start disabled because there is no history yet; refreshToolbar sets them
    // from the ad view.
    backButton_ = buttonWithImageNameWidthEnabledAction(DVABackButtonImage(), "Back", 27, false, &DVABrowserViewController::back);
    forwardButton_ =
        buttonWithImageNameWidthEnabledAction(DVAForwardButtonImage(), "Forward", 27, false, &DVABrowserViewController::forward);

    spinner_ = platform::ActivityIndicatorView::create(platform::ActivityIndicatorViewStyle::White);
    spinner_->setFrame({0, 0, 20, 20});
    spinner_->setAutoresizingMask(platform::AutoresizingFlexibleLeftMargin | platform::AutoresizingFlexibleRightMargin);
    // A toolbar takes only bar button items, so the spinner is wrapped in one that can stand in
    // the reload button's place.
    spinnerContainingButton_ = platform::BarButtonItem::createWithCustomView(spinner_);
    spinnerContainingButton_->setWidth(20);
    spinnerContainingButton_->setEnabled(true);
    spinnerContainingButton_->setIsAccessibilityElement(true);
    spinnerContainingButton_->setAccessibilityLabel("Spinner");

    reloadButton_ = platform::BarButtonItem::createWithBarButtonSystemItem(platform::BarButtonSystemItem::Refresh,
                                                                           actionFor(&DVABrowserViewController::reload));
    reloadButton_->setWidth(27);
    reloadButton_->setEnabled(true);
    reloadButton_->setIsAccessibilityElement(true);
    reloadButton_->setAccessibilityLabel("Reload");

    safariButton_ = platform::BarButtonItem::createWithBarButtonSystemItem(platform::BarButtonSystemItem::Action,
                                                                           actionFor(&DVABrowserViewController::openInSafari));
    safariButton_->setWidth(27);
    safariButton_->setEnabled(false);
    safariButton_->setIsAccessibilityElement(true);
    safariButton_->setAccessibilityLabel("View in Safari");

    doneButton_ = platform::BarButtonItem::createWithBarButtonSystemItem(
        platform::BarButtonSystemItem::Done, actionFor(&DVABrowserViewController::doneButtonPressed));
    doneButton_->setStyle(platform::BarButtonItemStyle::Done);
    doneButton_->setEnabled(true);
    doneButton_->setIsAccessibilityElement(true);
    doneButton_->setAccessibilityLabel("Done");
}

void DVABrowserViewController::refreshToolbar() {
    platform::assertIsMainThread();
    // Delegate events can come before the toolbar is built, so this returns early until both parts
    // exist.
    if (!toolbar_ || !adView_) return;
    backButton_->setEnabled(adView_->canGoBack());
    forwardButton_->setEnabled(adView_->canGoForward());
    // Reload and spinner share one place on the bar: while a page loads, the spinner replaces
    // reload and "View in Safari" is off; afterwards both return.
    platform::BarButtonItemPtr middle;
    if (adView_->isLoading()) {
        spinner_->startAnimating();
        middle = spinnerContainingButton_;
        safariButton_->setEnabled(false);
    } else {
        spinner_->stopAnimating();
        middle = reloadButton_;
        safariButton_->setEnabled(true);
    }
    // The whole list is set each time because the middle item may have changed. The one flexible
    // space fills all four gaps and spreads the five other items across the bar.
    toolbar_->setItems({backButton_, flexibleSpaceButton_, forwardButton_, flexibleSpaceButton_, middle,
                        flexibleSpaceButton_, safariButton_, flexibleSpaceButton_, doneButton_});
}
