/*
 * Both impression definitions lead to didMonitorImpression, which stops the sampling and then
 * tells the delegate. The ad-loaded one goes there straight from startMonitoring; the visible one
 * takes a sample at once and starts periodic sampling only if the view is not yet visible.
 */
#include "sdk/core/DVAImpressionMonitor.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/core/DVASDKCoreController.h"

std::shared_ptr<DVAImpressionMonitor> DVAImpressionMonitor::createWithViewImpressionDefinition(
    const std::shared_ptr<platform::View>& view, std::int32_t impressionDefinition) {
    return std::shared_ptr<DVAImpressionMonitor>(new DVAImpressionMonitor(view, impressionDefinition));
}

void DVAImpressionMonitor::startMonitoring() {
    platform::assertIsMainThread();
    switch (impressionDefinition_) {
    case DVAImpressionMonitorDefinitionVisible: startImpressionDefinitionVisible(); break;
    case DVAImpressionMonitorDefinitionAdLoaded: startImpressionDefinitionAdLoaded(); break;
    default: break;
    }
}

void DVAImpressionMonitor::startImpressionDefinitionAdLoaded() { didMonitorImpression(); }

void DVAImpressionMonitor::startImpressionDefinitionVisible() {
    auto self = std::static_pointer_cast<DVAImpressionMonitor>(shared_from_this());
    // On a restart the earlier view monitor is unhooked before it is replaced;
    // viewMonitorDidRefresh also ignores any monitor but the current one.
    if (viewMonitor_) viewMonitor_->setDelegate({});
    viewMonitor_ = DVAViewMonitor::createWithView(monitoredView_.lock());
    if (!viewMonitor_) return;
    // Sampled before the delegate is set, so this result is read just below and cannot also arrive
    // through viewMonitorDidRefresh.
    viewMonitor_->sample();
    if (viewMonitor_->monitoredViewVisible()) {
        didMonitorImpression();
        return;
    }
    viewMonitor_->setDelegate(std::static_pointer_cast<DVAViewMonitorDelegate>(self));
    viewMonitor_->startMonitoringWithSamplingInterval(DVASDKCoreController::sharedInstance()->activeViewSamplingInterval());
}

void DVAImpressionMonitor::viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>& monitor) {
    if (monitor && monitor == viewMonitor_ && monitor->monitoredViewVisible()) didMonitorImpression();
}

void DVAImpressionMonitor::didMonitorImpression() {
    // The delegate may let the monitor go from its callback.
    auto keepAlive = std::static_pointer_cast<DVAImpressionMonitor>(shared_from_this());
    // Stopping comes before the callback: if the delegate starts monitoring again from there, the
    // new sampling is left running.
    stopMonitoring();
    if (auto delegate = delegate_.lock()) delegate->impressionMonitorDidMonitorImpression(keepAlive);
}

void DVAImpressionMonitor::stopMonitoring() {
    if (!viewMonitor_) return;
    viewMonitor_->setDelegate({});
    viewMonitor_->stopMonitoring();
}
