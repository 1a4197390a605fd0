/*
 * Runs the stored handlers when a click or impression is reported on the main thread; subclasses
 * supply the public ad.
 */
#include "sdk/mediation/DVAMediatedAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/values/DVALoadable.h"

void DVAMediatedAd::runClickHandlers() const {
    // A copy: a handler may add another one.
    const auto handlers = clickHandlers_;
    for (const auto& handler : handlers)
        if (handler) handler();
}

void DVAMediatedAd::runImpressionHandlers() const {
    // Copied as for clicks: a handler added during the run is first called at the next report.
    const auto handlers = impressionHandlers_;
    for (const auto& handler : handlers)
        if (handler) handler();
}

void DVAMediatedAd::reportClick() {
    platform::assertIsMainThread();
    runClickHandlers();
}

void DVAMediatedAd::reportImpression() {
    platform::assertIsMainThread();
    runImpressionHandlers();
}

std::shared_ptr<DVALoadable> DVAMediatedAd::loadableAdForAdLoader(const std::shared_ptr<DVAAdLoader>&) {
    return nullptr;
}
