#pragma once
// DVAViewMonitor: samples one view's visible part. A sample asks the view for
// the part of it that is visible, in window coordinates
// (dva_visibleBoundsRelativeToWindow), keeps that rectangle and a visible
// flag, and tells the delegate. The monitor samples once on request
// (sample) or repeatedly on a DVAScheduler at the interval its owner chooses
// (startMonitoringWithSamplingInterval); a monitored view that goes away
// yields one last sample, not visible, and sampling stops.
//
// Threads: sampling, the delegate's callback and the three entry points
// (start, sample, stop) run on the main thread; the entry points hop to the
// main queue when called elsewhere, and updateViewBounds checks it
// (platform::assertIsMainThread). The last sample and the delegate reference
// live behind the monitor's own serial queue "com.dovade.zizad.view-monitor":
// reads are synchronous on it, writes asynchronous, so any thread may read
// the last sample and a delegate reading it from its callback sees the
// sample it is told of.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <memory>

class DVAScheduler;
class DVAViewMonitor;

inline constexpr const char* kDVAViewMonitorQueueLabel = "com.dovade.zizad.view-monitor";
// The shortest interval of repeated sampling, in seconds.
inline constexpr double kDVAViewMonitorMinimumSamplingInterval = 0.1;

// Told after every sample, on the main thread.
class DVAViewMonitorDelegate {
public:
    virtual ~DVAViewMonitorDelegate() = default;
    virtual void viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>& monitor) = 0;
};

class DVAViewMonitor : public platform::Object {
public:
    // nullptr for a missing view; the view is held weakly.
    static std::shared_ptr<DVAViewMonitor> createWithView(const std::shared_ptr<platform::View>& view);

    // Samples every `seconds` (at least kDVAViewMonitorMinimumSamplingInterval)
    // until stopped; a monitor already sampling keeps its first interval.
    void startMonitoringWithSamplingInterval(double seconds);
    // One sample now (or on the main queue's next turn when called elsewhere), monitoring or not.
    void sample();
    // Ends repeated sampling; the last sample stays readable.
    void stopMonitoring();
    // One sample. Main thread.
    void updateViewBounds();

    // The visible part at the last sample, in window coordinates; zero before the first.
    platform::Rect monitoredViewVisibleBounds() const;
    void setMonitoredViewVisibleBounds(const platform::Rect& bounds);
    // The last sample found a visible part; always false while the application is not active.
    bool monitoredViewVisible() const;
    std::shared_ptr<DVAViewMonitorDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DVAViewMonitorDelegate> delegate);

    std::shared_ptr<platform::View> monitoredView() const { return monitoredView_.lock(); }
    // Whether repeated sampling runs, and its interval (0 while it does not). Main thread.
    bool isMonitoring() const { return updateViewBoundsScheduler_ != nullptr; }
    double samplingInterval() const;

    std::string className() const override { return "DVAViewMonitor"; }

private:
    explicit DVAViewMonitor(const std::shared_ptr<platform::View>& view);
    std::shared_ptr<DVAViewMonitor> selfMonitor() {
        return std::static_pointer_cast<DVAViewMonitor>(shared_from_this());
    }
    // Runs the member now on the main thread, else on the main queue while the monitor lives.
    void onMainThread(void (DVAViewMonitor::*member)());
    void startMonitoringNow(double seconds);
    void stopMonitoringNow();

    // What the lock queue guards.
    struct Sample {
        platform::Rect visibleBounds = platform::Rect::zero();
        bool visible = false;
        std::weak_ptr<DVAViewMonitorDelegate> delegate;
    };

    std::weak_ptr<platform::View> monitoredView_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Touched only on lockQueue_; shared with the queue's blocks, which may outlive the monitor.
    std::shared_ptr<Sample> sample_ = std::make_shared<Sample>();
    // Main thread.
    std::shared_ptr<DVAScheduler> updateViewBoundsScheduler_;
};
