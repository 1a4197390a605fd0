/*
 * Loads the page that plays a native ad's video and reports the outcome to the one waiting
 * handler. A load passes some early checks, makes the slot, arms a time-out and requests the page.
 * Two separate signals then come back: the script's notification, answered with the video
 * description, and the slot's finished or failed callback, which ends the load. completionHandler_
 * marks a pending load, hasLoaded_ opens the ad view and its video controller to callers, and
 * timedLoads_ ties a time-out to its load. Whichever outcome comes first takes the handler, and
 * later ones find none.
 */
#include "sdk/native/DVAMediaContent.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/video/DVAAdViewVideoController.h"


namespace {


platform::Error internalError(const std::string& message) {
    return DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError, message);
}

platform::Error unencodableError(const platform::Dictionary& description) {
    return internalError(platform::format("Vast video response (%@) can't be JSON encoded.",
                                          {platform::Value(description).description()}));
}

} // namespace

std::shared_ptr<DVAMediaContent> DVAMediaContent::createWithVideoDictionaryPlaceholderImageVideoOptions(
    const std::optional<platform::Dictionary>& video, const DVANativeAdImagePtr& placeholderImage,
    const std::shared_ptr<DVAVideoOptions>& videoOptions) {
    platform::assertIsMainThread();
    auto content = std::shared_ptr<DVAMediaContent>(new DVAMediaContent());
    content->configuration_ = video;
    content->placeholderImage_ = placeholderImage;
    // Changes the caller makes to its options object after this do not reach the mute choice
    // applied when the page finishes loading.
    if (videoOptions) content->videoOptions_ = std::static_pointer_cast<DVAVideoOptions>(videoOptions->copy());
    return content;
}

void DVAMediaContent::makeSlot() {
    // A retry after a failed load reuses the slot, so the delegates and the observer are set up
    // once.
    if (slot_) return;
    auto self = selfContent();
    slot_ = DVASlot::create(platform::Rect{});
    slot_->setAdLoadDelegate(std::static_pointer_cast<DVASlotAdLoadDelegate>(self));
    slot_->setSlotDelegate(std::static_pointer_cast<DVASlotDelegate>(self));
    slot_->setAdEventDelegate(std::static_pointer_cast<DVASlotAdEventDelegate>(self));
    slot_->setReloadable(false);
    // Holding the ad view here keeps the raw pointer registered below pointing at a live view for
    // as long as the content exists.
    observedAdView_ = slot_->adView();
    if (observedAdView_) slot_->adView()->configureAsBannerAdView();
    // The observer is removed only in the destructor, so a strong reference in the block would
    // keep the content alive and the destructor would never run.
    std::weak_ptr<DVAMediaContent> weakContent = self;
    platform::NotificationCenter::defaultCenter()->addObserver(
        this,
        [weakContent](const platform::Notification& notification) {
            if (auto content = weakContent.lock()) content->handleJavaScriptLoadedNotification(notification);
        },
        kDVAMediaContentJSLoadedMessage, observedAdView_.get());
}

DVAMediaContent::~DVAMediaContent() {
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
    if (slot_) slot_->finishActiveViewReporting();
}

// ---- Loading

platform::Seconds DVAMediaContent::loadTimeout() {
    // A value that is no usable time (negative, not finite, past ten minutes)
    // keeps the default: a load never waits forever.
    return DVABoundedSecondsForDefaultsKey(kDVANativeVideoLoadTimeoutKey, {.minimum = 0, .maximum = 600},
                                           kDVANativeVideoDefaultLoadTimeout);
}

// The checks run from cheapest outcome to real work: a pending load, no description, a page
// already loaded, a description that cannot be encoded, and only then the slot and its web view.
// Even outcomes known at once are delivered on a later main-queue turn, so a handler never runs
// inside this call.
void DVAMediaContent::loadVideoWithCompletionHandler(DVAAssetCompletionHandler handler) {
    platform::assertIsMainThread();
    if (completionHandler_) {
        // The pending load keeps its own handler, and a caller that passed none has nobody to
        // tell.
        if (!handler) return;
        const platform::Error error = internalError("Video load request already in progress.");
        platform::DispatchQueue::main()->async([handler = std::move(handler), error] { handler(error); });
        return;
    }
    completionHandler_ = std::move(handler);
    if (!configuration_) {
        notifyVideoLoadCompletedWithError(internalError("Failed to load video. Empty video configuration."));
        return;
    }
    // A page that has loaded serves later calls too: they succeed without another request.
    if (hasLoaded_) {
        notifyVideoLoadCompletedWithError(std::nullopt);
        return;
    }
    // A description the page could never be given fails here: the page's
    // load alone would otherwise report a video that never renders.
    if (!dva_JSONStringPretty(*configuration_, true, nullptr)) {
        notifyVideoLoadCompletedWithError(unencodableError(*configuration_));
        return;
    }
    makeSlot();
    std::weak_ptr<DVAMediaContent> weakSelf = selfContent();
    // A load that failed before its time was up may be followed by another:
    // the earlier time-out does not cut the new one short.
    const std::uint64_t load = ++timedLoads_;
    platform::DispatchQueue::main()->after(loadTimeout(), [weakSelf, load] {
        auto self = weakSelf.lock();
        // Say the first load takes number 1 and fails after three seconds, and a retry takes
        // number 2. When the first timer fires, 1 no longer equals 2 and it returns, leaving the
        // retry its full time.
        if (!self || self->hasLoaded_ || load != self->timedLoads_) return;
        // Ending the load here does not stop the slot. A page that finishes later still sets
        // hasLoaded_, and the next load call then succeeds at once.
        self->notifyVideoLoadCompletedWithError(
            DVARequestError::errorWithCodeCustomMessage(kDVAErrorTimeout, std::string("Video load has timed out.")));
    });
    // The timer is already running, so time spent waiting for the application to become active
    // counts against the load.
    loadVideoPage();
}

void DVAMediaContent::loadVideoPage() {
    // The slot would drop the load quietly in the background.
    std::weak_ptr<DVAMediaContent> weakSelf = selfContent();
    // A true answer leaves the load to the closure, which enters this method again and so repeats
    // the check before anything is requested. It holds the content weakly, so waiting does not
    // keep the content alive.
    if (videoPageAwaitingActiveApplication_.waitWhileSlotsLoadNothing([weakSelf] {
            if (auto self = weakSelf.lock(); self && self->slot_) self->loadVideoPage();
        }))
        return;
    slot_->loadRequest(DVARequest::requestForPageAtURL(videoSupportURL()));
}

void DVAMediaContent::reloadVideoPage() {
    if (videoPageReloads_.tryNow()) loadVideoPage();
}

void DVAMediaContent::notifyVideoLoadCompletedWithError(const std::optional<platform::Error>& error) {
    if (!completionHandler_) return;
    // The member is nulled explicitly because a moved-from handler need not test as empty, and an
    // empty member is what lets the next load start. That happens before the handler runs, so the
    // handler itself may start a new load.
    auto handler = std::move(completionHandler_);
    completionHandler_ = nullptr;
    platform::DispatchQueue::main()->async([handler = std::move(handler), error] { handler(error); });
}

// Runs for a reloaded page as well, which has lost the description given to its predecessor.
void DVAMediaContent::handleJavaScriptLoadedNotification(const platform::Notification&) {
    if (!configuration_ || !slot_ || !slot_->adView()) return;
    std::optional<std::string> json = dva_JSONStringPretty(*configuration_, true, nullptr);
    if (!json) {
        notifyVideoLoadCompletedWithError(unencodableError(*configuration_));
        return;
    }
    // The JSON goes in without quotes, so the page's function receives an object rather than a
    // string.
    slot_->adView()->executeJavaScriptAsynchronouslyFromString(
        platform::format("dovade.zoro.nativeAds.renderVideo(%@);", {*json}));
}

bool DVAMediaContent::slotFinishedLoadingAdContent(const DVASlotPtr& slot) {
    // Must come before the mute setting below, because videoController() answers null until this
    // flag is set.
    hasLoaded_ = true;
    if (videoOptions_)
        if (auto controller = videoController()) controller->setStartMuted(videoOptions_->startMuted());
    // After a reload there is normally no handler left, and this does nothing.
    notifyVideoLoadCompletedWithError(std::nullopt);
    if (slot) {
        slot->MRAIDAdDidLoad();
        slot->startActiveViewReporting();
    }
    return true;
}

bool DVAMediaContent::slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) {
    // Before the first successful load this is the whole answer to a failure, and trying again is
    // up to the caller.
    notifyVideoLoadCompletedWithError(error);
    // A loaded page fails only when it went with its web process, or when
    // its reload did (the process went again): the media view would stay
    // blank, so the page is loaded again and, once its script is ready,
    // given the video again.
    if (hasLoaded_ && slot_) reloadVideoPage();
    return true;
}

// ---- What the content shows

platform::ViewPtr DVAMediaContent::mediaView() {
    // The order gives precedence: a view set directly, then the loaded page, then the placeholder.
    // The answer can therefore change between calls, and a host that took the placeholder must ask
    // again after the load.
    if (mediaView_) return mediaView_;
    if (hasLoaded_ && slot_ && slot_->adView()) {
        auto adView = slot_->adView();
        if (platform::UserDefaults::standard()->objectForKey(kDVAMediaViewScrollViewDisableKey).boolValue())
            if (auto scrollView = adView->webView() ? adView->webView()->scrollView() : nullptr)
                scrollView->setScrollEnabled(false);
        return adView;
    }
    if (!placeholderImage_ || !placeholderImage_->image()) return nullptr;
    if (!placeholderImageView_) {
        placeholderImageView_ = platform::ImageView::create(placeholderImage_->image());
        placeholderImageView_->setContentMode(platform::ContentMode::ScaleAspectFit);
    }
    return placeholderImageView_;
}

std::shared_ptr<DVAAdViewVideoController> DVAMediaContent::videoController() const {
    if (!hasLoaded_ || !slot_ || !slot_->adView()) return nullptr;
    return slot_->adView()->videoController();
}

bool DVAMediaContent::hasVideoContent() const {
    // The flag can only add a video: while it is false, the page's own controller still decides.
    if (hasVideoContent_) return true;
    auto controller = videoController();
    return controller && controller->hasVideoContent();
}

std::optional<platform::Rect> DVAMediaContent::frameInInterface() {
    // Asking for the view may create the placeholder's image view. Having no view or no window
    // gives an empty rectangle, not an empty optional.
    platform::ViewPtr view = mediaView();
    auto window = view ? view->window() : nullptr;
    // Only a view in a window of the phone's one screen has a place in the interface.
    if (!window || window->screen() != platform::Screen::mainScreen()) return platform::Rect{};
    return DVARectInInterfaceCoordinates(view->convertRectToView(view->bounds(), nullptr));
}

bool DVAMediaContent::slotDidLoadVideoWithSize(const DVASlotPtr&, platform::Size size) {
    if (auto delegate = this->delegate()) delegate->mediaContentDidLoadVideoWithSize(selfContent(), size);
    return true;
}

// Read at each page request, so a changed setting takes effect with the next load or reload.
platform::URLPtr DVAMediaContent::videoSupportURL() {
    // Only a web page is loaded from a configured address.
    if (auto configured = platform::UserDefaults::standard()->stringForKey(kDVANativeVideoSupportURLKey))
        if (auto url = platform::URL::create(*configured); dva_isWebURLWithHost(url)) return url;
    return platform::URL::create(dva_adsBaseURLString() + kDVANativeVideoSupportPagePath);
}
