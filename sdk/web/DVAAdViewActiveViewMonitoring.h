#pragma once
// DVAAdViewActiveViewMonitoring: what an object measured by a page's active
// view support (an ad slot) answers.
#include <cstdint>

class DVAAdViewActiveViewMonitoring {
public:
    virtual ~DVAAdViewActiveViewMonitoring() = default;
    virtual void activeViewVisibilityChanged(bool visible) = 0;
    virtual bool activeViewMonitoringStarted(std::uint32_t receiver) = 0;
    // `receiver` names who measured: 1 is the SDK core page.
    virtual void activeViewMonitoringDidStop(std::uint32_t receiver) = 0;
};
