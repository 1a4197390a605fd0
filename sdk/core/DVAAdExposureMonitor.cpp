/*
 * Turns the view monitor's samples into paired begin and end reports for one ad unit. Creation
 * installs the object as the view monitor's delegate; each refresh then runs exposureStep, which
 * compares visibility with adUnitExposureBegan_ and reports only a change. finishMonitoring closes
 * an exposure still open through the same flag.
 */
#include "sdk/core/DVAAdExposureMonitor.h"

#include "platform/dispatch/RunLoop.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/telemetry/DVAAnalytics.h"

std::shared_ptr<DVAAdExposureMonitor> DVAAdExposureMonitor::createWithViewAdUnitID(
    const std::shared_ptr<platform::View>& view, const std::optional<std::string>& adUnitID) {
    if (!view || !adUnitID || !DVAAnalytics::sharedInstance()) return nullptr;
    std::shared_ptr<DVAAdExposureMonitor> monitor(new DVAAdExposureMonitor());
    monitor->adUnitID_ = *adUnitID;
    monitor->viewMonitor_ = DVAViewMonitor::createWithView(view);
    // Hooked up here rather than in the constructor, since the delegate pointer has to share
    // ownership with an existing shared_ptr.
    monitor->viewMonitor_->setDelegate(std::static_pointer_cast<DVAViewMonitorDelegate>(monitor));
    return monitor;
}

void DVAAdExposureMonitor::startMonitoring() {
    viewMonitor_->startMonitoringWithSamplingInterval(DVASDKCoreController::sharedInstance()->activeViewSamplingInterval());
}

namespace {
// Runs the step now on the main thread, else on the main queue while the monitor lives.
void onMain(const std::shared_ptr<DVAAdExposureMonitor>& monitor, void (*step)(DVAAdExposureMonitor&)) {
    if (platform::RunLoop::isMainThread()) {
        step(*monitor);
        return;
    }
    std::weak_ptr<DVAAdExposureMonitor> weak = monitor;
    platform::DispatchQueue::main()->async([weak, step] {
        if (auto later = weak.lock()) step(*later);
    });
}
} // namespace

void DVAAdExposureMonitor::viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>&) {
    onMain(std::static_pointer_cast<DVAAdExposureMonitor>(shared_from_this()),
           [](DVAAdExposureMonitor& monitor) { monitor.exposureStep(); });
}

void DVAAdExposureMonitor::exposureStep() {
    auto analytics = DVAAnalytics::sharedInstance();
    // Samples of hidden, visible, visible, hidden give one begin at the second and one end at the
    // fourth. The flag moves even without an analytics instance, so a begin skipped then is not
    // sent later in that exposure.
    if (viewMonitor_->monitoredViewVisible() && !adUnitExposureBegan_) {
        if (analytics) analytics->beginAdUnitExposure(adUnitID_);
        adUnitExposureBegan_ = true;
    }
    if (!viewMonitor_->monitoredViewVisible() && adUnitExposureBegan_) {
        if (analytics) analytics->endAdUnitExposure(adUnitID_);
        adUnitExposureBegan_ = false;
    }
}

void DVAAdExposureMonitor::finishMonitoring() {
    onMain(std::static_pointer_cast<DVAAdExposureMonitor>(shared_from_this()),
           [](DVAAdExposureMonitor& monitor) { monitor.finishMonitoringNow(); });
}

void DVAAdExposureMonitor::finishMonitoringNow() {
    // A repeated call does nothing: the first clears the flag, so the end goes out once.
    if (!adUnitExposureBegan_) return;
    if (auto analytics = DVAAnalytics::sharedInstance()) analytics->endAdUnitExposure(adUnitID_);
    adUnitExposureBegan_ = false;
}
