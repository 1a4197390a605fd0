#pragma once
// DVAAdViewActiveViewReporter: one per ad view. It turns the ad page's own
// "trackActiveViewUnit" and "untrackActiveViewUnit" messages into start and
// stop calls on its observer (the slot), as the measurement receiver of the
// ad's own page (2). `reporting` is true between a start the observer
// accepted and the next stop. A reporter that goes away while reporting
// tells its observer to stop on a later turn of the main queue (the block
// holds the observer strongly until then).
//
// Threads: main thread (the message handlers and the slot run there); start
// and stop check it (platform::assertIsMainThread).
#include "sdk/web/DVAAdViewActiveViewMonitoring.h"

#include <cstdint>
#include <memory>

// The measurement receiver code of an ad's own page.
inline constexpr std::uint32_t kDVAAdViewActiveViewReceiver = 2;

class DVAAdViewActiveViewReporter {
public:
    DVAAdViewActiveViewReporter() = default;
    DVAAdViewActiveViewReporter(const DVAAdViewActiveViewReporter&) = delete;
    DVAAdViewActiveViewReporter& operator=(const DVAAdViewActiveViewReporter&) = delete;
    ~DVAAdViewActiveViewReporter();

    void start();
    void stop();

    bool reporting() const { return reporting_; }
    std::shared_ptr<DVAAdViewActiveViewMonitoring> observer() const { return observer_.lock(); }
    void setObserver(std::weak_ptr<DVAAdViewActiveViewMonitoring> observer) { observer_ = std::move(observer); }

private:
    std::weak_ptr<DVAAdViewActiveViewMonitoring> observer_;
    bool reporting_ = false;
};
