#pragma once
// DVAImpressionMonitor: decides when one ad has made its impression, by the
// ad's impression definition: at once when monitoring starts (the ad has
// loaded), or at the first sample of a DVAViewMonitor that finds the ad's
// view visible. The delegate hears of the impression once; the view monitor
// is then stopped and unhooked. Any other definition never makes one. The
// slot, the mediation banner connector and the native ad view policy make
// one per ad.
//
// Threads: main thread (its callers and the view monitor's callbacks run
// there); startMonitoring checks it (platform::assertIsMainThread).
#include "sdk/render/DVAViewMonitor.h"

#include <cstdint>
#include <memory>

class DVAImpressionMonitor;

enum DVAImpressionMonitorDefinition : std::int32_t {
    DVAImpressionMonitorDefinitionAdLoaded = 0,
    DVAImpressionMonitorDefinitionVisible = 1,
};

class DVAImpressionMonitorDelegate {
public:
    virtual ~DVAImpressionMonitorDelegate() = default;
    virtual void impressionMonitorDidMonitorImpression(const std::shared_ptr<DVAImpressionMonitor>& monitor) = 0;
};

class DVAImpressionMonitor : public platform::Object, public DVAViewMonitorDelegate {
public:
    // The view (held weakly) may be missing: the visible definition then never makes an impression.
    static std::shared_ptr<DVAImpressionMonitor> createWithViewImpressionDefinition(
        const std::shared_ptr<platform::View>& view, std::int32_t impressionDefinition);

    void startMonitoring();
    void startImpressionDefinitionAdLoaded();
    void startImpressionDefinitionVisible();
    // Unhooks and stops the view monitor (if any); no impression follows.
    void stopMonitoring();
    void didMonitorImpression();
    void viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>& monitor) override;

    std::shared_ptr<DVAImpressionMonitorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAImpressionMonitorDelegate> delegate) { delegate_ = std::move(delegate); }
    std::int32_t impressionDefinition() const { return impressionDefinition_; }
    // Made only for the visible definition.
    const std::shared_ptr<DVAViewMonitor>& viewMonitor() const { return viewMonitor_; }

    std::string className() const override { return "DVAImpressionMonitor"; }

private:
    DVAImpressionMonitor(const std::shared_ptr<platform::View>& view, std::int32_t impressionDefinition)
        : impressionDefinition_(impressionDefinition), monitoredView_(view) {}

    std::int32_t impressionDefinition_;
    std::weak_ptr<platform::View> monitoredView_;
    std::shared_ptr<DVAViewMonitor> viewMonitor_;
    std::weak_ptr<DVAImpressionMonitorDelegate> delegate_;
};
