/*
 * Carries one click ping from start to end: trackURL opens a background task and hands the pinger
 * a completion that owns the tracker, and that completion reports to the delegate and closes the
 * task. The task identifier doubles as the mark that a task is held, so ending the task sets it
 * back to invalid and a repeated end does nothing.
 */
#include "sdk/net/DVAClickTracker.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/net/DVAPinger.h"

std::shared_ptr<DVAClickTracker> DVAClickTracker::create() {
    return std::shared_ptr<DVAClickTracker>(new DVAClickTracker());
}

DVAClickTracker::~DVAClickTracker() {
    if (backgroundTaskID_ != platform::kBackgroundTaskInvalid)
        platform::Application::sharedApplication()->endBackgroundTask(backgroundTaskID_);
}

void DVAClickTracker::trackURL(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    // Ends a task left from an earlier call first, since beginBackgroundTask overwrites the
    // identifier and the old task could then no longer be ended.
    reset();
    if (!url) return;
    beginBackgroundTask();
    // The ping holds the tracker until it ends.
    auto self = std::static_pointer_cast<DVAClickTracker>(shared_from_this());
    DVAPinger::sharedInstance()->pingURLStringQueueCompletionBlock(
        url->absoluteString(), platform::DispatchQueue::main(),
        [self, url](bool success) { self->URLTrackingDidEndSuccess(url, success); });
}

void DVAClickTracker::reset() {
    platform::assertIsMainThread();
    hasTracked_ = false;
    endBackgroundTask();
}

void DVAClickTracker::beginBackgroundTask() {
    // Weak, so that the handler held by the platform does not keep the tracker alive. On expiry
    // only the task ends; the ping itself is not cancelled and can still finish the tracker.
    std::weak_ptr<DVAClickTracker> weakSelf = std::static_pointer_cast<DVAClickTracker>(shared_from_this());
    backgroundTaskID_ = platform::Application::sharedApplication()->beginBackgroundTaskWithExpirationHandler([weakSelf] {
        if (auto self = weakSelf.lock()) self->reset();
    });
}

void DVAClickTracker::endBackgroundTask() {
    if (backgroundTaskID_ == platform::kBackgroundTaskInvalid) return;
    platform::Application::sharedApplication()->endBackgroundTask(backgroundTaskID_);
    backgroundTaskID_ = platform::kBackgroundTaskInvalid;
}

void DVAClickTracker::URLTrackingDidEndSuccess(const platform::URLPtr&, bool) {
    platform::assertIsMainThread();
    // Success or not, the click has been tracked: failed click pings are not retried.
    if (hasTracked_) return;
    // Set before the delegate is told, because the collection picks out finished trackers by this
    // flag.
    hasTracked_ = true;
    if (auto delegate = this->delegate())
        delegate->trackerDidFinishTracking(std::static_pointer_cast<DVAClickTracker>(shared_from_this()));
    endBackgroundTask();
}
