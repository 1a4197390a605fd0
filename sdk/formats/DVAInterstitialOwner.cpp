#include "sdk/formats/DVAInterstitialOwner.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Window.h"
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVADelayPageCloseZMSGHandler.h"

namespace {
// A stored time-out counts from no wait at all up to a minute; otherwise the default holds.
constexpr DVANumberBounds kDelayPageCloseTimeoutBounds{.minimum = 0, .maximum = 60};
} // namespace

std::shared_ptr<DVAInterstitialOwner> DVAInterstitialOwner::createWithInterstitial(
    const std::shared_ptr<DVAInterstitial>& interstitial) {
    if (!interstitial) return nullptr;
    return std::shared_ptr<DVAInterstitialOwner>(new DVAInterstitialOwner(interstitial));
}

DVAInterstitialOwner::DVAInterstitialOwner(const std::shared_ptr<DVAInterstitial>& interstitial)
    : weakInterstitial_(interstitial) {
    // The ad view waits in the placeholder window that long: never without end.
    if (auto seconds = DVABoundedNumberForDefaultsKey(kDVADelayPageCloseTimeoutKey, kDelayPageCloseTimeoutBounds))
        delayPageCloseTimeoutInterval_ = static_cast<float>(*seconds);
}

DVAInterstitialOwner::~DVAInterstitialOwner() { stopObserving(); }

void DVAInterstitialOwner::interstitialDidCreateSlot() {
    if (isSlotCreated_) return;
    isSlotCreated_ = true;
    observeInterstitial(weakInterstitial_.lock());
}

void DVAInterstitialOwner::observeInterstitial(const std::shared_ptr<DVAInterstitial>& interstitial) {
    auto adView = interstitial && interstitial->slot() ? interstitial->slot()->adView() : nullptr;
    if (!adView) return;
    auto center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<DVAInterstitialOwner> weakSelf =
        std::static_pointer_cast<DVAInterstitialOwner>(shared_from_this());
    center->addObserver(
        this,
        [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock()) self->interstitialDelayPageCloseStarted();
        },
        kDVADelayPageCloseStartNotification, adView.get());
    center->addObserver(
        this,
        [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock()) self->interstitialDelayPageCloseStopped();
        },
        kDVADelayPageCloseStopNotification, adView.get());
    isObserving_ = true;
}

void DVAInterstitialOwner::stopObserving() {
    if (!isObserving_) return;
    isObserving_ = false;
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

void DVAInterstitialOwner::interstitialWillBePresented() {
    presentedInterstitial_ = weakInterstitial_.lock();
    if (isInterstitialCloseDelayed_) pageCloseDelayedInterstitial_ = presentedInterstitial_;
}

void DVAInterstitialOwner::interstitialDelayPageCloseStarted() {
    pageCloseDelayedInterstitial_ = presentedInterstitial_;
    isInterstitialCloseDelayed_ = true;
}

void DVAInterstitialOwner::interstitialIsDismissed() {
    if (pageCloseDelayedInterstitial_) {
        moveAdViewToPlaceholderWindow(pageCloseDelayedInterstitial_);
        auto self = std::static_pointer_cast<DVAInterstitialOwner>(shared_from_this());
        platform::DispatchQueue::main()->after(platform::Seconds(delayPageCloseTimeoutInterval_),
                                               [self] { self->interstitialDelayPageCloseStopped(); });
    } else if (auto interstitial = weakInterstitial_.lock(); interstitial && interstitial->slot()) {
        interstitial->slot()->invalidate();
    }
    // May let the interstitial go: the caller holds it for the rest of its call.
    presentedInterstitial_.reset();
}

void DVAInterstitialOwner::moveAdViewToPlaceholderWindow(const std::shared_ptr<DVAInterstitial>& interstitial) {
    auto adView = interstitial && interstitial->slot() ? interstitial->slot()->adView() : nullptr;
    if (adView) DVAApplication::sharedInstance()->placeholderWindow()->addSubview(adView);
}

void DVAInterstitialOwner::interstitialDelayPageCloseStopped() {
    // Held to the end of this call: letting go may release the interstitial and with it this owner.
    auto keepAlive = shared_from_this();
    auto delayed = std::move(pageCloseDelayedInterstitial_);
    // A dismissed ad's page has had its time: its slot ends now, also when the
    // publisher still holds the interstitial (the ad view would otherwise stay
    // in the placeholder window with its page running).
    if (delayed && !presentedInterstitial_ && delayed->slot()) delayed->slot()->invalidate();
    stopObserving();
}
