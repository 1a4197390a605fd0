/*
 * Joins a view on the screen to an ad slot, which does the loading, while the view owns geometry
 * and display. Sizes arrive as an ad size, a frame or bounds and meet in setAdSizeAndReload, which
 * checks them, sets the frame and gives the slot its ad type; the slot's ad type is the one record
 * of the current size. The slot asks its questions and reports its results through SlotOwner,
 * which passes them on as long as the banner lives. A loaded ad arrives as the root ad view, is
 * laid out, and is then announced to the delegate on the main thread. Banners must come from the
 * create functions, because setup needs a shared pointer to the finished object.
 */
#include "sdk/formats/DVABannerView.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVAAdExposureMonitor.h"
#include "sdk/formats/DVAMAdNetworkConnectorBanner.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/mediation/DVAAdMediationDelegate.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVAFormatEventReporter.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"
#include "sdk/values/DVAAdConfiguration.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/values/DVAVideoOptions.h"
#include "sdk/video/DVAAdViewVideoController.h"

#include <cmath>

namespace {

constexpr const char* kUnableToSetAdSizeMessage = "Unable to set adSize property. %@";
constexpr const char* kInvalidAdSizeForLoadMessage =
    "You must set a valid ad size for the banner before loading a request. %@";
constexpr const char* kNoRootViewControllerMessage =
    "You must set the rootViewController property of %@ before loading a request.";

// Exact test on both sides: 0x0 is zero, while 320x0 is not. commonLayoutSubviews uses it to
// choose between filling the banner and centring the ad.
bool isZeroSize(platform::Size size) { return size.width == 0 && size.height == 0; }

} // namespace

// The banner's answers to its slot. The slot's delegate protocols share
// names with the view's own geometry (frame, bounds, adSize), so the banner
// answers through this small object, which the slot holds weakly and the
// banner owns. It presents itself under the banner's class name, which is how
// the slot tells a banner owner from others.
class DVABannerView::SlotOwner : public platform::Object,
                                 public DVASlotDelegate,
                                 public DVASlotAdLoadDelegate,
                                 public DVASlotAdEventDelegate,
                                 public DVASlotAdResponseDelegate,
                                 public DVASlotAdKeyDelegate,
                                 public DVAAdMediationDelegate {
public:
    // The pointer is weak because the banner owns this object; a strong one would keep both alive
    // for good. Each answer locks it anew and falls back to a fixed reply once the banner is gone.
    explicit SlotOwner(std::weak_ptr<DVABannerView> banner) : banner_(std::move(banner)) {}
    std::string className() const override {
        auto banner = banner_.lock();
        return banner ? banner->className() : "DVABannerView";
    }

    // DVASlotDelegate.
    std::optional<bool> slotShouldLoadRequestError(const DVASlotPtr&, const DVARequestPtr&, platform::Error* error) override {
        auto banner = banner_.lock();
        // Without a banner the load is refused and the error is left unwritten, since there is
        // nobody to name in a message.
        return banner ? banner->shouldLoadRequest(error) : false;
    }
    std::optional<bool> slotShouldReloadCurrentRequest(const DVASlotPtr&) override {
        auto banner = banner_.lock();
        return banner && banner->shouldReloadCurrentRequest();
    }
    std::optional<platform::Rect> frame() override {
        auto banner = banner_.lock();
        return banner ? std::optional(banner->frame()) : std::nullopt;
    }
    std::optional<platform::Rect> bounds() override {
        auto banner = banner_.lock();
        return banner ? std::optional(banner->bounds()) : std::nullopt;
    }
    std::optional<platform::Rect> frameInInterface() override {
        auto banner = banner_.lock();
        // The two empty replies differ: no value means the banner is gone, while an all-zero
        // rectangle means it exists but is in no window.
        if (!banner) return std::nullopt;
        // Only a banner in a window (the phone's one screen) has a place in the interface.
        if (!banner->window()) return platform::Rect{};
        return DVARectInInterfaceCoordinates(banner->convertRectToView(banner->bounds(), nullptr));
    }
    std::optional<platform::ObjectPtr> inAppPurchaseDelegate() override {
        auto banner = banner_.lock();
        return banner ? std::optional(banner->inAppPurchaseDelegate()) : std::nullopt;
    }
    std::optional<platform::ViewControllerPtr> rootViewController() override {
        auto banner = banner_.lock();
        return banner ? std::optional(banner->rootViewController()) : std::nullopt;
    }
    DVARequestedAdType requestedAdType() override { return DVARequestedAdType::Banner; }
    bool slotDidReceiveAdView(const DVASlotPtr&, const std::shared_ptr<DVAAdView>& adView) override {
        // The true returned below does not depend on the banner: the call counts as answered even
        // when there was no banner left to take the view.
        if (auto banner = banner_.lock()) banner->setRootAdView(adView);
        return true;
    }
    bool slotDidReceiveMediatedAdView(const DVASlotPtr&, const platform::ViewPtr& view) override {
        if (auto banner = banner_.lock()) banner->setRootAdView(view);
        return true;
    }
    bool slotContentSizeDidChange(const DVASlotPtr&, platform::Size size) override {
        if (auto banner = banner_.lock()) banner->contentSizeDidChange(size);
        return true;
    }
    bool setAdSizeAndReload(DVAAdSize adSize, bool reload) override {
        if (auto banner = banner_.lock()) banner->setAdSizeAndReload(adSize, reload);
        return true;
    }
    bool layoutSubviewsIfNeeded() override {
        if (auto banner = banner_.lock()) banner->commonLayoutSubviews();
        return true;
    }
    std::optional<DVAAdSize> adSize() override {
        auto banner = banner_.lock();
        return banner ? std::optional(banner->adSize()) : std::nullopt;
    }
    std::optional<bool> slotShouldChangeAudioSessionCategoryTo(const DVASlotPtr&, const std::string& category) override {
        auto banner = banner_.lock();
        auto delegate = banner ? banner->delegate() : nullptr;
        if (!delegate) return true;
        // Only an explicit false from the delegate refuses the change. A missing banner, a missing
        // delegate and a delegate that gives no answer all count as consent.
        return delegate->adShouldChangeAudioSessionToCategory(banner, category).value_or(true);
    }

    // Ad manager answers (ZAZBannerView).
    std::optional<platform::Array> validAdSizes() override {
        auto banner = banner_.lock();
        return banner ? banner->validAdSizesForSlot() : std::nullopt;
    }
    bool slotWillResizeToAdSize(const DVASlotPtr&, DVAAdSize size) override {
        auto banner = banner_.lock();
        return banner && banner->slotWillResizeToAdSize(size);
    }
    bool slotDidReceiveAppEventWithInfo(const DVASlotPtr&, const std::string& name,
                                        const std::optional<std::string>& info) override {
        auto banner = banner_.lock();
        return banner && banner->slotDidReceiveAppEventWithInfo(name, info);
    }
    std::optional<bool> slotNotifyPublisherToRenderCustomRenderingAdError(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad,
                                                                         platform::Error* error) override {
        auto banner = banner_.lock();
        return banner ? banner->slotNotifyPublisherToRenderCustomRenderingAdError(ad, error) : std::nullopt;
    }
    std::optional<bool> slotShouldPreemptInProgressRequest(const DVASlotPtr&) override {
        auto banner = banner_.lock();
        return banner ? banner->slotShouldPreemptInProgressRequest() : std::nullopt;
    }
    bool slotWillLoadAdWithRequest(const DVASlotPtr&, const DVARequestPtr& request) override {
        auto banner = banner_.lock();
        return banner && banner->slotWillLoadAdWithRequest(request);
    }

    // DVASlotAdLoadDelegate.
    bool slotFinishedLoadingAdContent(const DVASlotPtr&) override {
        if (auto banner = banner_.lock()) banner->finishedLoadingAdContent();
        return true;
    }
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) override {
        if (auto banner = banner_.lock()) banner->failedToLoadAdContent(error);
        return true;
    }

    // DVASlotAdEventDelegate: each screen event reaches the publisher on the main thread.
    bool slotWillPresentScreen(const DVASlotPtr&) override { return forward(&DVABannerViewDelegate::adViewWillPresentScreen); }
    bool slotWillDismissScreen(const DVASlotPtr&) override { return forward(&DVABannerViewDelegate::adViewWillDismissScreen); }
    bool slotDidDismissScreen(const DVASlotPtr&) override { return forward(&DVABannerViewDelegate::adViewDidDismissScreen); }
    bool slotWillLeaveApplication(const DVASlotPtr&) override {
        return forward(&DVABannerViewDelegate::adViewWillLeaveApplication);
    }

    // DVASlotAdResponseDelegate: the banner renders every response as it comes.
    std::optional<bool> slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>&,
                                                         platform::Error*) override {
        return true;
    }
    // A mediation response is served by banner network connectors this owner makes.
    bool slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) override {
        ad->setMediationDelegate(std::static_pointer_cast<SlotOwner>(shared_from_this()));
        return true;
    }

    // DVAAdMediationDelegate.
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& network) override {
        return DVAMAdNetworkConnectorBanner::create(config, network);
    }

    // DVASlotAdKeyDelegate.
    bool cacheViewHierarchyInformationForSlot(const DVASlotPtr&) override {
        if (auto banner = banner_.lock()) banner->cacheViewHierarchyInformation();
        return true;
    }
    std::optional<platform::Value> viewHierarchyInformationForSlot(const DVASlotPtr&) override {
        auto banner = banner_.lock();
        return banner ? std::optional(banner->viewHierarchyInformation()) : std::nullopt;
    }

private:
    // Calls one delegate method, at once on the main thread and otherwise on a later main-queue
    // turn. The delegate is looked up when the call runs, not when the event came, so a delegate
    // replaced in between gets the event, and a banner gone in between drops it.
    bool forward(bool (DVABannerViewDelegate::*method)(const std::shared_ptr<DVABannerView>&)) {
        std::weak_ptr<DVABannerView> weakBanner = banner_;
        auto call = [weakBanner, method] {
            auto banner = weakBanner.lock();
            if (auto delegate = banner ? banner->delegate() : nullptr) ((*delegate).*method)(banner);
        };
        if (platform::RunLoop::isMainThread()) call();
        else platform::DispatchQueue::main()->async(call);
        return true;
    }

    std::weak_ptr<DVABannerView> banner_;
};

// ---- Creation

std::shared_ptr<DVABannerView> DVABannerView::create() { return createWithFrame({}); }

// The frame's size also becomes the ad size. It is standardized first, so a frame given with
// negative extents counts by its true width and height.
std::shared_ptr<DVABannerView> DVABannerView::createWithFrame(const platform::Rect& frame) {
    return createWithFrameAdSize(frame, DVAAdSizeFromCGSize(frame.standardized().size));
}

std::shared_ptr<DVABannerView> DVABannerView::createWithAdSize(DVAAdSize adSize) {
    return createWithFrameAdSize({}, adSize);
}

std::shared_ptr<DVABannerView> DVABannerView::createWithAdSizeOrigin(DVAAdSize adSize, platform::Point origin) {
    auto banner = createWithAdSize(adSize);
    // The size is read back from the frame that the ad size produced. setFrame therefore finds no
    // difference from the current ad size and only moves the view.
    banner->setFrame({origin, banner->frame().size});
    return banner;
}

// Creation takes two steps because commonInitWithAdSize hands out shared and weak pointers to the
// banner, which a constructor cannot do before a shared pointer owns the object.
std::shared_ptr<DVABannerView> DVABannerView::createWithFrameAdSize(const platform::Rect& frame, DVAAdSize adSize) {
    std::shared_ptr<DVABannerView> banner(new DVABannerView(frame));
    banner->commonInitWithAdSize(adSize);
    return banner;
}

DVABannerView::DVABannerView(const platform::Rect& frame) : platform::View(frame) {}

// The order matters: the slot needs its banner type and its delegates before a size is applied,
// and hasInitialized_ must be true before the last call, since setAdSizeAndReload does nothing
// without it.
void DVABannerView::commonInitWithAdSize(DVAAdSize adSize) {
    platform::assertIsMainThread();
    auto self = selfBanner();
    std::weak_ptr<DVABannerView> weakSelf = self;
    // The ad unit ID is read through a callback each time it is wanted, as there is not even a
    // slot at this point. The callback holds the banner weakly because the banner holds the
    // reporter.
    eventReporter_ = DVAFormatEventReporter::create("bannerview", DVAFormatEventReporter::LoggerAdoption::OnNotification,
                                                   self, [weakSelf]() -> std::optional<std::string> {
                                                       auto banner = weakSelf.lock();
                                                       return banner ? banner->adUnitID() : std::nullopt;
                                                   });
    slot_ = DVASlot::create(bounds());
    // A slot starts with the interstitial type. The banner's is a banner of no
    // size until a size is applied, so a banner whose size is refused still
    // asks for and loads a banner (of the all-zero size), never an interstitial.
    slot_->setAdType(DVAAdType::bannerAdTypeForSize(DVAAdSize{}));
    slot_->setReloadable(true);
    slotOwner_ = std::make_shared<SlotOwner>(weakSelf);
    slot_->setSlotDelegate(slotOwner_);
    slot_->setAdEventDelegate(slotOwner_);
    slot_->setAdLoadDelegate(slotOwner_);
    slot_->setAdResponseDelegate(slotOwner_);
    slot_->setAdKeyDelegate(slotOwner_);
    auto adView = slot_->adView();
    if (adView) adView->configureAsBannerAdView();
    slot_->setPlacement(self);
    if (adView) {
        rootAdView_ = adView;
        // commonLayoutSubviews sets this view's frame itself; automatic resizing would work
        // against it.
        adView->setAutoresizingMask(platform::AutoresizingNone);
        addSubview(adView);
    }
    setBackgroundColor(platform::Color::clearColor());
    setClipsToBounds(true);
    lockQueue_ = platform::DispatchQueue::createSerial(kDVABannerViewLockQueueLabel);
    // From here on, a change of frame or bounds is read as a change of ad size.
    hasInitialized_ = true;
    eventReporter_->formatCreatedSlot(slot_);
    // No reload is asked for, because a new banner has had no request to repeat.
    setAdSizeAndReload(adSize, false);
}

DVABannerView::~DVABannerView() {
    // An open exposure of the ad unit ends with the banner.
    if (adExposureMonitor_) adExposureMonitor_->finishMonitoring();
    // The slot is held by this banner alone: it stops every pending and future
    // action (its active view reporting too), so nothing calls back into a
    // banner that is going away.
    if (slot_) slot_->cancelPendingAndFutureActions();
    // The entry is removed by raw pointer, since no shared pointer to the banner can be had once
    // its destructor runs.
    DVALoggingHierarchy::sharedInstance()->removeObject(this);
}

// ---- Publisher operations

void DVABannerView::loadRequest(const DVARequestPtr& request) {
    platform::assertIsMainThread();
    if (eventReporter_)
        eventReporter_->loadStarted(platform::Dictionary{{"size", DVASDKCoreDictionaryFromSize(bounds().size)}});
    // The option parameters are written to a copy, so the caller's request stays as it was and can
    // be used again. A null request stays null and carries no option parameters; autoloading takes
    // that path.
    DVARequestPtr copy = request ? request->copy() : nullptr;
    // The ad options' parameters travel with the request (none without options).
    if (copy)
        copy->setAdConfigurationParameters(adConfiguration_ ? std::optional(adConfiguration_->requestParameters())
                                                            : std::nullopt);
    if (slot_) slot_->loadRequest(copy);
}

std::optional<std::string> DVABannerView::adUnitID() const { return slot_ ? slot_->adUnitID() : std::nullopt; }

void DVABannerView::setAdUnitID(const std::optional<std::string>& adUnitID) {
    // The slot takes the ID first, because the new monitor is made with the ID read back from it.
    if (slot_) slot_->setAdUnitID(adUnitID);
    // The exposure of the previous ad unit ends; the new one is watched from
    // now on. A mediated banner keeps its monitor: the banner that shows it
    // reports the exposure of its own ad unit.
    if (adExposureMonitor_) adExposureMonitor_->finishMonitoring();
    if (!isMediated_) adExposureMonitor_ = DVAAdExposureMonitor::createWithViewAdUnitID(selfBanner(), this->adUnitID());
    if (adExposureMonitor_) adExposureMonitor_->startMonitoring();
}

void DVABannerView::setRootViewController(const platform::ViewControllerPtr& controller) {
    // An unchanged controller is not passed on again. The banner holds the controller only weakly,
    // so the publisher has to keep it alive.
    if (controller == rootViewController_.lock()) return;
    rootViewController_ = controller;
    if (auto adView = this->adView()) adView->setViewController(controller);
    // A mediated ad can itself be a banner. It needs the controller too, because shouldLoadRequest
    // refuses to load without one.
    if (auto inner = std::dynamic_pointer_cast<DVABannerView>(rootAdView_)) inner->setRootViewController(controller);
}

// The size is derived from the slot's ad type and not stored here, so the two cannot drift apart.
// Without a slot, or with an interstitial or reward type, the result is the all-zero size.
DVAAdSize DVABannerView::adSize() const {
    const auto& type = slot_ ? slot_->adType() : nullptr;
    if (!type || type->isInterstitial() || type->isRewardBasedVideoAd()) return DVAAdSize{};
    return type->adSize();
}

// Decides whether a new size also needs a new ad; the size is handed on either way. Sides are
// compared after rounding: from 320x50 to 320.3x50 nothing is reloaded, from 320x50 to 728x90 the
// request is.
void DVABannerView::setAdSize(DVAAdSize adSize) {
    const DVAAdSize current = this->adSize();
    const double newWidth = std::round(adSize.size.width), newHeight = std::round(adSize.size.height);
    const bool sizeChanged =
        newWidth != std::round(current.size.width) || newHeight != std::round(current.size.height);
    // With a side of zero the numbers say little about the size, so a difference in flags alone
    // counts as a change. This looks at the size as asked for, before an empty fluid size is
    // filled in below.
    const bool flagChangeCounts = (newWidth == 0 || newHeight == 0) && adSize.flags != current.flags;
    // A fluid size given without extents takes the room the banner has now. In a banner with
    // bounds of 320x50 it becomes a fluid size of 320x50.
    if (DVAAdSizeIsFluid(adSize) && adSize.size.width == 0 && adSize.size.height == 0)
        adSize = DVAFluidAdSizeWithCGSize(bounds().standardized().size);
    // A fluid size that merely grows or shrinks keeps its ad; only a change of flags with a zero
    // side reloads it.
    const bool reload = (sizeChanged && !DVAAdSizeIsFluid(adSize)) || flagChangeCounts;
    setAdSizeAndReload(adSize, reload);
}

void DVABannerView::setAdSizeAndReload(DVAAdSize adSize, bool reload) {
    // This also covers frame changes made while the view is still being set up, when there may be
    // no slot to give a type to.
    if (!hasInitialized_) return;
    // Compared with the banner size the slot has (all zero until a size is applied).
    if (DVAAdSizeEqualToAdSize(adSize, this->adSize())) return;
    platform::Error error;
    // A refused size is logged and changes nothing: the earlier ad size, frame and ad stay.
    if (!DVAAdSizeIsValidWithError(adSize, &error)) {
        DVALogger::sharedInstance()->logPublicMessage(platform::format(kUnableToSetAdSizeMessage, {error.localizedDescription()}));
        return;
    }
    if (auto adView = this->adView()) adView->setIsFluidAdView(DVAAdSizeIsFluid(adSize));
    // Tells setFrame that the new frame comes from here. Going from 320x50 to 300x250, the slot
    // still reports 320x50 when setFrame runs; without the flag, setFrame would take 300x250 for a
    // publisher's change and call back into this method.
    setAdSizeAndReloadWasCalled_ = true;
    setFrame({frame().origin, DVACGSizeFromAdSize(adSize)});
    // The slot must have the new type before the next line, because intrinsicContentSize reads the
    // size from it.
    slot_->setAdTypeAndReloadRequest(DVAAdType::bannerAdTypeForSize(adSize), reload);
    invalidateIntrinsicContentSize();
    if (rootAdView_) rootAdView_->setNeedsLayout();
}

void DVABannerView::setAutoloadEnabled(bool enabled) {
    if (enabled == autoloadEnabled_) return;
    autoloadEnabled_ = enabled;
    if (!enabled) return;
    std::weak_ptr<DVABannerView> weakSelf = selfBanner();
    // The load waits for a later main-queue turn, so properties set right after this one, such as
    // the ad unit ID and the root view controller, are in place when the slot checks the request.
    platform::DispatchQueue::main()->async([weakSelf] {
        if (auto banner = weakSelf.lock()) banner->loadRequest(nullptr);
    });
}

bool DVABannerView::hasAutoRefreshed() const { return slot_ && slot_->hasAutoRefreshed(); }

std::shared_ptr<DVAAdView> DVABannerView::adView() const { return slot_ ? slot_->adView() : nullptr; }

// Swaps the ad on show: the old view leaves the banner before the new one enters. The same view
// again changes nothing, and null leaves the banner empty.
void DVABannerView::setRootAdView(const platform::ViewPtr& view) {
    if (view == rootAdView_) return;
    if (rootAdView_) rootAdView_->removeFromSuperview();
    rootAdView_ = view;
    if (!view) return;
    // Only the SDK's own ad view is placed by commonLayoutSubviews, so only it loses its automatic
    // resizing; a mediated view keeps the mask it came with.
    if (std::dynamic_pointer_cast<DVAAdView>(view)) view->setAutoresizingMask(platform::AutoresizingNone);
    addSubview(view);
}

std::optional<std::string> DVABannerView::adNetworkClassName() const {
    return slot_ ? slot_->adNetworkClassName() : std::nullopt;
}

platform::ViewPtr DVABannerView::mediatedAdView() const { return slot_ && slot_->isMediating() ? rootAdView_ : nullptr; }

// ---- Geometry

void DVABannerView::setFrame(const platform::Rect& frame) {
    if (!hasInitialized_) {
        View::setFrame(frame);
        return;
    }
    const platform::Size concrete = DVACGSizeFromAdSize(adSize());
    const platform::Size wanted = frame.standardized().size;
    // In a 320x50 banner, a frame of 320x50 elsewhere is a mere move and goes straight to the base
    // view. A frame of 728x90 goes through the ad size first and comes back here with the flag
    // set, which lets it pass.
    if (!setAdSizeAndReloadWasCalled_ && (wanted.width != concrete.width || wanted.height != concrete.height)) {
        // A publisher's frame of a new size is a new ad size; the banner sets its frame from that.
        setAdSizeFromExternalCGSize(wanted);
        return;
    }
    View::setFrame(frame);
    commonLayoutSubviews();
    // Cleared after one use, so the next frame from outside is again checked against the ad size.
    setAdSizeAndReloadWasCalled_ = false;
}

void DVABannerView::setBounds(const platform::Rect& bounds) {
    // Unlike a frame, the bounds are applied before the ad size is derived from them, so they stay
    // even if that size is then refused.
    View::setBounds(bounds);
    if (hasInitialized_) setAdSizeFromExternalCGSize(bounds.standardized().size);
}

void DVABannerView::setAdSizeFromExternalCGSize(platform::Size size) {
    const DVAAdSize current = adSize();
    // For a fluid banner only the width is taken from outside, as its height follows the content.
    // A fluid size of 320x80 given 375x600 becomes 375x80.
    if (DVAAdSizeIsFluid(current)) setAdSize(DVAFluidAdSizeWithCGSize({size.width, current.size.height}));
    else setAdSize(DVAAdSizeFromCGSize(size));
}

// The banner is either fully opaque or fully transparent: 0.5 becomes 1, and only exactly 0 stays
// 0.
void DVABannerView::setAlpha(double alpha) { View::setAlpha(alpha == 0 ? 0.0 : 1.0); }

platform::Size DVABannerView::intrinsicContentSize() const {
    const DVAAdSize size = adSize();
    platform::Size concrete = DVACGSizeFromAdSize(size);
    // A fluid banner states only its height and leaves its width to the surrounding layout.
    if (DVAAdSizeIsFluid(size)) concrete.width = platform::kViewNoIntrinsicMetric;
    return concrete;
}

void DVABannerView::layoutSubviews() {
    View::layoutSubviews();
    commonLayoutSubviews();
}

void DVABannerView::commonLayoutSubviews() {
    auto adView = std::dynamic_pointer_cast<DVAAdView>(rootAdView_);
    // A mediated network's view stays where its adapter put it.
    if (!adView) return;
    const platform::Size responseSize = adView->adResponseSize();
    const platform::Rect bounds = this->bounds().standardized();
    // Without a response size the ad view fills the banner, so it follows each change of the
    // bounds.
    if (isZeroSize(responseSize)) {
        adView->setFrame(bounds);
        return;
    }
    // An ad keeps the size of its response and is centred. A 300x50 ad in a 320x50 banner gets its
    // centre at (160, 25), leaving 10 points on each side. A larger ad overhangs evenly and is cut
    // off, because the banner clips to its bounds.
    adView->setFrame({{0, 0}, responseSize});
    adView->setCenter({bounds.midX(), bounds.midY()});
}

void DVABannerView::didMoveToWindow() {
    View::didMoveToWindow();
    // Also called when the banner leaves its window, in which case the slot is given null.
    if (slot_) slot_->ownerViewDidMoveToWindow(window());
}

// ---- Slot events

bool DVABannerView::shouldLoadRequest(platform::Error* error) {
    // The slot asks this before it loads. The size is checked before the controller and only the
    // first problem found is reported, both in the log and, if the caller passed a place for it,
    // as an error.
    platform::Error sizeError;
    std::string message;
    if (!DVAAdSizeIsValidWithError(adSize(), &sizeError)) {
        message = platform::format(kInvalidAdSizeForLoadMessage, {sizeError.localizedDescription()});
    } else if (!rootViewController()) {
        message = platform::format(kNoRootViewControllerMessage, {description()});
    } else {
        return true;
    }
    DVALogger::sharedInstance()->logPublicMessage(message);
    if (error) *error = DVARequestError::errorWithCodeCustomMessage(kDVAErrorInvalidRequest, message);
    return false;
}

bool DVABannerView::shouldReloadCurrentRequest() const {
    // Until a first ad has been announced there is nothing on show to judge by, so the request may
    // be repeated regardless of visibility.
    if (!hasLoadedAd_) return true;
    auto application = DVAApplication::sharedInstance();
    if (!application->active() && !application->backgroundReloadingEnabled()) return false;
    // Only an ad that shows in a window is refreshed.
    for (platform::ViewPtr view = rootAdView_; view; view = view->superview()) {
        // Walks from the ad view up to its window. One hidden view on the way, the window
        // included, stops the refresh, and a chain that ends without a window counts as not shown.
        // Transparency and position on the screen are not looked at.
        if (view->isHidden()) return false;
        if (dynamic_cast<const platform::Window*>(view.get())) return true;
    }
    return false;
}

void DVABannerView::cacheViewHierarchyInformation() {
    platform::assertIsMainThread();
    const std::int64_t stored = platform::UserDefaults::standard()->integerForKey(kDVAAdKeyParentViewCountKey);
    // Presence is checked apart from the number, because a missing key reads as 0. A stored 0 is a
    // real choice and records no parents, while a missing key gives the default limit.
    const bool present = !platform::UserDefaults::standard()->objectForKey(kDVAAdKeyParentViewCountKey).isNull();
    const std::int64_t limit = present ? stored : kDVAAdKeyDefaultParentViewCount;
    platform::Array parents;
    const platform::View* child = this;
    // Ancestors are recorded from the nearest outwards, until the limit or the top of the
    // hierarchy is reached.
    for (platform::ViewPtr ancestor = superview(); ancestor && static_cast<std::int64_t>(parents.size()) < limit;
         ancestor = ancestor->superview()) {
        const auto& siblings = ancestor->subviews();
        // The position of the view we came from among its siblings. If it is not found, the index
        // equals the number of siblings.
        std::int64_t index = 0;
        while (index < static_cast<std::int64_t>(siblings.size()) && siblings[static_cast<std::size_t>(index)].get() != child)
            ++index;
        parents.push_back(platform::Dictionary{
            {"type", ancestor->className()},
            {"index_of_child", index},
            {"is_hidden", ancestor->isHidden()},
            {"clips_to_bounds", ancestor->clipsToBounds()},
        });
        child = ancestor.get();
    }
    platform::Dictionary information{{"creator_class", className()}, {"parents", std::move(parents)}};
    // Written on the banner's queue only; the box outlives a banner that goes away meanwhile.
    lockQueue_->async([box = viewHierarchy_, information = platform::Value(std::move(information))] {
        *box = information;
    });
}

platform::Value DVABannerView::viewHierarchyInformation() const {
    platform::Value value;
    // Waits its turn on the serial queue, so it sees any write queued before it. It must not be
    // called from that queue itself, where it would wait for itself forever.
    lockQueue_->sync([&] { value = *viewHierarchy_; });
    return value;
}

void DVABannerView::finishedLoadingAdContent() {
    if (eventReporter_) eventReporter_->loadSucceeded();
    // Done before the delegate is told, so that a publisher who looks at the video controller in
    // its receive call finds the one of the new ad.
    resetVideoController();
    std::weak_ptr<DVABannerView> weakSelf = selfBanner();
    auto report = [weakSelf] {
        auto banner = weakSelf.lock();
        if (!banner) return;
        // The stash captures the rendered ad of the banner's own ad view (not of a mediated one).
        if (auto adView = banner->adView(); adView && adView == banner->rootAdView_)
            DVAAdURLStash::sharedInstance()->adViewDidFinishLayout(adView);
        if (auto delegate = banner->delegate()) delegate->adViewDidReceiveAd(banner);
        // Set only after the delegate call, so during that call shouldReloadCurrentRequest still
        // answers as for a first load.
        banner->hasLoadedAd_ = true;
    };
    if (platform::RunLoop::isMainThread()) report();
    else platform::DispatchQueue::main()->async(report);
}

// Points videoController_ at the video of the ad now on show: that of the SDK's ad view, that of
// an inner banner, or none for other views. videoController_ itself stays the same object, so
// those who hold it need not fetch it again.
void DVABannerView::resetVideoController() {
    if (auto adView = std::dynamic_pointer_cast<DVAAdView>(rootAdView_)) {
        videoController_->setInternalVideoController(adView->videoController());
    } else if (auto banner = std::dynamic_pointer_cast<DVABannerView>(rootAdView_)) {
        videoController_->setInternalVideoController(banner->videoController());
    } else {
        videoController_->setInternalVideoController(nullptr);
    }
    // Then the ad options: the video options' start-muted choice.
    if (const auto& options = adConfiguration_ ? adConfiguration_->options() : std::nullopt) {
        auto found = options->find("DVAVideoOptions");
        // Options without video options, or with an object of another type under that name, leave
        // the muted choice untouched.
        if (auto video = found == options->end() ? nullptr : std::dynamic_pointer_cast<DVAVideoOptions>(found->second))
            videoController_->setStartMuted(video->startMuted());
    }
}

void DVABannerView::setAdOptions(const std::vector<platform::ObjectPtr>& options) {
    // Each call replaces the earlier options as a whole. The request parameters take effect with
    // the next loadRequest, the video options when the next ad finishes loading.
    adConfiguration_ = DVAAdConfiguration::createWithOptions(options);
}

void DVABannerView::failedToLoadAdContent(const platform::Error& error) {
    videoController_->setInternalVideoController(nullptr);
    if (eventReporter_) eventReporter_->loadFailedWithError(error);
    // Always on a later main-queue turn: a publisher that loads again from
    // its failure call never re-enters the banner or its slot.
    std::weak_ptr<DVABannerView> weakSelf = selfBanner();
    // The error is captured by value, because the caller's object may be gone when this runs.
    platform::DispatchQueue::main()->async([weakSelf, error] {
        auto banner = weakSelf.lock();
        if (!banner) return;
        if (auto delegate = banner->delegate()) delegate->adViewDidFailToReceiveAdWithError(banner, error);
        // The reload timer is scheduled only after the publisher has heard of the failure, and
        // also when there is no delegate.
        if (banner->slot_) banner->slot_->scheduleAdReloadTimer();
    });
}

void DVABannerView::contentSizeDidChange(platform::Size size) {
    if (!DVAAdSizeIsFluid(adSize())) return;
    const DVAAdSize fluid = DVAFluidAdSizeWithCGSize(size);
    // The delegate hears of the change before it happens: during this call adSize() still gives
    // the old size.
    if (auto delegate = adSizeDelegate()) delegate->adViewWillChangeAdSizeTo(selfBanner(), fluid);
    // Content that grows from 320x80 to 320x120 resizes the banner without a new request, because
    // setAdSize does not reload for a changed fluid extent.
    setAdSize(fluid);
}
