// The cost of reporting one event through an event logger whose script is
// ready (the readiness check, the once-only flags on the logger's queue, the
// command built with the clocks, the hub's executor look-up), measured
// against building the same command and calling the script directly.
#include "BenchSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/web/ScriptContext.h"
#include "sdk/telemetry/DVAChronicle.h"
#include "sdk/telemetry/DVAChronicleConfig.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleParameters.h"

namespace {

constexpr const char* kCountingScript = "var count = 0; function ZORO_Chronicle(commands) { count += commands.length; }";

const platform::Dictionary& event() {
    static const platform::Dictionary value{{"slot", platform::Dictionary{{"url_fetching_succeeded", 1}}}};
    return value;
}

void BM_DirectScriptCall(benchmark::State& state) {
    auto context = platform::ScriptContext::create();
    context->evaluateScript(kCountingScript);
    for (auto _ : state) {
        auto parameters = DVAChronicleEventDictionary("bench:1", event());
        context->callFunction("ZORO_Chronicle", {platform::Value(platform::Array{platform::Value(*parameters)})});
    }
}
BENCHMARK(BM_DirectScriptCall);

void BM_LoggerReportEvent(benchmark::State& state) {
    const platform::Dictionary settings{{"enabled", true}, {"use_js_core", true}};
    platform::UserDefaults::standard()->setObjectForKey(platform::Value(settings), kDVAChronicleConfigKey);
    DVAChronicle::sharedInstance()->updateCommandExecutorWithConfigScript(
        DVAChronicleConfig::createWithValue(platform::Value(settings)), kCountingScript);
    auto logger = DVAChronicleLogger::create();
    logger->reportEvent(event());  // the once-only events and the buffer go out before timing
    for (auto _ : state) logger->reportEvent(event());
}
BENCHMARK(BM_LoggerReportEvent);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {{"logger report vs direct script call (per event)", "BM_LoggerReportEvent",
                                              "BM_DirectScriptCall"}});
}
