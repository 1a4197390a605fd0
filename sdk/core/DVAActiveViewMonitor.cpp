/*
 * Turns samples of an ad view's visibility into the dictionary that describes the view to the
 * viewability script. The wrapped view monitor takes the samples; viewMonitorDidRefresh copies
 * each into locked_ and then tells the delegate, which can ask for the unit with
 * activeViewStateWithUnloadedFlag. The delegate and the sample are touched only on the serial lock
 * queue, and delegate methods are called outside it. Code already running on that queue must not
 * call the accessors here, because their synchronous wait would never end.
 */
#include "sdk/core/DVAActiveViewMonitor.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAAudioSettings.h"
#include "sdk/foundation/DVADevice.h"

#include <utility>

namespace {
// These flags go into the unit as the strings "1" and "0", not as booleans.
const char* flag(bool value) { return value ? "1" : "0"; }
} // namespace

// Gives edges, not a size: a rectangle at x 10, y 20, 300 wide and 50 high becomes top 20, bottom
// 70, left 10, right 310.
platform::Dictionary DVAActiveViewBoxFromRect(const platform::Rect& rect) {
    // A null rectangle (an empty intersection) has no edges to report.
    const platform::Rect box = rect.isNull() ? platform::Rect::zero() : rect;
    return platform::Dictionary{
        {"top", box.minY()}, {"bottom", box.maxY()}, {"left", box.minX()}, {"right", box.maxX()}};
}

std::shared_ptr<DVAActiveViewMonitor> DVAActiveViewMonitor::createWithViewAdFormatActiveViewConfiguration(
    const std::shared_ptr<platform::View>& view, const std::string& adFormat,
    const std::optional<platform::Dictionary>& activeViewConfiguration) {
    if (!view) return nullptr;
    std::shared_ptr<DVAActiveViewMonitor> monitor(new DVAActiveViewMonitor(view, adFormat, activeViewConfiguration));
    // Done after construction because a shared_ptr to the monitor must exist before it can be
    // handed out as a delegate.
    monitor->viewMonitor_->setDelegate(std::static_pointer_cast<DVAViewMonitorDelegate>(monitor));
    return monitor;
}

DVAActiveViewMonitor::DVAActiveViewMonitor(const std::shared_ptr<platform::View>& view, std::string adFormat,
                                           std::optional<platform::Dictionary> activeViewConfiguration)
    : monitoredView_(view),
      viewMonitor_(DVAViewMonitor::createWithView(view)),
      lockQueue_(platform::DispatchQueue::createSerial(kDVAActiveViewMonitorQueueLabel)),
      adFormat_(std::move(adFormat)),
      activeViewConfiguration_(std::move(activeViewConfiguration)) {}

void DVAActiveViewMonitor::startMonitoring() {
    // The interval is read on each start, so a changed setting takes effect with the next start.
    viewMonitor_->startMonitoringWithSamplingInterval(DVASDKCoreController::sharedInstance()->activeViewSamplingInterval());
}

// The delegate and the last sample are kept, so a final unit can still be built after stopping.
void DVAActiveViewMonitor::stopMonitoring() { viewMonitor_->stopMonitoring(); }

void DVAActiveViewMonitor::sample() { viewMonitor_->sample(); }

void DVAActiveViewMonitor::viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>& monitor) {
    platform::assertIsMainThread();
    // A refresh from another view monitor is ignored, so that it cannot overwrite this view's
    // sample.
    if (!monitor || monitor != viewMonitor_) return;
    // The delegate may drop its reference to this monitor during the callback; this one keeps the
    // monitor alive until the method returns.
    auto keepAlive = selfMonitor();
    std::shared_ptr<DVAActiveViewMonitorDelegate> delegate;
    // Only copied out on the queue and called later from the main thread: a delegate called on the
    // queue would deadlock as soon as it asked for the unit.
    lockQueue_->sync([&] { delegate = locked_->delegate; });
    const platform::Rect bounds = monitor->monitoredViewVisibleBounds();
    const bool visible = monitor->monitoredViewVisible();
    // The block captures locked_ and the values, not this, so it may run after the monitor is
    // gone. The queue is serial, so a synchronous read made later waits for this write.
    lockQueue_->async([locked = locked_, bounds, visible] {
        locked->visibleBounds = bounds;
        locked->visible = visible;
    });
    if (delegate) delegate->activeViewMonitorDidRefresh(keepAlive);
}

platform::Dictionary DVAActiveViewMonitor::activeViewStateWithUnloadedFlag(bool unloaded) {
    platform::assertIsMainThread();
    auto self = selfMonitor();
    platform::Rect visibleBounds;
    bool visible = false;
    std::shared_ptr<DVAActiveViewMonitorDelegate> delegate;
    // One block reads all three, so the bounds and the flag come from the same sample.
    lockQueue_->sync([&] {
        visibleBounds = locked_->visibleBounds;
        visible = locked_->visible;
        delegate = locked_->delegate;
    });

    // The view may be gone by now. Then both the ad box and the view box are zero and the window
    // flag is "0", but the unit is still built.
    auto view = monitoredView_.lock();
    auto window = view ? view->window() : nullptr;
    auto application = platform::Application::sharedApplication();
    // The ad's position is read now, while the visible box below comes from the last sample, so
    // the two can differ if the view has moved since.
    const platform::Rect adBox = view ? view->convertRectToView(view->bounds(), nullptr) : platform::Rect::zero();
    const platform::Rect viewBox = window ? window->bounds() : platform::Rect::zero();
    // Independent of the sampled visibility: an app that is not active gives "0" here even when
    // the view's window is showing.
    const bool inVisibleWindow = window && !window->isHidden() && window->screen() &&
                                 application->applicationState() == platform::ApplicationState::Active;
    const bool mraid = delegate ? delegate->isMRAIDEnabledForActiveViewMonitor(self).value_or(false) : false;
    const std::uint32_t identifier = delegate ? delegate->identifierForActiveViewMonitor(self).value_or(0) : 0;
    auto device = DVADevice::sharedInstance();
    device->updateDynamicParameters();
    auto audio = DVAAudioSettings::sharedInstance();

    platform::Dictionary unit;
    unit.set("adBox", DVAActiveViewBoxFromRect(adBox));
    // When the sample says not visible, its bounds are replaced by zeros, so the box never
    // contradicts "isVisible".
    unit.set("globalVisibleBox", DVAActiveViewBoxFromRect(visible ? visibleBounds : platform::Rect::zero()));
    unit.set("viewBox", DVAActiveViewBoxFromRect(viewBox));
    unit.set("screenDimension", DVAActiveViewBoxFromRect(platform::Screen::mainScreen()->applicationFrame()));
    unit.set("screenOrientation", static_cast<std::int64_t>(application->statusBarOrientation()));
    unit.set("ad_type_mraid", flag(mraid));
    unit.set("isSubViewOfVisibleWindow", flag(inVisibleWindow));
    unit.set("isVisible", flag(visible));
    unit.set("zoroVersion", DVARequest::sdkVersion());
    unit.set("adFormat", adFormat_);
    // Left out entirely when the ad has no configuration, just as "doneReasonCode" below is
    // present only in the last unit.
    if (activeViewConfiguration_) unit.set("activeViewJSON", *activeViewConfiguration_);
    unit.set("timestamp", DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds());
    // Widened from 32 unsigned bits to 64 signed ones, so a large identifier such as 4294967295
    // stays positive.
    unit.set("hashCode", static_cast<std::int64_t>(identifier));
    if (unloaded) unit.set("doneReasonCode", "u");
    unit.set("appMuted", audio->applicationMuted());
    unit.set("appVolume", static_cast<double>(audio->applicationVolume()));
    unit.set("deviceVolume", static_cast<double>(device->audioVolume()));
    return platform::Dictionary{{"units", platform::Array{platform::Value(std::move(unit))}}};
}

// The caller gets a strong reference, so the delegate stays valid for it even if setDelegate
// replaces it meanwhile.
std::shared_ptr<DVAActiveViewMonitorDelegate> DVAActiveViewMonitor::delegate() const {
    std::shared_ptr<DVAActiveViewMonitorDelegate> delegate;
    lockQueue_->sync([&] { delegate = locked_->delegate; });
    return delegate;
}

void DVAActiveViewMonitor::setDelegate(std::shared_ptr<DVAActiveViewMonitorDelegate> delegate) {
    // Swapped synchronously, so the delegate it replaces (a slot, whose last
    // reference this may be) is let go here, on the caller's thread, never on
    // the lock queue.
    std::shared_ptr<DVAActiveViewMonitorDelegate> replaced;
    // Capturing by reference works because sync returns only after the block has run.
    lockQueue_->sync([&] { replaced = std::exchange(locked_->delegate, std::move(delegate)); });
}
