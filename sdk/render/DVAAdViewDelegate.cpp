#include "sdk/render/DVAAdViewDelegate.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAAdURLStash.h"
#include "sdk/render/DVAActiveViewZMSGHandler.h"

std::shared_ptr<DVAAdViewDelegate> DVAAdViewDelegate::create() {
    auto delegate = std::make_shared<DVAAdViewDelegate>();
    delegate->addZMSGHandler(DVAActiveViewZMSGHandler::create());
    return delegate;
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
    const std::string scheme = platform::asciiLowercased(url->scheme().value_or(""));
    if (scheme == "file") return false;
    // A link to another fragment of the page being shown stays in place.
    if (type == DVAWebViewNavigationType::LinkClicked && url->fragment() && adView) {
        auto current = adView->URL();
        if (current && dva_absoluteStringWithoutFragmentComponent(current) == dva_absoluteStringWithoutFragmentComponent(url))
            return false;
    }
    if (DVANotification::isNotificationURL(url)) {
        // The list is copied here: a handler added later does not see this message.
        platform::DispatchQueue::global()->async([handlers = ZMSGHandlers_, url, view = adView]() mutable {
            dispatchZMSGURL(std::move(handlers), url, std::move(view));
        });
        return false;
    }
    // Composers, deep links and other apps open through the opener; none of
    // them loads in the page.
    if (scheme == "about") return true;
    if (scheme != "http" && scheme != "https") return false;
    if (handlesClicks() && adView && adView->hasLoadedAtLeastOnce() && shouldTreatNavigationTypeAsClick(type))
        return false;
    return true;
}

void DVAAdViewDelegate::handleZMSGURLAdView(const platform::URLPtr& url, const std::shared_ptr<DVAAdView>& adView) {
    dispatchZMSGURL(ZMSGHandlers_, url, adView);
}

void DVAAdViewDelegate::dispatchZMSGURL(std::vector<std::shared_ptr<DVAZMSGHandler>> handlers, const platform::URLPtr& url,
                                        std::shared_ptr<DVAAdView> adView) {
    auto notification = DVANotification::createWithNotificationURL(url);
    // The caller's reference to the ad view moves on to the main thread with
    // the block: a web view must never be released on another thread, which
    // it would be if this thread let go of the last reference after the main
    // thread was done with the message.
    platform::DispatchQueue::main()->async([handlers = std::move(handlers), notification, adView = std::move(adView)] {
        if (!notification) return;
        for (const auto& handler : handlers)
            if (handler->handleNotificationAdView(notification, adView)) return;
        platform::OperationQueue::main()->addOperation([notification, adView] {
            platform::NotificationCenter::defaultCenter()->post(notification->name(), adView,
                                                                notification->parameters());
        });
    });
}

bool DVAAdViewDelegate::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>&) {
    hasLoadedAtLeastOnce_ = true;
    return true;
}

bool DVAAdViewDelegate::adViewWillLoadContent(const std::shared_ptr<DVAAdView>&) {
    contentRendered_ = false;
    return true;
}

void DVAAdViewDelegate::adViewDidMoveToPlacement(const std::shared_ptr<DVAAdView>&) {
    auto handlers = ZMSGHandlers_;
    DVARunOnMainThread([handlers] {
        for (const auto& handler : handlers) handler->flushBuffer();
    });
}
