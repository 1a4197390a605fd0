/*
 * Measures a view on the main thread and publishes the result to readers on other threads. A
 * one-off sample call and the scheduler's ticks both end in updateViewBounds, which queues the new
 * rectangle and flag to the lock queue and then calls the delegate. The scheduler pointer belongs
 * to the main thread and needs no lock, while the shared sample is reached only through the lock
 * queue. Blocks sent to the main queue hold the monitor weakly, so pending work does not prolong
 * its life.
 */
#include "sdk/render/DVAViewMonitor.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAScheduler.h"
#include "sdk/foundation/DVAViewAdditions.h"

std::shared_ptr<DVAViewMonitor> DVAViewMonitor::createWithView(const std::shared_ptr<platform::View>& view) {
    if (!view) return nullptr;
    return std::shared_ptr<DVAViewMonitor>(new DVAViewMonitor(view));
}

DVAViewMonitor::DVAViewMonitor(const std::shared_ptr<platform::View>& view)
    : monitoredView_(view), lockQueue_(platform::DispatchQueue::createSerial(kDVAViewMonitorQueueLabel)) {}

void DVAViewMonitor::onMainThread(void (DVAViewMonitor::*member)()) {
    if (platform::RunLoop::isMainThread()) {
        (this->*member)();
        return;
    }
    // A call still waiting on the main queue is dropped if the monitor is released first.
    std::weak_ptr<DVAViewMonitor> weakSelf = selfMonitor();
    platform::DispatchQueue::main()->async([weakSelf, member] {
        if (auto monitor = weakSelf.lock()) ((*monitor).*member)();
    });
}

void DVAViewMonitor::startMonitoringWithSamplingInterval(double seconds) {
    if (platform::RunLoop::isMainThread()) {
        startMonitoringNow(seconds);
        return;
    }
    std::weak_ptr<DVAViewMonitor> weakSelf = selfMonitor();
    platform::DispatchQueue::main()->async([weakSelf, seconds] {
        if (auto monitor = weakSelf.lock()) monitor->startMonitoringNow(seconds);
    });
}

void DVAViewMonitor::startMonitoringNow(double seconds) {
    platform::assertIsMainThread();
    if (updateViewBoundsScheduler_) return;
    // Never on every turn of the main loop: an interval below the floor (or not a number) samples at the floor.
    if (!(seconds >= kDVAViewMonitorMinimumSamplingInterval)) seconds = kDVAViewMonitorMinimumSamplingInterval;
    // A request for 0.02 s therefore runs at 0.1 s, while 0.5 s stays 0.5 s.
    updateViewBoundsScheduler_ = DVAScheduler::create(platform::Seconds(seconds));
    // The monitor owns the scheduler, so a strong capture in the scheduler's block would make a
    // cycle.
    std::weak_ptr<DVAViewMonitor> weakSelf = selfMonitor();
    updateViewBoundsScheduler_->taskIDScheduledOnQueue(platform::DispatchQueue::main(), [weakSelf] {
        if (auto monitor = weakSelf.lock()) monitor->updateViewBounds();
    });
    updateViewBoundsScheduler_->start();
}

void DVAViewMonitor::sample() { onMainThread(&DVAViewMonitor::updateViewBounds); }

void DVAViewMonitor::stopMonitoring() { onMainThread(&DVAViewMonitor::stopMonitoringNow); }

void DVAViewMonitor::stopMonitoringNow() {
    platform::assertIsMainThread();
    // Moving the pointer out clears the member before stop() runs, so isMonitoring() is already
    // false and a repeated call does nothing.
    if (auto scheduler = std::move(updateViewBoundsScheduler_)) scheduler->stop();
}

double DVAViewMonitor::samplingInterval() const {
    return updateViewBoundsScheduler_ ? updateViewBoundsScheduler_->interval().count() : 0.0;
}

void DVAViewMonitor::updateViewBounds() {
    platform::assertIsMainThread();
    // Keeps the monitor alive to the end of this method even if the delegate drops its last
    // outside reference in the callback.
    auto keepAlive = selfMonitor();
    auto view = monitoredView_.lock();
    const platform::Rect bounds = view ? dva_visibleBoundsRelativeToWindow(*view) : platform::Rect::zero();
    // Any rectangle other than the zero one counts, however small.
    const bool visible = !(bounds == platform::Rect::zero());
    // The block captures the shared sample, not the monitor, and sets both fields in one step. It
    // is queued before the delegate is called, so the delegate's synchronous read waits behind it.
    lockQueue_->async([sample = sample_, bounds, visible] {
        sample->visibleBounds = bounds;
        sample->visible = visible;
    });
    // Stopping comes before the callback, so on the final sample the delegate already finds
    // isMonitoring() false.
    if (!view) stopMonitoringNow();
    if (auto delegate = this->delegate()) delegate->viewMonitorDidRefresh(keepAlive);
}

platform::Rect DVAViewMonitor::monitoredViewVisibleBounds() const {
    platform::Rect bounds;
    // Waits for writes queued earlier; calling it from a block on the lock queue itself would
    // deadlock.
    lockQueue_->sync([&] { bounds = sample_->visibleBounds; });
    return bounds;
}

void DVAViewMonitor::setMonitoredViewVisibleBounds(const platform::Rect& bounds) {
    // Replaces the rectangle only; the visible flag keeps the last sample's answer.
    lockQueue_->async([sample = sample_, bounds] { sample->visibleBounds = bounds; });
}

bool DVAViewMonitor::monitoredViewVisible() const {
    // Activity is tested at each read and not stored, so the last sample's flag counts again once
    // the application is active.
    if (!DVAApplication::sharedInstance()->active()) return false;
    bool visible = false;
    lockQueue_->sync([&] { visible = sample_->visible; });
    return visible;
}

std::shared_ptr<DVAViewMonitorDelegate> DVAViewMonitor::delegate() const {
    std::shared_ptr<DVAViewMonitorDelegate> delegate;
    lockQueue_->sync([&] { delegate = sample_->delegate.lock(); });
    return delegate;
}

void DVAViewMonitor::setDelegate(std::weak_ptr<DVAViewMonitorDelegate> delegate) {
    lockQueue_->async([sample = sample_, delegate = std::move(delegate)] { sample->delegate = delegate; });
}
