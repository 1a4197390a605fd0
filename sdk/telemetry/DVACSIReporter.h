#pragma once
// DVACSIReporter: turns one time recorder into a CSI report URL and sends it
// as a GET, fire and forget. Each valid completed variable that goes into a
// report is removed from the recorder; invalid ones stay.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLResponse.h"
#include "platform/runtime/Object.h"
#include "sdk/telemetry/DVACSIConfiguration.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"

#include <functional>
#include <memory>
#include <optional>

class DVACSIReporter : public platform::Object {
public:
    using CompletionBlock =
        std::function<void(const platform::URLResponsePtr& response, const std::optional<platform::Error>& error)>;

    // nullptr without a configuration.
    static std::shared_ptr<DVACSIReporter> createWithConfiguration(std::shared_ptr<DVACSIConfiguration> configuration);

    // Sends the recorder's report when reporting is enabled and there is one;
    // the block then runs on the main queue with the response or the error.
    void reportTimeRecorderCompletionBlock(const std::shared_ptr<DVACSITimeRecorder>& recorder,
                                           CompletionBlock completion);
    // The report URL: "s", "v", "action", the customised parameters, "e" (the
    // experiment ids) and "it" (the valid completed variables as
    // "<name>.<milliseconds>", comma-separated). nullptr when the recorder has
    // no completed variables.
    platform::URLPtr URLForTimeRecorder(const std::shared_ptr<DVACSITimeRecorder>& recorder);

    const std::shared_ptr<DVACSIConfiguration>& configuration() const { return configuration_; }
    std::string className() const override { return "DVACSIReporter"; }

private:
    explicit DVACSIReporter(std::shared_ptr<DVACSIConfiguration> configuration)
        : configuration_(std::move(configuration)) {}

    std::shared_ptr<DVACSIConfiguration> configuration_;
};
