// DVASlot: viewability measurement of the shown ad. The slot owns the ad's
// DVAActiveViewMonitor, decides which receivers get each unit (bit 1: a
// borrowed active-view SDK core page, bit 2: the ad's own page), borrows and
// returns that page, and listens to both receivers' start and stop.
#include "sdk/request/DVASlot.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/core/DVASDKCoreWebView.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewActiveViewReporter.h"
#include "sdk/values/DVAAdType.h"

namespace {
constexpr std::uint32_t kSDKCoreReceiverBit = kDVASDKCoreActiveViewReceiver;  // 1
constexpr std::uint32_t kAdPageReceiverBit = kDVAAdViewActiveViewReceiver;    // 2
constexpr const char* kUpdateActiveViewFunction = "ZORO_updateActiveView";

// Accepts exactly one known bit: 0 and the combined value 3 are refused, so starts and stops are
// handled one receiver at a time.
bool isReceiver(std::uint32_t receiver) { return receiver == kSDKCoreReceiverBit || receiver == kAdPageReceiverBit; }
} // namespace

void DVASlot::startActiveViewReportingIfEnabled() {
    platform::assertIsMainThread();
    if (canEnableActiveViewMonitoring()) startActiveViewReporting();
}

bool DVASlot::canEnableActiveViewMonitoring() const {
    // Before the impression, a receiver's start only leaves its bit in the mask; measurement has
    // to be asked for again once the impression is made.
    if (isMediating() || !viewHasMadeImpression_) return false;
    if ((ad_ && ad_->activeViewConfigurations()) || isMRAIDEnabled()) return true;
    // Without configurations or MRAID only the ad's own page can call for measurement; the core
    // page's bit alone is not enough.
    return (measurementReceivers_ & kAdPageReceiverBit) != 0;
}

void DVASlot::startActiveViewReporting() {
    platform::assertIsMainThread();
    // When only the ad's page asked, the mask stays 2 and units go to that page alone, although a
    // core page is still borrowed below.
    if ((ad_ && ad_->activeViewConfigurations()) || isMRAIDEnabled()) measurementReceivers_ |= kSDKCoreReceiverBit;
    // An existing monitor and borrowed page are reused, so a second receiver's start mainly takes
    // a fresh sample.
    if (!activeViewMonitor_) createActiveViewMonitor();
    if (!SDKCoreWebView_) {
        // The ID changes only together with the borrowed page, because finishActiveViewReporting
        // removes the observer under this same ID.
        activeViewID_ = DVAApplication::sharedInstance()->nextActiveViewID();
        SDKCoreWebView_ = DVASDKCoreController::sharedInstance()->SDKCoreWebViewForActiveViewProcessing();
        if (SDKCoreWebView_)
            SDKCoreWebView_->setActiveViewObserverForActiveViewID(
                std::static_pointer_cast<DVAAdViewActiveViewMonitoring>(selfSlot()), activeViewID_);
    }
    if (!activeViewMonitor_) return;
    activeViewMonitor_->sample();
    // A view outside any window gets the single sample above but no repeated sampling from here.
    if (monitoredViewIsSubviewOfDeviceScreen()) activeViewMonitor_->startMonitoring();
}

void DVASlot::createActiveViewMonitor() {
    activeViewMonitor_ = DVAActiveViewMonitor::createWithViewAdFormatActiveViewConfiguration(
        activeViewMonitoredView_, adFormat(), ad_ ? ad_->activeViewConfigurations() : std::nullopt);
    if (activeViewMonitor_) activeViewMonitor_->setDelegate(std::static_pointer_cast<DVAActiveViewMonitorDelegate>(selfSlot()));
}

void DVASlot::finishActiveViewReporting() {
    platform::assertIsMainThread();
    // Must come first: unloading sends the final unit, which needs the borrowed page still held in
    // SDKCoreWebView_. Only then is the observer removed and the page given back.
    unloadActiveViewMonitor();
    if (auto webView = std::move(SDKCoreWebView_)) {
        webView->removeActiveViewObserverForActiveViewID(activeViewID_);
        DVASDKCoreController::sharedInstance()->finishedUsingSDKCoreWebViewForActiveViewProcessing(webView);
    }
}

void DVASlot::unloadActiveViewMonitor() {
    if (!activeViewMonitor_) return;
    // Has to run while activeViewMonitor_ is still set, since sendActiveViewUnit returns at once
    // without it.
    activeViewMonitorWillUnload();
    // The monitor holds the slot strongly as its delegate; this ends the cycle.
    auto monitor = std::move(activeViewMonitor_);
    // The member is already empty here, so a refresh from this monitor that still arrives fails
    // the identity test in activeViewMonitorDidRefresh.
    monitor->setDelegate(nullptr);
    monitor->stopMonitoring();
}

void DVASlot::activeViewMonitorWillUnload() { sendActiveViewUnit(true); }

void DVASlot::activeViewMonitorDidRefresh(const std::shared_ptr<DVAActiveViewMonitor>& monitor) {
    // Drops refreshes from a monitor that has been unloaded or replaced.
    if (!monitor || monitor != activeViewMonitor_) return;
    sendActiveViewUnit(false);
    if (auto handler = ad_ ? ad_->MRAIDEventHandler() : nullptr) handler->updatePositionFromView(monitor->monitoredView());
}

void DVASlot::sendActiveViewUnit(bool unloaded) {
    if (!activeViewMonitor_) return;
    std::optional<std::string> command =
        activeViewJSCommandWithParams(activeViewMonitor_->activeViewStateWithUnloadedFlag(unloaded));
    if (!command) return;
    // The mask picks the receivers: 3 sends the same command to both pages, 2 to the ad's page
    // only, 1 to the core page only. A chosen page that is gone is skipped.
    if ((measurementReceivers_ & kAdPageReceiverBit) && adView_) adView_->executeJavaScriptAsynchronouslyFromString(*command);
    if ((measurementReceivers_ & kSDKCoreReceiverBit) && SDKCoreWebView_) SDKCoreWebView_->enqueueJavaScriptCommand(*command);
}

std::optional<bool> DVASlot::isMRAIDEnabledForActiveViewMonitor(const std::shared_ptr<DVAActiveViewMonitor>& monitor) {
    return monitor && monitor == activeViewMonitor_ && isMRAIDEnabled();
}

std::optional<std::uint32_t> DVASlot::identifierForActiveViewMonitor(const std::shared_ptr<DVAActiveViewMonitor>& monitor) {
    // For a foreign or null monitor the answer is the value 0, not an empty optional.
    return monitor && monitor == activeViewMonitor_ ? activeViewID_ : 0;
}

// The JSON text becomes the function's one argument: {"a":1} gives ZORO_updateActiveView({"a":1}).
// Parameters that cannot be written as JSON give no command, and the unit is not sent.
std::optional<std::string> DVASlot::activeViewJSCommandWithParams(const platform::Dictionary& params) {
    std::optional<std::string> json = dva_JSONStringPretty(params, false, nullptr);
    if (!json) return std::nullopt;
    return std::string(kUpdateActiveViewFunction) + "(" + *json + ")";
}

std::string DVASlot::adFormat() const {
    // A slot whose ad type is not set counts as a banner.
    return adType_ && adType_->isInterstitial() ? kDVAActiveViewFormatInterstitial : kDVAActiveViewFormatBanner;
}

bool DVASlot::monitoredViewIsSubviewOfDeviceScreen() const {
    return activeViewMonitoredView_ && activeViewMonitoredView_->window() != nullptr;
}

// True means the receiver was recognised and recorded, not that measurement is running; that still
// depends on canEnableActiveViewMonitoring.
bool DVASlot::activeViewMonitoringStarted(std::uint32_t receiver) {
    platform::assertIsMainThread();
    if (!isReceiver(receiver)) return false;
    measurementReceivers_ |= receiver;
    startActiveViewReportingIfEnabled();
    return true;
}

void DVASlot::activeViewMonitoringDidStop(std::uint32_t receiver) {
    platform::assertIsMainThread();
    if (!isReceiver(receiver)) return;
    // When the last receiver stops, the measurement's last unit still goes to
    // it before the measurement ends, so its script hears the end.
    if ((measurementReceivers_ & receiver) && (measurementReceivers_ & ~receiver) == 0) {
        // The mask is cleared only afterwards because the final unit is routed by it. With mask 2
        // and receiver 2 this branch is taken; with mask 3 and receiver 1 the mask becomes 2 and
        // measurement goes on for the ad's page.
        finishActiveViewReporting();
        measurementReceivers_ = 0;
        return;
    }
    measurementReceivers_ &= ~receiver;
    // The mask can be empty here only if it was empty on entry, that is, when a receiver stops
    // that had no bit set.
    if (measurementReceivers_ == 0) finishActiveViewReporting();
}

void DVASlot::activeViewVisibilityChanged(bool visible) {
    platform::assertIsMainThread();
    if (adView_) adView_->setVisible(visible);
    if (!isMRAIDEnabled()) return;
    // Recorded before the intermission test, so the slot's own flag stays current even while the
    // MRAID handler is not told.
    monitoredViewVisible_ = visible;
    // During an intermission the intermission reports visibility itself.
    if (intermission()) return;
    if (auto handler = ad_ ? ad_->MRAIDEventHandler() : nullptr) handler->updateVisibility(visible);
}
