#pragma once
// DVAAdExposureMonitor: reports how long an ad unit is on screen to the
// app-analytics bridge (DVAAnalytics) as a begin and an end of exposure.
// Each sample of its view monitor that finds the view visible while no
// exposure is open begins one; each that finds it hidden while one is open
// ends it. The banner view and the native ad view policy make one per ad
// unit and call finishMonitoring just before they let it go.
//
// Threads: the exposure state is touched only on the main thread; the
// callbacks and finishMonitoring hop there when called elsewhere.
#include "sdk/render/DVAViewMonitor.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdExposureMonitor : public platform::Object, public DVAViewMonitorDelegate {
public:
    // nullptr without a view, without an ad unit ID or while the analytics bridge is off.
    static std::shared_ptr<DVAAdExposureMonitor> createWithViewAdUnitID(const std::shared_ptr<platform::View>& view,
                                                                        const std::optional<std::string>& adUnitID);

    // Starts sampling at the SDK core's active-view interval.
    void startMonitoring();
    void viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>& monitor) override;
    // Ends an open exposure; sampling ends when the monitor is released.
    void finishMonitoring();

    const std::string& adUnitID() const { return adUnitID_; }
    bool adUnitExposureBegan() const { return adUnitExposureBegan_; }
    const std::shared_ptr<DVAViewMonitor>& viewMonitor() const { return viewMonitor_; }

    std::string className() const override { return "DVAAdExposureMonitor"; }

private:
    DVAAdExposureMonitor() = default;
    void exposureStep();
    void finishMonitoringNow();

    std::string adUnitID_;
    std::shared_ptr<DVAViewMonitor> viewMonitor_;
    bool adUnitExposureBegan_ = false;
};
