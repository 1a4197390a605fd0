#pragma once
// DVAClickTrackerCollection: the process-wide owner of the click trackers in
// flight. It makes one DVAClickTracker per URL, keeps it until it reports
// back, and then lets it go. Main thread only (checked); it holds no lock.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/net/DVAClickTracker.h"

#include <memory>
#include <set>
#include <vector>

class DVAClickTrackerCollection : public platform::Object, public DVAClickTrackerDelegate {
public:
    // Made once per process, on first use.
    static std::shared_ptr<DVAClickTrackerCollection> sharedInstance();
    ~DVAClickTrackerCollection() override;

    std::string className() const override { return "DVAClickTrackerCollection"; }

    // Tracks each URL in order; nil entries are skipped.
    void trackURLs(const std::vector<platform::URLPtr>& urls);
    // Tracks each string entry that makes a URL, in order; other entries are skipped.
    void trackURLs(const platform::Array& urls);
    // A new tracker with this collection as its delegate, started with the URL and kept.
    void trackURL(const platform::URLPtr& url);
    // Lets go of every tracker that has tracked.
    void cleanupTrackers();
    // Cleans up on the main queue.
    void trackerDidFinishTracking(const std::shared_ptr<DVAClickTracker>& tracker) override;

    const std::set<std::shared_ptr<DVAClickTracker>>& trackers() const { return trackers_; }
    void setTrackers(std::set<std::shared_ptr<DVAClickTracker>> trackers) { trackers_ = std::move(trackers); }

private:
    DVAClickTrackerCollection() = default;

    std::set<std::shared_ptr<DVAClickTracker>> trackers_;
};
