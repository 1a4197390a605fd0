#pragma once
// DVACrashReporter: reports uncaught exceptions in which the SDK is involved
// (the reason or a stack symbol names "DVA" or "ZAZ") to the ad servers, as
// one GET ping that the pinger also keeps in its retry store under
// kDVACrashReportingRetryGroupKey, so that a report cut short by the crash
// goes out at a later launch. Reasons that do not name the SDK are sent as
// "redacted"; addresses in reasons become "#".
//
// Made once per process at SDK start-up; making it installs it as the
// uncaught-exception handler in front of the handler installed before, which
// it always calls afterwards, reported or not.
//
// Threading: the handler runs on the crashing thread. Before the previous
// handler runs, the report is stored synchronously on the pinger's queue and
// the user defaults are written to disk. reportingEnabled may be changed from
// any thread.
#include "platform/foundation/Exception.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The report's path on the ad servers.
inline constexpr const char* kDVACrashReportPath = "/ad/gen_204";
// The longest stack text sent, plus one.
inline constexpr std::size_t kDVACrashReportStackTextLimit = 600;

class DVACrashReporter : public platform::Object {
public:
    // Made on the first call; making it installs the handler.
    static std::shared_ptr<DVACrashReporter> sharedInstance();

    std::string className() const override { return "DVACrashReporter"; }

    // Reports when enabled, then calls the previous handler (when there was one).
    void handleUncaughtException(const platform::Exception& exception);
    // Stores and sends the report when the SDK is involved.
    void reportUncaughtException(const platform::Exception& exception);

    bool reportingEnabled() const { return reportingEnabled_; }
    void setReportingEnabled(bool enabled) { reportingEnabled_ = enabled; }
    platform::UncaughtExceptionHandler previousUncaughtExceptionHandler() const { return previousUncaughtExceptionHandler_; }

    // The report for an exception; nullptr when the SDK is not involved or no URL can be formed.
    static platform::URLPtr reportURLForException(const platform::Exception& exception);
    // The frame texts joined by "\n", as many leading frames as stay below
    // kDVACrashReportStackTextLimit characters; nullopt when not even one does.
    static std::optional<std::string> stackTextFromFrames(const std::vector<std::string>& frames);
    // Whether a provisioning profile's bytes allow debugging ("get-task-allow" true).
    static bool developmentBuildFromProvisioningProfile(const std::optional<platform::Data>& profile);

private:
    DVACrashReporter();

    platform::UncaughtExceptionHandler previousUncaughtExceptionHandler_ = nullptr;
    std::atomic<bool> reportingEnabled_{true};
};
