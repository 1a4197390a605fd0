#pragma once
// DVAClickTracker: pings one click-tracking URL once through the shared
// pinger inside a platform background task, so the ping goes out also when
// the app leaves the foreground meanwhile. The ping's end, success or not,
// marks the tracker tracked, tells its delegate and ends the task; a failed
// click ping is not retried. Main thread only (checked).
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Application.h"

#include <memory>

class DVAClickTracker;

class DVAClickTrackerDelegate {
public:
    virtual ~DVAClickTrackerDelegate() = default;
    virtual void trackerDidFinishTracking(const std::shared_ptr<DVAClickTracker>& tracker) = 0;
};

class DVAClickTracker : public platform::Object {
public:
    static std::shared_ptr<DVAClickTracker> create();
    ~DVAClickTracker() override;

    std::string className() const override { return "DVAClickTracker"; }

    // Resets, then (with a URL) begins a background task and pings the URL;
    // the completion arrives on the main queue. A nil URL pings nothing and
    // the tracker never finishes.
    void trackURL(const platform::URLPtr& url);
    // Clears hasTracked and ends any background task held.
    void reset();
    void beginBackgroundTask();
    void endBackgroundTask();
    // The ping ended: the first call marks the tracker tracked, tells the
    // delegate and ends the background task; later calls do nothing.
    void URLTrackingDidEndSuccess(const platform::URLPtr& url, bool success);

    std::shared_ptr<DVAClickTrackerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAClickTrackerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool hasTracked() const { return hasTracked_; }
    platform::BackgroundTaskIdentifier backgroundTaskID() const { return backgroundTaskID_; }

private:
    DVAClickTracker() = default;

    platform::BackgroundTaskIdentifier backgroundTaskID_ = platform::kBackgroundTaskInvalid;
    bool hasTracked_ = false;
    std::weak_ptr<DVAClickTrackerDelegate> delegate_;
};
