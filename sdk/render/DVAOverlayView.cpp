/*
 * Bridges a native ad's main page and the overlay page laid over it. Notifications from the main
 * ad view load, show, hide or message the overlay, whose own ad view is made on the first load or
 * message. Callbacks from that inner view go first to a plain delegate, then to the bookkeeping
 * here: the data of a load waits until the page has finished, when its id is taken over and the
 * main page is told. Registrations are tied to a sender, so they must be removed while the pointer
 * to that sender is still held.
 */
#include "sdk/render/DVAOverlayView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/render/DVAAdViewDelegate.h"

namespace {

constexpr const char* kLoadHtml = "loadHtml";
constexpr const char* kShowOverlay = "showOverlay";
constexpr const char* kHideOverlay = "hideOverlay";
constexpr const char* kSendMessageToNativeJs = "sendMessageToNativeJs";
constexpr const char* kSendMessageToSdk = "sendMessageToSdk";
constexpr const char* kIdentifierKey = "id";

} // namespace

std::shared_ptr<DVAOverlayView> DVAOverlayView::create() {
    auto view = std::shared_ptr<DVAOverlayView>(new DVAOverlayView());
    view->setHidden(true);
    return view;
}

DVAOverlayView::DVAOverlayView() : platform::View(platform::Rect::zero()) {}

DVAOverlayView::~DVAOverlayView() {
    // Only this view's own registrations and its own overlay ad view.
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
    if (overlayView_) {
        overlayView_->setDelegate(nullptr);
        overlayView_->removeFromSuperview();
    }
}

// The raw pointer only names the observer for later removal; calls go through the weak one.
// Filtering by sender matters because "hideOverlay" is observed on both ad views, each with its
// own handler.
void DVAOverlayView::observe(const std::string& name, const std::shared_ptr<DVAAdView>& sender,
                             void (DVAOverlayView::*handler)(const platform::Notification&)) {
    std::weak_ptr<DVAOverlayView> weakSelf = selfOverlay();
    platform::NotificationCenter::defaultCenter()->addObserver(
        this, [weakSelf, handler](const platform::Notification& notification) {
        if (auto self = weakSelf.lock()) ((*self).*handler)(notification);
    }, name, sender.get());
}

void DVAOverlayView::setAdView(const std::shared_ptr<DVAAdView>& adView) {
    platform::assertIsMainThread();
    // Setting the same ad view again changes nothing: a loaded overlay stays and keeps its
    // visibility.
    if (adView == adView_) return;
    removeOverlaySubview();
    setHidden(true);
    auto center = platform::NotificationCenter::defaultCenter();
    // This must come before adView_ is replaced, since the old pointer is what selects the
    // registrations to drop. Otherwise the former main page could still drive this overlay.
    if (adView_) {
        for (const char* name : {kLoadHtml, kShowOverlay, kHideOverlay, kSendMessageToNativeJs})
            center->removeObserver(this, name, adView_.get());
    }
    adView_ = adView;
    // A null ad view just detaches: the overlay is gone, this view is hidden and nothing is
    // observed.
    if (!adView_) return;
    observe(kLoadHtml, adView_, &DVAOverlayView::handleLoadOverlayView);
    observe(kShowOverlay, adView_, &DVAOverlayView::handleShowOverlayView);
    observe(kHideOverlay, adView_, &DVAOverlayView::handleHideOverlayView);
    observe(kSendMessageToNativeJs, adView_, &DVAOverlayView::handleSendMessageToOverlayView);
}

void DVAOverlayView::handleLoadOverlayView(const platform::Notification& notification) {
    loadOverlayWithUserInfo(notification.userInfo);
}

// Only lifts the hidden flag. It neither makes nor loads an overlay, so the main page has to send
// "loadHtml" as well.
void DVAOverlayView::handleShowOverlayView(const platform::Notification&) { setHidden(false); }

void DVAOverlayView::handleHideOverlayView(const platform::Notification&) { setHidden(true); }

// The overlay page's own request to hide, observed on the inner ad view; the handler above serves
// the main page.
void DVAOverlayView::handleHideOverlayNotification(const platform::Notification&) { setHidden(true); }

void DVAOverlayView::handleSendMessageToOverlayView(const platform::Notification& notification) {
    sendMessageToOverlayWithUserInfo(notification.userInfo);
}

void DVAOverlayView::handleSendMessageToAdViewNotification(const platform::Notification& notification) {
    // Works on a copy, so adding the id leaves the notification's dictionary as it was.
    platform::Dictionary parameters = notification.userInfo;
    // With a stored id "7", {"text": "hi"} goes on with "id" = "7" added, while a message that
    // carries "id" = "9" keeps it.
    if (!parameters.find(kIdentifierKey) && overlayIdentifier_) parameters.set(kIdentifierKey, *overlayIdentifier_);
    if (adView_) adView_->postJSNotificationUserInfo(kSendMessageToNativeJs, parameters);
}

void DVAOverlayView::addOverlaySubview() {
    platform::assertIsMainThread();
    // At most one overlay ad view exists at a time; an earlier one is unregistered and taken out
    // first.
    removeOverlaySubview();
    overlayView_ = DVAAdView::create(platform::Rect::zero(), DVAWebViewConfiguration::create());
    adViewDelegate_ = DVAAdViewDelegate::create();
    // This view is the delegate, not adViewDelegate_, so that it sees the finish and failure of a
    // load itself and can pass each callback on.
    overlayView_->setDelegate(std::static_pointer_cast<DVAAdViewDelegateProtocol>(selfOverlay()));
    overlayView_->configureAsBannerAdView();
    // The inner view stays visible; showing and hiding act on this outer view alone.
    overlayView_->setHidden(false);
    addSubview(overlayView_);
    // Must be off for the fill constraints to work: the zero frame would otherwise be turned into
    // constraints that conflict with them.
    overlayView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    dva_fillSuperview(overlayView_);
    observe(kHideOverlay, overlayView_, &DVAOverlayView::handleHideOverlayNotification);
    observe(kSendMessageToSdk, overlayView_, &DVAOverlayView::handleSendMessageToAdViewNotification);
}

void DVAOverlayView::removeOverlaySubview() {
    if (!overlayView_) return;
    auto center = platform::NotificationCenter::defaultCenter();
    // Both removals need the inner view's pointer, so they come before the reset below.
    center->removeObserver(this, kHideOverlay, overlayView_.get());
    center->removeObserver(this, kSendMessageToSdk, overlayView_.get());
    overlayView_->removeFromSuperview();
    overlayView_->setDelegate(nullptr);
    overlayView_.reset();
}

void DVAOverlayView::loadOverlayWithUserInfo(const platform::Dictionary& userInfo) {
    platform::assertIsMainThread();
    const platform::Value* html = userInfo.find("overlayHtml");
    const platform::Value* base = userInfo.find("baseUrl");
    // A missing or non-string "baseUrl" becomes "about:blank", but a string that makes no URL
    // stops the load at the next check.
    const std::string baseString = base && base->isString() ? base->stringValue() : "about:blank";
    auto url = platform::URL::create(baseString);
    // Checked before anything is touched, so a bad message leaves the current overlay page and its
    // pending data alone.
    if (!html || !html->isString() || !url) return;
    if (!overlayView_) addOverlaySubview();
    overlayView_->loadHTMLStringBaseURL(html->stringValue(), url);
    // Kept for adViewDidFinishLoad, which reads the id from it. A second load before the first has
    // finished replaces it, so the later load's id is the one used.
    loadOverlayUserInfo_ = userInfo;
}

void DVAOverlayView::sendMessageToOverlayWithUserInfo(const platform::Dictionary& userInfo) {
    platform::assertIsMainThread();
    // A message sent ahead of any load makes the inner ad view, but puts no page in it.
    if (!overlayView_) addOverlaySubview();
    overlayView_->postJSNotificationUserInfo(kSendMessageToSdk, userInfo);
}

std::optional<bool> DVAOverlayView::adViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    return adViewDelegate_ ? adViewDelegate_->adViewShouldStartLoadWithRequestNavigationType(adView, request, type)
                           : std::nullopt;
}

bool DVAOverlayView::adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) {
    if (adViewDelegate_) adViewDelegate_->adViewDidStartLoad(adView);
    return true;
}

bool DVAOverlayView::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    if (adViewDelegate_) adViewDelegate_->adViewDidFinishLoad(adView);
    // Without pending data this finish does not belong to a requested load, for example when the
    // page has navigated by itself; the main page is not told again.
    if (!adView || adView != overlayView_ || !loadOverlayUserInfo_) return true;
    const platform::Value* identifier = loadOverlayUserInfo_->find(kIdentifierKey);
    // A load without an id also clears the one left by the page before it.
    overlayIdentifier_ = identifier && !identifier->isNull() ? std::optional<std::string>(identifier->stringValue())
                                                             : std::nullopt;
    // Cleared before the message goes out, so each load is reported as "htmlLoaded" at most once.
    loadOverlayUserInfo_.reset();
    platform::Dictionary message{{"messageType", "htmlLoaded"}};
    if (overlayIdentifier_) message.set(kIdentifierKey, *overlayIdentifier_);
    if (adView_) adView_->postJSNotificationUserInfo(kSendMessageToNativeJs, message);
    return true;
}

bool DVAOverlayView::adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) {
    if (adViewDelegate_) adViewDelegate_->adViewDidFailLoadWithError(adView, error);
    // Drops the pending data, so a later finish is not reported for the failed load. The main page
    // gets no message here and the visibility stays as it is.
    if (adView && adView == overlayView_) {
        overlayIdentifier_.reset();
        loadOverlayUserInfo_.reset();
    }
    return true;
}

bool DVAOverlayView::adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                                         const platform::Error& error) {
    if (adViewDelegate_) adViewDelegate_->adViewWebContentProcessDidTerminate(adView, error);
    if (!adView || adView != overlayView_) return true;
    overlayIdentifier_.reset();
    loadOverlayUserInfo_.reset();
    setHidden(true);
    return true;
}

// Null until the first overlay ad view is made; removing that view keeps the delegate, and so its
// opener.
std::shared_ptr<DVAOpener> DVAOverlayView::opener() const { return adViewDelegate_ ? adViewDelegate_->opener() : nullptr; }
