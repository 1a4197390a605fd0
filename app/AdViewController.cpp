/*
 * Keeps one banner area filled, with a house ad image standing in while no ad is there. Loads
 * start in viewDidLoad, in the repeating reload timer and in the one-shot retry timer; their
 * outcome comes back through the two delegate methods, which swap the banner and the house ad.
 * bHasZiZadAd_ keeps the latest outcome, and refreshAd reads it to decide whether the pauses
 * between retries start over. Loads and outcomes are passed to one observer shared by all areas.
 */
#include "app/AdViewController.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/services/Log.h"
#include "platform/ui/Image.h"

#include <algorithm>

using namespace platform;

namespace {

// A function-local static, so it is built at first use. Setting an observer replaces the one
// before it for every area.
AdViewController::EventObserver& eventObserver() {
    static AdViewController::EventObserver observer;
    return observer;
}

std::string seconds(double value) { return format("%g s", {value}); }

} // namespace

std::shared_ptr<AdViewController> AdViewController::create(const Rect& frame) {
    return std::shared_ptr<AdViewController>(new AdViewController(frame));
}

AdViewController::~AdViewController() {
    // The timers hold this area weakly; they end with it.
    if (autoslider_) autoslider_->invalidate();
    if (retryTimer_) retryTimer_->invalidate();
}

void AdViewController::setEventObserver(EventObserver observer) { eventObserver() = std::move(observer); }

void AdViewController::notify(Event event, const std::string& detail) const {
    if (eventObserver()) eventObserver()(*this, event, detail);
}

void AdViewController::loadView() {
    auto area = View::create(initialFrame_);
    area->setAutoresizingMask(AutoresizingFlexibleWidth);
    area->setClipsToBounds(true);
    ownAd_ = ImageView::create(area->bounds());
    ownAd_->setImage(Image::imageNamed(kHouseAdImageName));
    ownAd_->setContentMode(ContentMode::ScaleAspectFill);
    ownAd_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    area->addSubview(ownAd_);
    setView(area);
}

// An area of 320 by 50 at the origin gives x 50, y 0 and the same size. The shift is the height,
// not the width, so the banner still overlaps the area there and setHidden is what keeps it out of
// sight.
Rect AdViewController::hiddenPlacement() {
    const Rect bounds = view()->bounds();
    return {bounds.minX() + bounds.height(), bounds.minY(), bounds.width(), bounds.height()};
}

void AdViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto area = view();
    origRect_ = area->frame();
    dovadeAd_ = DVABannerView::createWithFrame(area->bounds());
    dovadeAd_->setAdUnitID(std::string(kAdViewControllerAdUnitID));
    // The parent is read once, here. setParentController has to come before the view loads, since
    // a later call does not reach the banner.
    dovadeAd_->setRootViewController(parentController());
    dovadeAd_->setDelegate(std::static_pointer_cast<DVABannerViewDelegate>(shared()));
    dovadeAd_->setFrame(hiddenPlacement());
    dovadeAd_->setHidden(true);
    area->addSubview(dovadeAd_);
    dovadeAd_->loadRequest(nullptr);
    notify(Event::Requested);
    bHasZiZadAd_ = false;
    // A strong pointer in the block would close a circle from the controller to its timer and
    // back, and the destructor that stops the timer would never run.
    std::weak_ptr<AdViewController> weakSelf = shared();
    autoslider_ = Timer::scheduled(kAdViewControllerReloadInterval, true, [weakSelf](const std::shared_ptr<Timer>& timer) {
        if (auto self = weakSelf.lock()) self->refreshAd(timer);
    });
}

void AdViewController::refreshAd(const std::shared_ptr<Timer>&) {
    if (!dovadeAd_) return;
    // An ad shown until now starts the pauses between retries over.
    if (bHasZiZadAd_) retryDelay_ = kAdViewControllerFirstRetryDelay;
    dovadeAd_->loadRequest(nullptr);
    notify(Event::Refreshed);
}

bool AdViewController::adViewDidReceiveAd(const std::shared_ptr<DVABannerView>& banner) {
    assertIsMainThread();
    // Answers of a null banner or of one that is not this area's are ignored, so they cannot
    // change its state.
    if (!banner || banner != dovadeAd_) return true;
    Log::write("ZiZad: Did receive ad");
    bHasZiZadAd_ = true;
    auto area = view();
    area->setHidden(false);
    if (auto superview = area->superview()) {
        superview->bringSubviewToFront(area);
        banner->setFrame(area->convertRectFromView(area->frame(), superview.get()));
    }
    banner->setHidden(false);
    banner->setFrame(area->bounds());
    area->bringSubviewToFront(banner);
    if (ownAd_) ownAd_->setHidden(true);
    // A received ad ends the waiting retry; the pauses start over only when
    // it is still shown at the next reload (refreshAd).
    if (retryTimer_) retryTimer_->invalidate();
    retryTimer_.reset();
    notify(Event::Received);
    return true;
}

bool AdViewController::adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>& banner,
                                                         const Error& error) {
    assertIsMainThread();
    if (!banner || banner != dovadeAd_) return true;
    Log::write("ZiZad: Did fail to receive ad");
    bHasZiZadAd_ = false;
    banner->setHidden(true);
    banner->setFrame(hiddenPlacement());
    // Both values are taken before scheduleRetry, which starts the timer and doubles retryDelay_.
    // The event then names the pause that begins now, and names one only if this failure started
    // it.
    const double delay = retryDelay_;
    const bool scheduled = !(retryTimer_ && retryTimer_->isValid());
    scheduleRetry();
    if (ownAd_) ownAd_->setHidden(false);
    notify(Event::Failed, error.localizedDescription() + (scheduled ? "; retry in " + seconds(delay) : ""));
    return true;
}

void AdViewController::scheduleRetry() {
    // One retry at a time: a failure while one waits (a timer's load) changes nothing.
    if (retryTimer_ && retryTimer_->isValid()) return;
    std::weak_ptr<AdViewController> weakSelf = shared();
    retryTimer_ = Timer::scheduled(Seconds(retryDelay_), false, [weakSelf](const std::shared_ptr<Timer>&) {
        if (auto self = weakSelf.lock()) self->retry();
    });
    // The doubled value is for the next failure. The pauses run 1, 2, 4, 8, 16, then 30 instead of
    // 32, and stay at 30.
    retryDelay_ = std::min(retryDelay_ * 2, kAdViewControllerLongestRetryDelay);
}

void AdViewController::retry() {
    // Cleared before the load, so that a failure of this load finds no waiting timer and can
    // schedule the next retry.
    retryTimer_.reset();
    if (!dovadeAd_) return;
    dovadeAd_->loadRequest(nullptr);
    notify(Event::Retried);
}
