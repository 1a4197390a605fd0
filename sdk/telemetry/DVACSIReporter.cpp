/*
 * Builds a report URL from a recorder's completed timings and the configuration, then sends it as
 * an asynchronous request. Building the URL also takes the valid timings out of the recorder, so
 * calling URLForTimeRecorder is not a mere look: a second call finds only invalid timings and
 * those completed since.
 */
#include "sdk/telemetry/DVACSIReporter.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "sdk/foundation/DVAURLUtilities.h"

#include <cmath>
#include <cstdint>

namespace {

// The elements of a list joined by commas.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index) text += (index ? "," : "") + items[index];
    return text;
}

} // namespace

std::shared_ptr<DVACSIReporter> DVACSIReporter::createWithConfiguration(
    std::shared_ptr<DVACSIConfiguration> configuration) {
    if (!configuration) return nullptr;
    return std::shared_ptr<DVACSIReporter>(new DVACSIReporter(std::move(configuration)));
}

platform::URLPtr DVACSIReporter::URLForTimeRecorder(const std::shared_ptr<DVACSITimeRecorder>& recorder) {
    if (!recorder) return nullptr;
    // This is a copy of the map, so the removals queued below do not disturb the loop over it.
    const auto completed = recorder->completedVariables();
    if (completed.empty()) return nullptr;

    platform::Dictionary parameters;
    parameters.set("s", configuration_->serviceName());
    parameters.set("v", configuration_->version());
    parameters.set("action", recorder->action());
    // Pages name parameters of their own: each name is escaped as the values
    // are, so it reaches the server as one name, the text the page sent.
    for (const auto& [key, value] : recorder->customizedParameters())
        parameters.set(dva_stringByEscapingAsURLParameter(key), value);
    if (!recorder->experimentIDs().empty()) parameters.set("e", joined(recorder->experimentIDs()));

    std::vector<std::string> timings;
    for (const auto& [key, variable] : completed) {
        if (!variable->isValid()) continue;
        // isValid has made sure the length is positive, so the unsigned cast loses no sign. A
        // length of 0.2504 seconds becomes 250, and one under half a millisecond is still listed,
        // as 0.
        const auto milliseconds = static_cast<std::uint32_t>(std::llround(variable->length() * 1000.0));
        timings.push_back(variable->name() + "." + std::to_string(milliseconds));
        // Removal goes by key, since the key can carry a random suffix that the reported name
        // lacks. It is queued ahead of a snapshot this thread takes later, so the timing is not
        // read again.
        recorder->removeCompletedVariableForKey(key);
    }
    parameters.set("it", joined(timings));

    return dva_URLByAppendingQueryParameters(platform::URL::create(configuration_->server()), parameters);
}

void DVACSIReporter::reportTimeRecorderCompletionBlock(const std::shared_ptr<DVACSITimeRecorder>& recorder,
                                                       CompletionBlock completion) {
    // Tested first because URLForTimeRecorder removes timings: with reporting off they stay in the
    // recorder, and the completion block is not called.
    if (!configuration_->reportingEnabled()) return;
    platform::URLPtr url = URLForTimeRecorder(recorder);
    if (!url) return;
    platform::URLRequest request(url);
    request.setValueForHTTPHeaderField(configuration_->userAgent(), "User-Agent");
    platform::URLConnection::sendAsynchronousRequest(
        request, platform::OperationQueue::main(),
        [completion = std::move(completion)](const platform::URLResponsePtr& response,
                                             const std::optional<platform::Data>&,
                                             const std::optional<platform::Error>& error) {
            // sendReport passes an empty function, and calling one would throw.
            if (completion) completion(response, error);
        });
}
