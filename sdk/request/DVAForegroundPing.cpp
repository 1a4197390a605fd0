/*
 * Sends a delayed ping that reports when the application came to the foreground. send() checks the
 * switch and notes the time at once; the rest happens in a block on the main queue after the
 * delay. That block reads the URL template, fills its placeholders from device, application and
 * request signals, and hands the result to the pinger with a second URL for retries. A missing
 * template or an expansion that is no valid URL ends the work quietly.
 */
#include "sdk/request/DVAForegroundPing.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAReplaceContentAdditions.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAPinger.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr platform::Seconds kDefaultForegroundPingDelay{10.0};

// The stored delay in seconds; the default when absent, negative, no number or past an hour.
platform::Seconds foregroundPingDelay() {
    // A stored 5 gives 5 s; a stored 7200 is past the limit and gives the default 10 s, not 3600
    // s.
    return DVABoundedSecondsForDefaultsKey(kDVAForegroundPingDelayKey, {.minimum = 0, .maximum = 3600},
                                           kDefaultForegroundPingDelay);
}

} // namespace

void DVAForegroundPing::send() {
    platform::assertIsMainThread();
    if (!platform::UserDefaults::standard()->boolForKey(kDVAForegroundPingEnabledKey)) return;
    // Taken before the delay, so that the block can work back to the moment of the foreground.
    const std::uint64_t foregroundTime = DVAAbsoluteAwakeTimeInMilliseconds();
    auto application = DVAApplication::sharedInstance();
    platform::DispatchQueue::main()->after(foregroundPingDelay(), [application, foregroundTime] {
        // Read when the delay is over, so a template stored in the meantime is the one used. The
        // enabling switch, in contrast, is read only once, before the delay.
        std::optional<std::string> text = platform::UserDefaults::standard()->stringForKey(kDVAForegroundPingURLKey);
        if (!text) return;
        // The wall-clock time of the foreground, in whole seconds.
        const double elapsed = static_cast<double>(DVAAbsoluteAwakeTimeInMilliseconds() - foregroundTime) / 1000.0;
        // With a foreground at 5000 ms and the block running at 15250 ms, elapsed is 10.25; a wall
        // clock of 1000.9 then gives 990.65, cut to 990.
        const auto timestamp = static_cast<long>(platform::Clock::current()->wall() - elapsed);
        char timestampText[32];
        std::snprintf(timestampText, sizeof timestampText, "%ld", timestamp);

        auto device = DVADevice::sharedInstance();
        platform::Dictionary expansions{
            {"ts", std::string(timestampText)},
            {"lat", device->limitAdTrackingString()},
            {"id", "wfocus"},
            {"app", "1"},
        };
        if (const auto& bundleIdentifier = application->mainBundleIdentifier())
            expansions.set("package_name", dva_stringByEscapingAsURLParameter(*bundleIdentifier));
        if (auto identifier = device->rawDeviceIdentifier()) expansions.set("rdid", *identifier);
        // Signals are set last, so one that shares a key with an entry above takes its place.
        if (auto signal = DVARequestSignalDictionary())
            for (const auto& [key, value] : *signal) expansions.set(key, value);

        dva_substituteAtQuotedKeywordsWithExpansionDictionary(*text, expansions);
        platform::URLPtr url = platform::URL::create(*text);
        if (!url) return;
        // The retry URL differs from the first only by retry=1; if it cannot be built, retries use
        // the first URL unchanged.
        platform::URLPtr retryURL = dva_URLByAppendingQueryParameters(url, {{"retry", "1"}});
        DVAPinger::sharedInstance()->pingWithRetryGroupKeyURLRetryURLString(
            kDVAForegroundPingRetryGroupKey, url, retryURL ? retryURL->absoluteString() : url->absoluteString());
    });
}
