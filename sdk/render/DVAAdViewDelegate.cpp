#include "sdk/render/DVAAdViewDelegate.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/web/WebViewBase.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/render/DVAActiveViewZMSGHandler.h"
#include "sdk/render/DVAAdRefreshZMSGHandler.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAAnalyticsZMSGHandler.h"
#include "sdk/render/DVADefaultZMSGHandler.h"
#include "sdk/render/DVADelayPageCloseZMSGHandler.h"
#include "sdk/render/DVAMRAIDZMSGHandler.h"
#include "sdk/render/DVANativeAdVideoClickZMSGHandler.h"
#include "sdk/render/DVANavigationZMSGHandler.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/render/DVAOpenerZMSGHandler.h"
#include "sdk/render/DVAOrientationZMSGHandler.h"
#include "sdk/render/DVAPrecacheZMSGHandler.h"
#include "sdk/render/DVARewardBasedVideoAdZMSGHandler.h"
#include "sdk/render/DVAVideoMetadataZMSGHandler.h"
#include "sdk/render/DVAVideoPlayerZMSGHandler.h"
#include "sdk/render/DVAZCacheZMSGHandler.h"

namespace {
constexpr const char* kDeeplinkPlusEnabledKey = "/dovade/ads/deeplinkplus_enabled";
constexpr const char* kHandleIframeNavigationKey = "/dovade/ads/handle_iframe_navigation";
constexpr const char* kRenderedContentCheckKey = "/dovade/ads/zads:rendered_content_check:enabled";
// How long a fresh picture of an ad's page may take the engine.
constexpr double kPictureBoundSeconds = 2.0;

bool defaultsStringIsTrue(const char* key) {
    auto text = platform::UserDefaults::standard()->stringForKey(key);
    return text && platform::stringBoolValue(*text);
}

std::vector<platform::URLPtr> trackingURLs(const std::optional<std::vector<std::string>>& strings) {
    std::vector<platform::URLPtr> urls;
    if (strings)
        for (const auto& text : *strings)
            if (auto url = platform::URL::create(text)) urls.push_back(url);
    return urls;
}
} // namespace

std::shared_ptr<platform::DispatchQueue> DVAZMSGParsingQueue() {
    static const auto queue = platform::DispatchQueue::createSerial(kDVAZMSGParsingQueueLabel);
    return queue;
}

DVAAdViewDelegate::DVAAdViewDelegate() : opener_(DVAOpener::create()) {}

DVAAdViewDelegate::~DVAAdViewDelegate() {
    opener_->setViewController(nullptr);
    opener_->setSlot(nullptr);
    opener_->setAdView(nullptr);
}

std::shared_ptr<DVAAdViewDelegate> DVAAdViewDelegate::create() {
    auto delegate = std::shared_ptr<DVAAdViewDelegate>(new DVAAdViewDelegate());
    delegate->addBaseZMSGHandlers();
    return delegate;
}

void DVAAdViewDelegate::addBaseZMSGHandlers() {
    // In offer order.
    addZMSGHandler(DVAActiveViewZMSGHandler::create());
    addZMSGHandler(DVAOpenerZMSGHandler::createWithOpener(opener_));
    addZMSGHandler(DVADefaultZMSGHandler::create());
    addZMSGHandler(DVAMRAIDZMSGHandler::createWithOpener(opener_));
    addZMSGHandler(DVAVideoPlayerZMSGHandler::create());
    addZMSGHandler(DVAPrecacheZMSGHandler::create());
    addZMSGHandler(DVARewardBasedVideoAdZMSGHandler::create());
    addZMSGHandler(DVAOrientationZMSGHandler::create());
    addZMSGHandler(DVAVideoMetadataZMSGHandler::create());
    addZMSGHandler(DVAAdRefreshZMSGHandler::createWithOpener(opener_));
    addZMSGHandler(DVANativeAdVideoClickZMSGHandler::create());
    addZMSGHandler(DVAZCacheZMSGHandler::create());
    addZMSGHandler(DVAAnalyticsZMSGHandler::create());
    addZMSGHandler(DVANavigationZMSGHandler::create());
    addZMSGHandler(DVADelayPageCloseZMSGHandler::create());
    auto csi = DVACSIZMSGHandler::create();
    csi->setCSIDelegate(std::static_pointer_cast<DVAAdViewDelegate>(shared_from_this()));
    addZMSGHandler(csi);
}

void DVAAdViewDelegate::addZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler) {
    if (handler) ZMSGHandlers_.push_back(handler);
}

std::optional<bool> DVAAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    if (!adViewDelegateAdViewShouldStartLoadWithRequestNavigationType(adView, request, type)) return false;
    DVAAdURLStash::sharedInstance()->adViewWillLoadURLRequest(adView, request);
    return true;
}

bool DVAAdViewDelegate::adViewDelegateAdViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    const platform::URLPtr& url = request.URL();
    if (!url) return false;
    opener_->setNavigationURLString(url->absoluteString());
    opener_->setViewController(adView ? adView->viewController() : nullptr);
    opener_->setAdView(adView);
    const std::string scheme = platform::asciiLowercased(url->scheme().value_or(""));
    if (scheme == "file") return false;
    auto slot = opener_->slot();
    // A link to another fragment of the page being shown stays in place.
    if (type == DVAWebViewNavigationType::LinkClicked && url->fragment() && adView) {
        auto current = adView->URL();
        if (current && dva_absoluteStringWithoutFragmentComponent(current) == dva_absoluteStringWithoutFragmentComponent(url))
            return false;
    }
    if (DVANotification::isNotificationURL(url)) {
        handleZMSGURLAdView(url, adView);
        return false;
    }
    if (scheme == "mailto") {
        opener_->openEmailComposer(url);
        return false;
    }
    if (scheme == "sms") {
        opener_->openSmsComposer(url);
        return false;
    }
    if (scheme == "deeplink+") {
        const platform::Value enabled = platform::UserDefaults::standard()->objectForKey(kDeeplinkPlusEnabledKey);
        if (enabled.isNull() || enabled.boolValue()) {
            handleDeeplinkPlusURL(url);
            return false;
        }
    }
    if (scheme == "about") return true;
    if (scheme != "http" && scheme != "https") {
        opener_->openApp(url);
        return false;
    }
    if (!handlesClicks() || !adView || !adView->hasLoadedAtLeastOnce() || !shouldTreatNavigationTypeAsClick(type))
        return true;
    // A click candidate.
    if (defaultsStringIsTrue(kHandleIframeNavigationKey)) {
        const platform::URLPtr& mainDocument = request.mainDocumentURL();
        if (mainDocument && mainDocument->absoluteString() != url->absoluteString()) return true;
    }
    if (defaultsStringIsTrue(kRenderedContentCheckKey) && !contentRendered_) {
        takeFreshPictureOfPage(adView);
        contentRendered_ = DVAViewHasRenderedContent(adView);
        if (!contentRendered_) return true;
    }
    if (const auto& patterns = adView->whitelistedNavigatableURLPatterns()) {
        // A search that runs out of its time limit counts as no match.
        platform::Error error;
        if (patterns->firstMatch(url->absoluteString(), &error)) return true;
    }
    // A click. The opener records it on the slot when it opens the URL
    // (and only then: a refused open action is no click).
    opener_->setReferringURL(adView->URL());
    opener_->openApp(slot ? slot->gestureClickURLWithURL(url) : url);
    return false;
}

void DVAAdViewDelegate::takeFreshPictureOfPage(const std::shared_ptr<DVAAdView>& adView) {
    if (!adView || !adView->webView()) return;
    if (const auto& page = adView->webView()->webView()) page->snapshotNow(kPictureBoundSeconds);
}

bool DVAAdViewDelegate::shouldTreatNavigationTypeAsClick(DVAWebViewNavigationType type) const {
    auto slot = opener_->slot();
    if (!slot) return false;
    switch (slot->state()) {
    case DVASlotState::SDKCoreFailed:
    case DVASlotState::Rendering:
    case DVASlotState::Invalidated: return false;
    default: break;
    }
    if (type == DVAWebViewNavigationType::BackForward || type == DVAWebViewNavigationType::Reload) return false;
    const auto now = static_cast<std::uint64_t>(DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds().integerValue());
    const auto loaded = static_cast<std::uint64_t>(slot->timeLastLoaded().integerValue());
    // Unsigned, as the clock's counts are: a load "in the future" wraps to a long time ago.
    if (static_cast<double>(now - loaded) / 1000.0 < kDVAMinimumClickDelayAfterLoad) return false;
    auto adView = slot->adView();
    return adView && adView->touched();
}

void DVAAdViewDelegate::handleDeeplinkPlusURL(const platform::URLPtr& url) {
    if (!url || url->host() != "navigate") return;
    auto primaryString = dva_parameterValueForKey(url, "primaryUrl");
    platform::URLPtr primary = primaryString ? platform::URL::create(*primaryString) : nullptr;
    if (!primary) return;
    const platform::Dictionary openable = DVADevice::sharedInstance()->canOpenURLs({*primaryString});
    const platform::Value* canOpen = openable.find(*primaryString);
    platform::URLPtr target;
    std::vector<platform::URLPtr> trackers;
    if (canOpen && canOpen->boolValue()) {
        target = primary;
        trackers = trackingURLs(dva_parameterValuesForKey(url, "primaryTrackingUrl"));
    } else {
        if (auto fallback = dva_parameterValueForKey(url, "fallbackUrl")) target = platform::URL::create(*fallback);
        trackers = trackingURLs(dva_parameterValuesForKey(url, "fallbackTrackingUrl"));
    }
    if (!trackers.empty()) DVAClickTrackerCollection::sharedInstance()->trackURLs(trackers);
    if (target) opener_->openApp(target);
}

void DVAAdViewDelegate::handleZMSGURLAdView(const platform::URLPtr& url, const std::shared_ptr<DVAAdView>& adView) {
    platform::assertIsMainThread();
    if (!url) return;
    const std::size_t bytes = url->absoluteString().size();
    auto budget = adView ? adView->pageBudget() : budget_;
    switch (budget->admit(bytes, platform::Clock::current()->monotonic())) {
    case DVAAdPageBudget::Verdict::Take: break;
    case DVAAdPageBudget::Verdict::Stop:
        if (adView) adView->stopPageOverBudget();
        return;
    case DVAAdPageBudget::Verdict::Drop:
        // Counted, never lost unseen; a line at the first drop of a page and
        // at each doubling, so a flood does not fill the log.
        if (const std::uint64_t dropped = budget->dropped(); dropped && (dropped & (dropped - 1)) == 0)
            DVALogWithLevel(kDVALogLevelPublic, "%@",
                            std::string(bytes > kDVAMaxZMSGURLLength ? "A script message longer than the SDK takes"
                                                                     : "A script message past those waiting for the app") +
                                " was dropped; the page's dropped so far: " + std::to_string(dropped) + ".");
        return;
    }
    // The list is copied here: a handler added later does not see this message.
    // `adView` is copied by an init-capture: a plain capture of the const
    // reference would be const, and the move below would then copy it.
    // A message still on its way when this delegate goes (its slot let go of
    // the ad, or ended) is dropped: its handlers would act for an ad no
    // longer shown, opening a store page over the app. So is one whose page
    // was stopped meanwhile.
    std::weak_ptr<DVAAdViewDelegate> weakSelf = std::static_pointer_cast<DVAAdViewDelegate>(shared_from_this());
    DVAZMSGParsingQueue()->async([handlers = ZMSGHandlers_, url = url, adView = adView, budget, bytes, stops = budget->stops(),
                                  weakSelf]() mutable {
        auto notification = DVANotification::createWithNotificationURL(url);
        // The message's bytes now live in the notification: the URL goes here.
        url.reset();
        // The ad view moves on to the main thread with the block: a web view
        // must never be released on another thread, which it would be if this
        // thread let go of the last reference after the main thread was done.
        platform::DispatchQueue::main()->async([handlers = std::move(handlers), notification = std::move(notification),
                                                adView = std::move(adView), budget = std::move(budget), bytes, stops,
                                                weakSelf] {
            budget->offered(bytes);
            if (!notification || weakSelf.expired() || budget->stops() != stops) return;
            for (const auto& handler : handlers)
                if (handler->handleNotificationAdView(notification, adView)) return;
            platform::OperationQueue::main()->addOperation([notification, adView] {
                platform::NotificationCenter::defaultCenter()->post(notification->name(), adView,
                                                                    notification->parameters());
            });
        });
    });
}

bool DVAAdViewDelegate::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    if (adView) adView->forceRotateHTMLToOrientation(platform::Application::sharedApplication()->statusBarOrientation());
    hasLoadedAtLeastOnce_ = true;
    return true;
}

bool DVAAdViewDelegate::adViewWillLoadContent(const std::shared_ptr<DVAAdView>&) {
    contentRendered_ = false;
    return true;
}

bool DVAAdViewDelegate::adViewPageWillGo(const std::shared_ptr<DVAAdView>& adView) {
    for (const auto& handler : ZMSGHandlers_) handler->adViewPageWillGo(adView);
    return true;
}

bool DVAAdViewDelegate::adViewDidMoveToPlacement(const std::shared_ptr<DVAAdView>&, const platform::ObjectPtr&) {
    auto handlers = ZMSGHandlers_;
    DVARunOnMainThread([handlers] {
        for (const auto& handler : handlers) handler->flushBuffer();
    });
    return true;
}
