/*
 * Shows an ad view full screen and looks after its close button, orientation, waiting content and
 * the audio category. Content and the close setting may come before the view appears; they are
 * then only stored, and configureView, called from viewWillAppear, applies them once and installs
 * the delegate. From then on the same calls act at once, with viewWasConfigured_ marking the
 * change. Leaving through relinquishScreenWithCompletion puts back the audio category that
 * viewWillAppear may have changed.
 */
#include "sdk/render/DVAAdAppViewController.h"

#include "platform/services/AudioSession.h"
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/render/DVAAdAppAdViewDelegate.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAImages.h"
#include "sdk/render/DVAIntermission.h"
#include "sdk/render/DVAMRAIDResizeProperties.h"
#include "sdk/render/DVAOpener.h"

// Creation takes two steps because initWithAdView uses shared_from_this, which works only once a
// shared_ptr owns the object.
std::shared_ptr<DVAAdAppViewController> DVAAdAppViewController::createWithAdView(
    const std::shared_ptr<DVAAdView>& adView) {
    std::shared_ptr<DVAAdAppViewController> controller(new DVAAdAppViewController());
    controller->initWithAdView(adView);
    return controller;
}

void DVAAdAppViewController::initWithAdView(const std::shared_ptr<DVAAdView>& adView) {
    adView_ = adView;
    // Only an ad view made here is given this controller as its view controller; one passed in
    // keeps the one it has.
    if (!adView_) {
        adView_ = DVAAdView::create({});
        adView_->setViewController(selfController());
    }
    closeButton_ = platform::Button::buttonWithType(platform::ButtonType::Custom);
    closeButton_->setAccessibilityLabel(std::string(kDVACloseButtonAccessibilityLabel));
    // The controller owns the button and the button owns its action, so a strong capture would be
    // a cycle and the destructor would never run.
    std::weak_ptr<DVAAdAppViewController> weakSelf =
        std::static_pointer_cast<DVAAdAppViewController>(shared_from_this());
    closeButton_->addAction([weakSelf](const platform::ControlPtr&) {
        if (auto self = weakSelf.lock()) self->closeButtonPressed();
    }, platform::ControlEventTouchUpInside, this);
    customClosePosition_ = 0;
}

DVAAdAppViewController::~DVAAdAppViewController() {
    if (adView_ && adView_->viewController().get() == this) adView_->setViewController(nullptr);
    if (adViewDelegate_) {
        // The delegate may be held elsewhere and outlive the controller, so its opener is parted
        // from the slot. The ad view's delegate is cleared only while it is the one installed
        // here, so one set since then stays.
        adViewDelegate_->opener()->setSlot(nullptr);
        if (adView_ && adView_->delegate() == adViewDelegate_) adView_->setDelegate(nullptr);
    }
}

void DVAAdAppViewController::releaseAdView() {
    // Cleared only while it names this controller, so an ad view already handed to another one
    // keeps its new link. Afterwards adView_ is null, which the other methods must allow for.
    if (adView_ && adView_->viewController().get() == this) adView_->setViewController(nullptr);
    adView_.reset();
}

void DVAAdAppViewController::setUseCustomClose(bool useCustomClose) {
    if (useCustomClose == useCustomClose_) return;
    useCustomClose_ = useCustomClose;
    // Before configuration only the flag is kept; configureView reads it when it places the
    // button.
    if (viewWasConfigured_) updateCloseButtonVisibilityAndImage();
}

bool DVAAdAppViewController::isMRAIDAd() const {
    auto slot = this->slot();
    return slot && slot->isMRAIDEnabled();
}

void DVAAdAppViewController::updateCloseButtonVisibilityAndImage() {
    const bool mraid = isMRAIDAd();
    // A non-MRAID ad with its own close loses the button together with its tap area, so the page
    // has to offer the way out.
    if (useCustomClose_ && !mraid) {
        closeButton_->removeFromSuperview();
        return;
    }
    // An MRAID ad that draws its own close keeps an invisible tap area where
    // its close sits.
    closeButton_->setImageForState(useCustomClose_ ? DVABlankImage() : DVACloseButtonImage(),
                                   platform::ControlStateNormal);
    // The ad view fills the same bounds, so the button has to be the front subview to be seen and
    // tapped. Adding it puts it on top; one already there is brought forward.
    if (closeButton_->superview() == view()) view()->bringSubviewToFront(closeButton_);
    else view()->addSubview(closeButton_);
}

void DVAAdAppViewController::setCustomClosePosition(int position) {
    // Stored for other ads too, but it moves the button only for an MRAID ad.
    customClosePosition_ = position;
    if (isMRAIDAd()) positionMRAIDCloseButton();
}

void DVAAdAppViewController::positionMRAIDCloseButton() {
    // The frame fits the present bounds, and the mask keeps the button at its place when they
    // change, so both must come from the same position.
    closeButton_->setAutoresizingMask(DVAMRAIDResizeProperties::autoresizingMaskForClosePosition(customClosePosition_));
    closeButton_->setFrame(
        DVAMRAIDResizeProperties::closeButtonRectForPositionContentFrame(customClosePosition_, view()->bounds()));
}

void DVAAdAppViewController::setAdOrientations(unsigned mask) {
    // In split screen the request is dropped, not stored, so it does not take effect when split
    // screen ends.
    if (DVAApplication::sharedInstance()->isSplitScreenEnabled() || mask == adOrientations_) return;
    adOrientations_ = mask;
    // After the first appearance the presenter is asked to update the orientation; before it, the
    // supported orientations can still be chosen here.
    if (viewHasAppearedAtLeastOnce_) {
        if (presenter()) presenter()->setNeedsUpdateOrientation();
        return;
    }
    if (viewWasConfigured_ || !adView_) return;
    const platform::View& adView = *adView_;
    // Tries the whole mask, then landscape, then portrait. If a mask asks for both but the
    // application supports only landscape, the first test fails and the second sets landscape. If
    // nothing fits, the supported orientations stay as they were.
    if (dva_supportsOrientations(adView, mask)) {
        setSupportedInterfaceOrientations(mask);
    } else if ((mask & platform::InterfaceOrientationMaskLandscape) &&
               dva_supportsOrientations(adView, platform::InterfaceOrientationMaskLandscape)) {
        setSupportedInterfaceOrientations(platform::InterfaceOrientationMaskLandscape);
    } else {
        // One of the two portrait bits in the mask is enough to try the pair.
        const unsigned portrait = platform::InterfaceOrientationMaskPortrait |
                                  platform::InterfaceOrientationMaskPortraitUpsideDown;
        if ((mask & portrait) && dva_supportsOrientations(adView, portrait)) setSupportedInterfaceOrientations(portrait);
    }
}

void DVAAdAppViewController::load(const platform::URLPtr& url) {
    if (!url) return;
    // A URL that comes before configuration waits for configureView, and a later one replaces it.
    if (viewWasConfigured_) {
        if (adView_) adView_->loadRequest(platform::URLRequest(url));
    }
    else URLToLoad_ = url;
}

void DVAAdAppViewController::loadHTMLBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL) {
    // Only missing HTML is ignored; an empty string still counts as content.
    if (!html) return;
    if (viewWasConfigured_) {
        if (adView_) adView_->loadHTMLStringBaseURL(html, baseURL);
    } else {
        // Stored as a pair, so new HTML never loads with the base URL of an earlier call.
        HTMLToLoad_ = html;
        HTMLBaseURLToLoad_ = baseURL;
    }
}

// False until configureView has made the delegate, even if the ad view loaded a page before that
// under another one.
bool DVAAdAppViewController::isLoaded() const { return adViewDelegate_ && adViewDelegate_->hasLoadedAtLeastOnce(); }

void DVAAdAppViewController::closeButtonPressed() { relinquishScreenWithCompletion(nullptr); }

bool DVAAdAppViewController::shouldDismissOnApplicationEnteringForeground() {
    // An ad with its own close is dismissed without asking the opener or the base class.
    if (useCustomClose_) return true;
    // An ad that sent the user to another application stays for the return, once.
    auto opener = adViewDelegate_ ? adViewDelegate_->opener() : nullptr;
    if (isLoaded() && opener && opener->didOpenAnotherApplication()) {
        // Clearing the flag makes the exception good for one return; the next is judged by the
        // base class unless the ad opens another application again.
        opener->setDidOpenAnotherApplication(false);
        return false;
    }
    return DVAViewController::shouldDismissOnApplicationEnteringForeground();
}

void DVAAdAppViewController::configureView() {
    // Without an ad view the flag stays clear, so a call that could do nothing does not count as
    // the configuration.
    if (viewWasConfigured_ || !adView_) return;
    viewWasConfigured_ = true;
    auto v = view();
    adView_->setFrame(v->bounds());
    adView_->setHidden(false);
    v->addSubview(adView_);
    updateCloseButtonVisibilityAndImage();
    // Other ads get a fixed 32 by 32 button in the top left corner, whatever position was stored.
    if (isMRAIDAd()) positionMRAIDCloseButton();
    else closeButton_->setFrame({0, 0, 32, 32});
    // The page answers to this controller while it is shown here: its own
    // delegate, whose opener acts for the slot with the slot's click
    // protection. An expanded banner's own delegate comes back with its saved
    // place when it collapses.
    adViewDelegate_ = DVAAdAppAdViewDelegate::createWithAdAppViewController(
        std::static_pointer_cast<DVAAdAppViewController>(selfController()));
    // Must come before the loads below, so that this delegate hears the page start and finish;
    // landing-page times and isLoaded() depend on it.
    adView_->setDelegate(adViewDelegate_);
    if (auto slot = this->slot()) {
        adViewDelegate_->opener()->setSlot(slot);
        if (const auto& slotDelegate = slot->adViewDelegate())
            adViewDelegate_->opener()->setAutoClickProtection(slotDelegate->opener()->autoClickProtection());
    }
    // With both a URL and HTML waiting, the URL wins and the HTML is discarded by the resets
    // below.
    if (URLToLoad_) adView_->loadRequest(platform::URLRequest(URLToLoad_));
    else if (HTMLToLoad_) adView_->loadHTMLStringBaseURL(HTMLToLoad_, HTMLBaseURLToLoad_);
    URLToLoad_.reset();
    HTMLToLoad_.reset();
    HTMLBaseURLToLoad_.reset();
}

void DVAAdAppViewController::viewWillAppear(bool animated) {
    DVAViewController::viewWillAppear(animated);
    // Called at every appearance, but takes effect once. It comes before the slot is told, so the
    // ad view and button are in place by then.
    configureView();
    viewHasAppearedAtLeastOnce_ = true;
    if (adOrientations_ != 0 && presenter()) presenter()->setNeedsUpdateOrientation();
    auto slot = this->slot();
    // A recording app keeps recording while the ad may play sound, when the slot's owner lets it.
    auto session = platform::AudioSession::sharedInstance();
    const std::string category = session->category();
    // The order of the tests matters: the slot is asked only while the session records, the
    // session changes only if the slot agrees, and the old category is kept only if the change
    // succeeded. A stored category therefore means there is something to put back.
    if (category == platform::kAudioSessionCategoryRecord && slot &&
        slot->shouldChangeAudioSessionCategoryTo(platform::kAudioSessionCategoryPlayAndRecord) &&
        session->setCategory(platform::kAudioSessionCategoryPlayAndRecord))
        originalAudioSessionCategory_ = category;
    if (slot) slot->interstitialViewWillAppear();
}

void DVAAdAppViewController::viewDidAppear(bool animated) {
    DVAViewController::viewDidAppear(animated);
    // Before system version 8 the presenter is asked a second time, once the view is on screen.
    if (adOrientations_ != 0 && presenter() && DVADevice::sharedInstance()->operatingSystemVersion().majorVersion < 8)
        presenter()->setNeedsUpdateOrientation();
    DVAIntermission::tellMRAIDAdVisibility(slot(), true);
}

void DVAAdAppViewController::viewWillDisappear(bool animated) {
    DVAViewController::viewWillDisappear(animated);
    if (auto slot = this->slot()) slot->interstitialViewWillDisappear();
    if (adView_) adView_->pauseVideo();
    // Counterpart of the call in viewDidAppear, so the MRAID ad hears both ends of each showing.
    DVAIntermission::tellMRAIDAdVisibility(slot(), false);
}

void DVAAdAppViewController::relinquishScreenWithCompletion(std::function<void()> completion) {
    if (auto category = std::move(originalAudioSessionCategory_)) {
        // Moving out of an optional leaves it holding a moved-from string, so without the reset a
        // second call would set the category again from that string.
        originalAudioSessionCategory_.reset();
        platform::AudioSession::sharedInstance()->setCategory(*category);  // a failure leaves the session as it is
    }
    DVAViewController::relinquishScreenWithCompletion(std::move(completion));
}

void DVAAdAppViewController::viewWillLayoutSubviews() {
    // An ad view that now sits in another view is left alone, as its size is no longer this
    // controller's to set.
    if (adView_ && adView_->superview() == view()) adView_->setFrame(view()->bounds());
}

void DVAAdAppViewController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation) {
    // A forced orientation takes precedence over the one the status bar shows.
    viewChangedToOrientation(forcedAdOrientation_ != platform::InterfaceOrientation::Unknown
                                 ? forcedAdOrientation_
                                 : platform::Application::sharedApplication()->statusBarOrientation());
}

void DVAAdAppViewController::viewChangedToOrientation(platform::InterfaceOrientation orientation) {
    // The page hears an "orientationchange" event the first time only; later
    // turns only update what it reads.
    if (adView_) {
        if (!orientationNotifiedToTheAdViewAtLeastOnce_) adView_->forceRotateHTMLToOrientation(orientation);
        else adView_->didRotateToOrientation(orientation);
    }
    orientationNotifiedToTheAdViewAtLeastOnce_ = true;
    // An MRAID ad hears its screen again (nothing for other ads).
    if (auto slot = this->slot()) slot->notifyOrientationToMRAIDCreative();
}
