/*
 * Turns taps, layout passes and video page notifications on one ad view into click and impression
 * calls on the attached native ad. setNativeAd is the hub: it ends what was tied to the previous
 * ad, then places the AdChoices content and overlay, observes video clicks, starts exposure
 * monitoring and queues a first impression check. Clicks from either source meet in performClick
 * and impressions in recordImpression, and both carry a layout snapshot built from the registered
 * asset views. The ad view, asset views and delegate are held weakly, so they are locked before
 * use.
 */
#include "sdk/native/DVANativeAdViewPolicy.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextView.h"
#include "sdk/ad/DVAGestureRecognizer.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/native/DVAAdChoicesView.h"
#include "sdk/native/DVAMediaView.h"
#include "sdk/native/DVANativeAdAttributionView.h"
#include "sdk/render/DVANativeAdVideoClickZMSGHandler.h"

#include <cmath>

namespace {

// A touch coordinate of the video page: a number, or 0 when there is none
// (a value that is no number, or one too large to be a point on screen).
double touchCoordinate(const platform::Value& value) {
    const double coordinate = value.doubleValue();
    return std::isfinite(coordinate) ? coordinate : 0;
}

platform::Dictionary rectangle(const platform::Rect& rect) {
    return {{"x", platform::Value(rect.origin.x)},
            {"y", platform::Value(rect.origin.y)},
            {"width", platform::Value(rect.size.width)},
            {"height", platform::Value(rect.size.height)}};
}

platform::Dictionary size(const platform::Size& size) {
    return {{"width", platform::Value(size.width)}, {"height", platform::Value(size.height)}};
}

// 0xRRGGBBAA, each component times 255, truncated.
platform::Value colorValue(const platform::Color& color) {
    // Clamping comes first because a component outside 0 to 1 would otherwise spill over or wrap.
    // For example 0.5 gives 127.5, cut to 127 (0x7F), so a half grey with full alpha packs to
    // 0x7F7F7FFF.
    auto component = [](double value) {
        return static_cast<std::uint32_t>(std::clamp(value, 0.0, 1.0) * 255.0) & 0xFF;
    };
    const std::uint32_t packed = component(color.red()) << 24 | component(color.green()) << 16 |
                                 component(color.blue()) << 8 | component(color.alpha());
    // Widened to a signed 64-bit number so that a colour with red of 0x80 or more stays positive.
    return platform::Value(static_cast<long long>(packed));
}

// "%f" without trailing zeros or a trailing point: 17 → "17", 12.5 → "12.5".
std::string fontSizeText(double pointSize) {
    std::string text = platform::format("%f", {pointSize});
    // Zeros are stripped only behind a decimal point. 100 is printed as "100.000000", shrinks to
    // "100." and then "100"; the point stops the loop before it can eat the zeros of the whole
    // number.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

// The frame of a view in `target`'s coordinates; zero without a superview.
platform::Rect frameInView(const platform::View& view, const platform::View* target) {
    auto superview = view.superview();
    if (!superview) return platform::Rect::zero();
    // A frame is expressed in the superview's coordinates, so the conversion has to start from the
    // superview and not from the view itself.
    return superview->convertRectToView(view.frame(), target);
}

void logPublic(const std::string& message) {
    if (auto logger = DVALogger::sharedInstance()) logger->logPublicMessage(message);
}

} // namespace

std::shared_ptr<DVANativeAdViewPolicy> DVANativeAdViewPolicy::createWithAdView(
    const std::shared_ptr<platform::View>& adView, const std::optional<std::string>& attributionIconAssetName,
    const std::optional<std::string>& attributionTextAssetName, const std::optional<std::string>& backgroundAssetName) {
    if (!adView || !attributionIconAssetName || !attributionTextAssetName || !backgroundAssetName) return nullptr;
    // The constructor is private, which rules out make_shared here.
    auto policy = std::shared_ptr<DVANativeAdViewPolicy>(new DVANativeAdViewPolicy());
    policy->adView_ = adView;
    policy->attributionIconAssetName_ = *attributionIconAssetName;
    policy->attributionTextAssetName_ = *attributionTextAssetName;
    policy->backgroundAssetName_ = *backgroundAssetName;
    // Must come after the policy is owned by a shared_ptr, because it hands out selfPolicy(),
    // which relies on shared_from_this.
    policy->addUserInteractionToAdView();
    return policy;
}

DVANativeAdViewPolicy::~DVANativeAdViewPolicy() {
    if (adExposureMonitor_) adExposureMonitor_->finishMonitoring();
    // Removal goes by the raw pointer, since shared_from_this can no longer give a reference
    // during destruction.
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

void DVANativeAdViewPolicy::addUserInteractionToAdView() {
    auto adView = adView_.lock();
    if (!adView) return;
    adView->setUserInteractionEnabled(true);
    auto tap = std::make_shared<platform::TapGestureRecognizer>();
    tap->addTarget(selfPolicy(), &DVANativeAdViewPolicy::handleTap);
    // The policy is delegate of both recognizers, so its answer on simultaneous recognition lets
    // the tap and the statistics recognizer see the same touch.
    tap->setDelegate(selfPolicy());
    adView->addGestureRecognizer(tap);
    auto statistics = std::make_shared<DVAGestureRecognizer>();
    statistics->setDelegate(selfPolicy());
    adView->addGestureRecognizer(statistics);
}

std::optional<bool> DVANativeAdViewPolicy::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    platform::GestureRecognizer& recognizer, platform::GestureRecognizer& other) {
    if (platform::UserDefaults::standard()->objectForKey(kDVANativeAdIndiscriminateRecognitionKey).boolValue())
        return true;
    auto adView = adView_.lock();
    // Without the override above, only two recognizers that both sit on the ad view may run
    // together. The null check matters: once the ad view is gone, two recognizers without a view
    // would otherwise compare equal to it.
    return adView && recognizer.view() == adView && other.view() == adView;
}

// ---- Asset views ----

void DVANativeAdViewPolicy::replaceAssetWithNameWithAssetView(const std::string& name,
                                                               const std::shared_ptr<platform::View>& view,
                                                               std::weak_ptr<platform::View>* outlet) {
    platform::assertIsMainThread();
    if (!outlet) return;
    auto old = outlet->lock();
    // Setting the same view again, or null on an empty outlet, leaves registry and interaction
    // flags alone.
    if (old == view) return;
    if (view) {
        // The two kinds of view need opposite settings: a media view must receive touches itself,
        // while any other asset view must not, so that the tap is handled by the ad view. The
        // publisher's setting is overwritten and the change is logged.
        if (std::dynamic_pointer_cast<DVAMediaView>(view)) {
            if (!view->isUserInteractionEnabled()) {
                view->setUserInteractionEnabled(true);
                logPublic(platform::format("User interactions must be enabled on the DVAMediaView view to enable "
                                           "media interaction.\nuserInteractionEnabled has been set to YES on %@.",
                                           {view->description()}));
            }
        } else if (view->isUserInteractionEnabled()) {
            view->setUserInteractionEnabled(false);
            logPublic(platform::format("User interactions must be disabled on the asset view to enable click "
                                       "handling.\nuserInteractionEnabled has been set to NO on %@.",
                                       {view->description()}));
        }
    }
    *outlet = view;
    // Drops the view that just left the outlet, together with entries whose view has died. This is
    // where dead entries are purged; readers merely skip them.
    std::erase_if(assetViewAssetNames_, [&](const auto& entry) {
        auto registered = entry.first.lock();
        return !registered || (old && registered == old);
    });
    if (view && !name.empty()) {
        // One entry per view: a view moved to another outlet takes its new name.
        std::erase_if(assetViewAssetNames_, [&](const auto& entry) { return entry.first.lock() == view; });
        assetViewAssetNames_.emplace_back(view, name);
    }
    // Runs for a null view too, which clears the publisher's host. Content already placed does not
    // move here: the host is read by updateAdChoicesView, so it should be registered before the ad
    // is set.
    if (DVANativeAdAssetNameIsAdChoices(name))
        weakAdChoicesViewFromPublisher_ = std::dynamic_pointer_cast<DVAAdChoicesView>(view);
}

std::vector<std::pair<std::shared_ptr<platform::View>, std::string>> DVANativeAdViewPolicy::registeredAssetViews()
    const {
    // The result holds strong references, so the views stay alive while a caller loops over them,
    // even if a callback releases them elsewhere.
    std::vector<std::pair<std::shared_ptr<platform::View>, std::string>> live;
    for (const auto& [weakView, name] : assetViewAssetNames_)
        if (auto view = weakView.lock()) live.emplace_back(view, name);
    return live;
}

// ---- The ad ----

void DVANativeAdViewPolicy::setNativeAd(const std::shared_ptr<DVANativeAd>& nativeAd) {
    platform::assertIsMainThread();
    if (nativeAd == nativeAd_) return;
    auto adView = adView_.lock();
    // The old delegate is told while nativeAd_ still names the old ad; after the assignment below
    // that ad could no longer be passed.
    if (nativeAd_) {
        if (auto delegate = delegate_.lock())
            delegate->nativeAdViewPolicyDidUnloadNativeAdFromView(selfPolicy(), nativeAd_, adView);
    }
    // A monitor armed for the previous ad must not record for this one.
    stopImpressionMonitoring();
    nativeAd_ = nativeAd;
    // With a null ad the last corner is kept, which does no harm as there is then no content to
    // pin.
    if (nativeAd_) adChoicesViewCorner_ = nativeAd_->attributionCorner();
    // AdChoices content and overlay are both put in place before orderViews runs, since it can
    // only sort views that are already subviews. The video observer also needs the new nativeAd_,
    // because it reads that ad's media content.
    updateAdChoicesView();
    updateOverlay();
    beginObservingVideoClickNotifications();
    orderViews();
    // The previous exposure monitor is finished before the new one is created, so two never run
    // for this policy at once, and clearing the ad ends monitoring altogether.
    finishAdExposureMonitoring();
    if (nativeAd_ && adView) {
        // An ad that has a slot is counted under the slot's ad unit; its own id is the fallback.
        std::optional<std::string> adUnitID =
            nativeAd_->slot() ? nativeAd_->slot()->adUnitID() : nativeAd_->adUnitID();
        adExposureMonitor_ = DVAAdExposureMonitor::createWithViewAdUnitID(adView, adUnitID);
        if (adExposureMonitor_) adExposureMonitor_->startMonitoring();
    }
    auto self = selfPolicy();
    // Deferred so that a caller which sets the delegate right after the ad, as the container view
    // does, has it in place when tracking is announced. The block holds the policy strongly, so
    // the check still runs if the owner lets go meanwhile; a vanished ad view then ends it early.
    platform::DispatchQueue::main()->async([self] { self->handleImpressionTracking(); });
}

// ---- Placement ----

void DVANativeAdViewPolicy::updateAdChoicesView() {
    // Takes the old content out of whichever view hosts it, the ad view or the publisher's.
    if (adChoicesContentView_) adChoicesContentView_->removeFromSuperview();
    adChoicesContentView_ = nativeAd_ ? nativeAd_->adChoicesContentView() : nullptr;
    if (!adChoicesContentView_) return;
    auto publisherView = weakAdChoicesViewFromPublisher_.lock();
    // The publisher's view hosts the content only if one is registered and the ad permits it. The
    // flag set here also tells orderViews to leave the content where it is.
    if (publisherView && nativeAd_->publisherRenderAdChoicesAllowed()) {
        shouldAllowPublisherRenderAdChoices_ = true;
        publisherView->setAdChoicesContentView(adChoicesContentView_);
        return;
    }
    shouldAllowPublisherRenderAdChoices_ = false;
    auto adView = adView_.lock();
    if (!adView) return;
    // The content must be a subview first, because the constraints that follow tie it to the ad
    // view.
    adView->addSubview(adChoicesContentView_);
    // Otherwise constraints derived from its current frame would compete with the corner
    // constraints.
    adChoicesContentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    constrainAdChoicesViewToCorner();
}

void DVANativeAdViewPolicy::constrainAdChoicesViewToCorner() {
    auto adView = adView_.lock();
    // Earlier constraints are removed first, so repeated calls do not pile up and a changed corner
    // does not pull against the former one.
    for (const auto& constraint : adChoicesViewConstraints_)
        if (adView) adView->removeConstraint(constraint);
    adChoicesViewConstraints_.clear();
    if (!adView || !adChoicesContentView_) return;
    using platform::LayoutAttribute;
    std::vector<LayoutAttribute> attributes;
    // The numbers match DVAAdChoicesCorner. Corner 1, for instance, yields top equal to top and
    // left equal to left, both with multiplier 1 and constant 0. Just two edges are pinned, so the
    // size is left to the content; an unknown number pins nothing.
    switch (adChoicesViewCorner_) {
    case 0: attributes = {LayoutAttribute::Top, LayoutAttribute::Right}; break;
    case 1: attributes = {LayoutAttribute::Top, LayoutAttribute::Left}; break;
    case 2: attributes = {LayoutAttribute::Bottom, LayoutAttribute::Right}; break;
    case 3: attributes = {LayoutAttribute::Bottom, LayoutAttribute::Left}; break;
    default: break;
    }
    for (LayoutAttribute attribute : attributes)
        adChoicesViewConstraints_.push_back(
            platform::LayoutConstraint::constraintWithItemAttributeRelatedByToItemAttributeMultiplierConstant(
                adChoicesContentView_, attribute, platform::LayoutRelation::Equal, adView, attribute, 1, 0));
    adView->addConstraints(adChoicesViewConstraints_);
    adView->setNeedsLayout();
}

void DVANativeAdViewPolicy::updateOverlay() {
    std::shared_ptr<DVAOverlayView> overlay = nativeAd_ ? nativeAd_->overlayView() : nullptr;
    auto held = overlayView_.lock();
    // Covers both the same overlay and none before or after, so an overlay in place is not taken
    // out and added again.
    if (overlay == held) return;
    if (held) held->removeFromSuperview();
    // Kept weakly: once added, the overlay is not held alive by this policy.
    overlayView_ = overlay;
    auto adView = adView_.lock();
    if (!overlay || !adView) return;
    adView->addSubview(overlay);
    overlay->setTranslatesAutoresizingMaskIntoConstraints(false);
    dva_fillSuperview(overlay);
}

void DVANativeAdViewPolicy::orderViews() {
    auto adView = adView_.lock();
    if (!adView) return;
    auto overlay = overlayView_.lock();
    // AdChoices content counts only when it is a direct subview of the ad view; content hosted by
    // the publisher keeps the order the publisher chose.
    const platform::ViewPtr adChoices =
        (adChoicesContentView_ && !shouldAllowPublisherRenderAdChoices_ &&
         adChoicesContentView_->superview() == adView)
            ? adChoicesContentView_
            : nullptr;
    const auto& subviews = adView->subviews();
    const std::size_t count = subviews.size();
    // The order is tested before anything is moved because this runs in every layout pass, and
    // needless reordering could set off further passes. With an overlay, it must be last and the
    // AdChoices content second to last; without one, the AdChoices content must be last.
    bool ordered;
    if (overlay && overlay->superview() == adView)
        ordered = count > 0 && subviews[count - 1] == overlay &&
                  (!adChoices || (count > 1 && subviews[count - 2] == adChoices));
    else
        ordered = !adChoices || (count > 0 && subviews[count - 1] == adChoices);
    if (ordered) return;
    // The overlay is raised second so that it ends on top. From image, overlay, AdChoices the
    // first call changes nothing, and the second gives image, AdChoices, overlay.
    if (adChoices) adView->bringSubviewToFront(adChoices);
    if (overlay && overlay->superview() == adView) adView->bringSubviewToFront(overlay);
}

// ---- Layout hooks ----

void DVANativeAdViewPolicy::adViewDidLayoutSubviews() {
    orderViews();
    // Layout can be what first makes the ad view visible, so each pass checks again; the same
    // holds for a move to a new superview.
    handleImpressionTracking();
}

void DVANativeAdViewPolicy::adViewDidMoveToSuperview() {
    orderViews();
    handleImpressionTracking();
}

// ---- Taps and clicks ----

void DVANativeAdViewPolicy::handleTap(const platform::GestureRecognizerPtr& recognizer) {
    platform::assertIsMainThread();
    // Everything the tap touches is held for the length of the call, so
    // a publisher releasing views from a callback cannot pull them away.
    auto keepAlive = selfPolicy();
    auto adView = adView_.lock();
    if (!recognizer || !adView || !nativeAd_) return;
    // The first touch is preferred; a recognizer that no longer reports touches still has an
    // overall location.
    const platform::Point point = recognizer->numberOfTouches() > 0
                                      ? recognizer->locationOfTouch(0, adView.get())
                                      : recognizer->locationInView(adView.get());
    std::shared_ptr<platform::View> tappedView;
    std::string name;

    const platform::ViewPtr adChoices = adChoicesContentView_;
    // AdChoices content is tested before the registered assets, as it lies above them and would
    // lose the tap to an asset view beneath.
    if (adChoices && !adChoices->isHidden()) {
        auto attributionView = std::dynamic_pointer_cast<DVANativeAdAttributionView>(adChoices);
        const platform::Rect area = adChoices->convertRectToView(adChoices->bounds(), adView.get());
        if (attributionView && adChoices->window() == adView->window() && area.contains(point)) {
            // A second location is taken in the attribution view's coordinates, because the icon's
            // frame is compared there. A tap inside the area but off the icon counts as one on the
            // text.
            const platform::Point inside = recognizer->locationInView(attributionView.get());
            if (attributionView->iconView()->frame().contains(inside)) {
                tappedView = attributionView->iconView();
                name = attributionIconAssetName_;
            } else {
                tappedView = attributionView->textView();
                name = attributionTextAssetName_;
            }
        }
    }
    if (!tappedView) {
        // Assets are tried in registration order and the first hit wins, so with overlapping
        // frames the view registered earlier gets the click, whatever their stacking.
        for (const auto& [view, assetName] : registeredAssetViews()) {
            if (DVANativeAdAssetNameIsAdChoices(assetName) || view->isHidden() || !view->superview()) continue;
            if (frameInView(*view, adView.get()).contains(point)) {
                tappedView = view;
                name = assetName;
                break;
            }
        }
    }
    // A tap that hits no asset is still a click, reported for the whole ad view under the
    // background name.
    if (!tappedView || name.empty()) {
        tappedView = adView;
        name = backgroundAssetName_;
    }
    // The video page announces this click itself through the notification, so reporting it here as
    // well would count one tap twice.
    if (DVANativeAdAssetNameIsMedia(name) && nativeAdHasVideo()) return;
    performClick(tappedView, name, point);
}

void DVANativeAdViewPolicy::performClick(const std::shared_ptr<platform::View>& view, const std::string& name,
                                         platform::Point point) {
    // The local reference keeps the ad alive if its click handling leads to another ad being set
    // on this policy.
    auto ad = nativeAd_;
    if (!ad) return;
    ad->performClickOnViewAssetNameEnvironment(view, name, tapHandlingEnvironmentWithTapLocation(point, name));
}

bool DVANativeAdViewPolicy::nativeAdHasVideo() const {
    if (!nativeAd_) return false;
    auto content = nativeAd_->mediaContent();
    return content && content->hasVideoContent();
}

void DVANativeAdViewPolicy::stopObservingVideoClickNotifications() {
    if (!observingVideoClicks_) return;
    platform::NotificationCenter::defaultCenter()->removeObserver(this, kDVANativeAdVideoClickNotification);
    observingVideoClicks_ = false;
}

void DVANativeAdViewPolicy::beginObservingVideoClickNotifications() {
    // Stopping first means a repeated call leaves one observer at most, and an ad without video
    // leaves none.
    stopObservingVideoClickNotifications();
    if (!nativeAdHasVideo()) return;
    // nativeAdHasVideo has just shown that the media content is not null. Its media view serves
    // below as the sender to listen to, so clicks in other ads' videos do not arrive here.
    platform::ViewPtr mediaView = nativeAd_->mediaContent()->mediaView();
    if (!mediaView) return;
    // The block captures the policy weakly so that the block itself does not keep it alive.
    std::weak_ptr<DVANativeAdViewPolicy> weakSelf = selfPolicy();
    platform::NotificationCenter::defaultCenter()->addObserver(
        std::static_pointer_cast<void>(selfPolicy()),
        [weakSelf](const platform::Notification& notification) {
            if (auto self = weakSelf.lock()) self->handleVideoClickNotification(notification);
        },
        kDVANativeAdVideoClickNotification, mediaView.get());
    observingVideoClicks_ = true;
}

void DVANativeAdViewPolicy::handleVideoClickNotification(const platform::Notification& notification) {
    auto keepAlive = selfPolicy();
    auto adView = adView_.lock();
    if (!adView) return;
    // The click goes to the first registered media asset and the loop ends there, giving one click
    // per notification. Without a registered media asset, nothing is reported.
    for (const auto& [view, name] : registeredAssetViews()) {
        if (!DVANativeAdAssetNameIsMedia(name)) continue;
        // The touch is read in the media view's coordinates, while clicks are reported in the ad
        // view's. With an unscrolled media view placed directly in the ad view at 10, 50, a touch
        // at 5, 8 becomes 15, 58.
        const platform::Point inMedia{touchCoordinate(notification.userInfo.get("touchX")),
                                      touchCoordinate(notification.userInfo.get("touchY"))};
        performClick(view, name, view->convertPointToView(inMedia, adView.get()));
        return;
    }
}

platform::Dictionary DVANativeAdViewPolicy::tapHandlingEnvironmentWithTapLocation(platform::Point point,
                                                                                  const std::string& tappedViewName) {
    // The snapshot is built anew for each click, so it shows the layout as it was at the tap. If
    // the ad view is gone it is empty, and the click signal stands alone.
    platform::Dictionary environment = nativeAdSignalDictionary();
    platform::Dictionary clickPoint{{"x", platform::Value(point.x)},
                                    {"y", platform::Value(point.y)},
                                    {"relative_to", platform::Value("ad_view")}};
    environment.set("click_signal",
                    platform::Dictionary{{"asset_id", platform::Value(tappedViewName)}, {"click_point", clickPoint}});
    return environment;
}

platform::Dictionary DVANativeAdViewPolicy::signalDictionaryWithAssetView(const std::shared_ptr<platform::View>& view,
                                                                          const std::string& name,
                                                                          const std::shared_ptr<platform::View>& adView) {
    if (!view || !adView || name.empty()) return {};
    const platform::Rect frame = frameInView(*view, adView.get());
    platform::Dictionary frameEntry = rectangle(frame);
    frameEntry.set("relative_to", platform::Value("ad_view"));
    platform::Dictionary entry{{"frame", frameEntry}};

    const platform::Rect visible = dva_visibleBounds(*view);
    platform::Dictionary visibleEntry;
    // Visible bounds are normally given relative to the view itself, but a view with nothing
    // visible is given as an empty rectangle at its place in the ad view. A frame of 10, 20, 100,
    // 40 that is fully covered gives 10, 20, 0, 0 relative to "ad_view"; readers must check
    // "relative_to" before using the numbers.
    if (visible.size.width == 0 || visible.size.height == 0) {
        visibleEntry = {{"x", platform::Value(frame.origin.x)},
                        {"y", platform::Value(frame.origin.y)},
                        {"width", platform::Value(0)},
                        {"height", platform::Value(0)},
                        {"relative_to", platform::Value("ad_view")}};
    } else {
        visibleEntry = rectangle(visible);
        visibleEntry.set("relative_to", platform::Value("self"));
    }
    entry.set("visible_bounds", visibleEntry);

    const bool isImageOrMedia = std::dynamic_pointer_cast<platform::ImageView>(view) ||
                                std::dynamic_pointer_cast<DVAMediaView>(view);
    // Images and media report no background, and a view without a background colour simply lacks
    // the key.
    if (!isImageOrMedia && view->backgroundColor()) entry.set("background_color", colorValue(*view->backgroundColor()));
    auto textual = [&](platform::Font font, const platform::ColorPtr& color, const std::string& text) {
        entry.set("font_size", platform::Value(fontSizeText(font.pointSize)));
        if (color) entry.set("text_color", colorValue(*color));
        entry.set("text", platform::Value(text));
    };
    if (auto label = std::dynamic_pointer_cast<platform::Label>(view))
        textual(label->font(), label->textColor(), label->text());
    else if (auto textView = std::dynamic_pointer_cast<platform::TextView>(view))
        textual(textView->font(), textView->textColor(), textView->text());
    return {{name, entry}};
}

platform::Dictionary DVANativeAdViewPolicy::nativeAdSignalDictionary() {
    auto adView = adView_.lock();
    platform::Dictionary signals;
    if (!adView) return signals;

    // A null target stands for the window here, as the label below says; an ad view without a
    // superview gives a zero frame.
    platform::Dictionary adFrame = rectangle(frameInView(*adView, nullptr));
    adFrame.set("relative_to", platform::Value("window"));
    signals.set("ad_view_signal", platform::Dictionary{{"frame", adFrame}});

    platform::Dictionary assets;
    auto merge = [&assets](const platform::Dictionary& more) {
        for (const auto& [key, value] : more) assets.set(key, value);
    };
    for (const auto& [view, name] : registeredAssetViews())
        if (!DVANativeAdAssetNameIsAdChoices(name)) merge(signalDictionaryWithAssetView(view, name, adView));
    // The icon and text are not in the asset registry, so they are added separately, under the
    // names given at creation. This also applies when the publisher's view hosts the content.
    if (auto attributionView = std::dynamic_pointer_cast<DVANativeAdAttributionView>(adChoicesContentView_);
        attributionView && !attributionView->isHidden()) {
        merge(signalDictionaryWithAssetView(attributionView->iconView(), attributionIconAssetName_, adView));
        merge(signalDictionaryWithAssetView(attributionView->textView(), attributionTextAssetName_, adView));
    }
    signals.set("asset_view_signal", assets);

    platform::Dictionary scroll;
    std::shared_ptr<platform::ScrollView> scrollView;
    // Climbs from the ad view's parent and stops at the nearest scroll view; outer ones are
    // ignored.
    for (auto ancestor = adView->superview(); ancestor && !scrollView; ancestor = ancestor->superview())
        scrollView = std::dynamic_pointer_cast<platform::ScrollView>(ancestor);
    scroll.set("contained_in_scroll_view", platform::Value(scrollView ? 1 : 0));
    if (scrollView) {
        scroll.set("scroll_view_size", size(scrollView->bounds().size));
        scroll.set("content_size", size(scrollView->contentSize()));
    }
    signals.set("scroll_view_signal", scroll);
    return signals;
}

// ---- Impressions and exposure ----

void DVANativeAdViewPolicy::handleImpressionTracking() {
    auto adView = adView_.lock();
    if (!nativeAd_ || !adView || !adView->superview()) return;
    if (!nativeAd_->hasRecordedImpression()) checkForImpression();
    // The delegate hears this on every call with an attached ad, also after the impression is
    // recorded, so it must cope with repeats.
    if (auto delegate = delegate_.lock()) delegate->nativeAdViewPolicyDidBeginTrackingView(selfPolicy(), adView);
}

void DVANativeAdViewPolicy::checkForImpression() {
    auto adView = adView_.lock();
    if (!adView) return;
    // Any visible part records at once. Only an entirely zero rectangle hands the wait over to a
    // monitor.
    if (dva_visibleBounds(*adView) == platform::Rect::zero())
        startImpressionMonitoring();
    else
        recordImpression();
}

void DVANativeAdViewPolicy::startImpressionMonitoring() {
    // Layout passes keep coming while the view is out of sight; the running monitor is kept and
    // not restarted by each of them.
    if (impressionMonitor_) return;
    impressionMonitor_ =
        DVAImpressionMonitor::createWithViewImpressionDefinition(adView_.lock(), DVAImpressionMonitorDefinitionVisible);
    // The delegate is set before the start so that an early report is not lost.
    impressionMonitor_->setDelegate(selfPolicy());
    impressionMonitor_->startMonitoring();
}

void DVANativeAdViewPolicy::stopImpressionMonitoring() {
    if (!impressionMonitor_) return;
    // Detached before stopping, so that no late report can reach recordImpression for an ad that
    // is being replaced.
    impressionMonitor_->setDelegate({});
    impressionMonitor_->stopMonitoring();
    impressionMonitor_.reset();
}

void DVANativeAdViewPolicy::recordImpression() {
    // Stops the monitor whichever way the impression was found, by a layout check or by the
    // monitor itself. The test below then keeps it to one impression per ad.
    stopImpressionMonitoring();
    if (!nativeAd_ || nativeAd_->hasRecordedImpression()) return;
    auto ad = nativeAd_;
    ad->recordImpressionWithEnvironment(nativeAdSignalDictionary());
}

void DVANativeAdViewPolicy::impressionMonitorDidMonitorImpression(const std::shared_ptr<DVAImpressionMonitor>&) {
    recordImpression();
}

void DVANativeAdViewPolicy::finishAdExposureMonitoring() {
    if (!adExposureMonitor_) return;
    // Finished explicitly before release, because another holder could keep the monitor alive past
    // the reset.
    adExposureMonitor_->finishMonitoring();
    adExposureMonitor_.reset();
}
