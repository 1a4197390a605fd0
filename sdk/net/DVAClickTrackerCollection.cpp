/*
 * Keeps click trackers alive while their pings run and drops them afterwards. Both trackURLs
 * overloads feed trackURL, which makes a tracker, starts it and stores it; the tracker's end comes
 * back through trackerDidFinishTracking, which queues a sweep of the set.
 */
#include "sdk/net/DVAClickTrackerCollection.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"

std::shared_ptr<DVAClickTrackerCollection> DVAClickTrackerCollection::sharedInstance() {
    // The pointer is allocated and never deleted, so the collection is not torn down during
    // process exit.
    static auto* instance = new std::shared_ptr<DVAClickTrackerCollection>(new DVAClickTrackerCollection());
    return *instance;
}

DVAClickTrackerCollection::~DVAClickTrackerCollection() {
    for (const auto& tracker : trackers_) tracker->reset();
}

void DVAClickTrackerCollection::trackURLs(const std::vector<platform::URLPtr>& urls) {
    platform::assertIsMainThread();
    for (const auto& url : urls)
        if (url) trackURL(url);
}

void DVAClickTrackerCollection::trackURLs(const platform::Array& urls) {
    platform::assertIsMainThread();
    for (const platform::Value& entry : urls) {
        if (!entry.isString()) continue;
        if (platform::URLPtr url = platform::URL::create(*entry.asString())) trackURL(url);
    }
}

void DVAClickTrackerCollection::trackURL(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    auto tracker = DVAClickTracker::create();
    tracker->setDelegate(std::static_pointer_cast<DVAClickTrackerCollection>(shared_from_this()));
    tracker->trackURL(url);
    // Storing after the start is in time: the pinger reports through the main queue
    // asynchronously, so no completion can run before this method returns.
    trackers_.insert(tracker);
}

void DVAClickTrackerCollection::cleanupTrackers() {
    platform::assertIsMainThread();
    // Gathered first, because erasing from the set inside the loop over it would invalidate the
    // loop's iterator.
    std::vector<std::shared_ptr<DVAClickTracker>> finished;
    for (const auto& tracker : trackers_)
        if (tracker->hasTracked()) finished.push_back(tracker);
    for (const auto& tracker : finished) {
        tracker->setDelegate({});
        trackers_.erase(tracker);
    }
}

void DVAClickTrackerCollection::trackerDidFinishTracking(const std::shared_ptr<DVAClickTracker>&) {
    platform::assertIsMainThread();
    // Deferred so that the tracker finishes its own callback, including ending its background
    // task, before it is dropped. If two trackers end before the first sweep, that sweep takes
    // both and the second finds nothing.
    platform::DispatchQueue::main()->async(
        [self = std::static_pointer_cast<DVAClickTrackerCollection>(shared_from_this())] { self->cleanupTrackers(); });
}
