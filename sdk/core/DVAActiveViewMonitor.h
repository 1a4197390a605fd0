#pragma once
// DVAActiveViewMonitor: the viewability measurement of one ad view. It wraps
// a DVAViewMonitor for the view, keeps a copy of each sample, and builds the
// measurement unit the viewability script receives: the ad's geometry in
// window coordinates, its visibility, the screen, the ad format, the ad's own
// active-view configuration and the audio state, as {"units": [unit]}.
//
// Threads: created, started, sampled and stopped on the main thread, where
// the view monitor's callbacks arrive (viewMonitorDidRefresh checks it with
// platform::assertIsMainThread). The delegate and the copied sample live on
// the monitor's serial queue "com.dovade.zizad.active-view-monitor": reads
// are synchronous, and the copy of a sample is queued before the delegate
// hears of it, so a unit built in that callback holds the sample just taken.
// The delegate is held strongly; its owner (the slot) breaks the cycle by
// clearing it when it unloads the monitor. It is set synchronously, so the
// one it replaces is let go on the caller's thread (the main thread), where
// a slot must end.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "sdk/render/DVAViewMonitor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DVAActiveViewMonitor;

inline constexpr const char* kDVAActiveViewMonitorQueueLabel = "com.dovade.zizad.active-view-monitor";
inline constexpr const char* kDVAActiveViewFormatBanner = "banner_mb";
inline constexpr const char* kDVAActiveViewFormatInterstitial = "interstitial_mb";

// Told after every sample, on the main thread. The two value questions are
// optional: the default answers "not implemented" (nullopt), which the unit
// records as NO and 0.
class DVAActiveViewMonitorDelegate {
public:
    virtual ~DVAActiveViewMonitorDelegate() = default;
    virtual void activeViewMonitorDidRefresh(const std::shared_ptr<DVAActiveViewMonitor>& monitor) = 0;
    virtual std::optional<bool> isMRAIDEnabledForActiveViewMonitor(const std::shared_ptr<DVAActiveViewMonitor>&) {
        return std::nullopt;
    }
    virtual std::optional<std::uint32_t> identifierForActiveViewMonitor(const std::shared_ptr<DVAActiveViewMonitor>&) {
        return std::nullopt;
    }
};

// A box {"top", "bottom", "left", "right"} of the rectangle's edges.
platform::Dictionary DVAActiveViewBoxFromRect(const platform::Rect& rect);

class DVAActiveViewMonitor : public platform::Object, public DVAViewMonitorDelegate {
public:
    // nullptr for a missing view; the view is held weakly.
    static std::shared_ptr<DVAActiveViewMonitor> createWithViewAdFormatActiveViewConfiguration(
        const std::shared_ptr<platform::View>& view, const std::string& adFormat,
        const std::optional<platform::Dictionary>& activeViewConfiguration);

    // Repeated samples at the SDK core controller's active-view sampling interval.
    void startMonitoring();
    void stopMonitoring();
    // One sample now.
    void sample();

    void viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>& monitor) override;

    // {"units": [unit]}; `unloaded` marks the last unit of a measurement ("doneReasonCode" "u").
    platform::Dictionary activeViewStateWithUnloadedFlag(bool unloaded);

    std::shared_ptr<DVAActiveViewMonitorDelegate> delegate() const;
    void setDelegate(std::shared_ptr<DVAActiveViewMonitorDelegate> delegate);

    std::shared_ptr<platform::View> monitoredView() const { return monitoredView_.lock(); }
    const std::shared_ptr<DVAViewMonitor>& viewMonitor() const { return viewMonitor_; }
    const std::string& adFormat() const { return adFormat_; }
    const std::optional<platform::Dictionary>& activeViewConfiguration() const { return activeViewConfiguration_; }

    std::string className() const override { return "DVAActiveViewMonitor"; }

private:
    DVAActiveViewMonitor(const std::shared_ptr<platform::View>& view, std::string adFormat,
                         std::optional<platform::Dictionary> activeViewConfiguration);
    std::shared_ptr<DVAActiveViewMonitor> selfMonitor() {
        return std::static_pointer_cast<DVAActiveViewMonitor>(shared_from_this());
    }

    // What the lock queue guards.
    struct Locked {
        std::shared_ptr<DVAActiveViewMonitorDelegate> delegate;
        platform::Rect visibleBounds = platform::Rect::zero();
        bool visible = false;
    };

    std::weak_ptr<platform::View> monitoredView_;
    std::shared_ptr<DVAViewMonitor> viewMonitor_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Touched only on lockQueue_; shared with its blocks.
    std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
    std::string adFormat_;
    std::optional<platform::Dictionary> activeViewConfiguration_;
};
