#pragma once
// Shared pieces of the event-log tests: a start from a new process's state,
// settings written where the SDK reads them, and a hub whose executor runs a
// small recording script in a script context, so a test reads back exactly
// the commands the script was given.
#include "adserver/lib/AdServer.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/TrustSettings.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/net/DVAVersionedCache.h"
#include "sdk/telemetry/DVAChronicle.h"
#include "sdk/telemetry/DVAChronicleConfig.h"
#include "sdk/telemetry/DVAChronicleJSCoreCommandExecutor.h"
#include "sdk/telemetry/DVAChronicleTimerCommandExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace chronicletest {

// Keeps every command it is given in `received`.
inline constexpr const char* kRecordingScript =
    "var received = []; var initOptions = null;"
    "function ZORO_ChronicleInit(options) { initOptions = options; }"
    "function ZORO_Chronicle(commands) { for (var i = 0; i < commands.length; i++) received.push(commands[i]); }";

// The event-log state as a new process finds it: no event-log settings,
// experiment ids or cached script in the user defaults, and a new hub (no
// executor, logger ids from ":1") made at its first use.
inline void startFromANewProcessState() {
    auto defaults = platform::UserDefaults::standard();
    defaults->removeObjectForKey(kDVAChronicleConfigKey);
    defaults->removeObjectForKey(kDVAExperimentIDStringKey);
    defaults->removeObjectForKey(DVAVersionedCache::createWithCacheID(kDVAChronicleCacheID)->userDefaultsKey());
    DVAChronicle::resetSharedInstanceForTesting();
}

// A fixture whose tests start from a new process's event-log state.
class ChronicleFixture : public ::testing::Test {
protected:
    void SetUp() override { startFromANewProcessState(); }
};

inline void setSettings(const platform::Dictionary& settings) {
    platform::UserDefaults::standard()->setObjectForKey(platform::Value(settings), kDVAChronicleConfigKey);
}

inline platform::Dictionary enabledSettings() { return {{"enabled", true}, {"use_js_core", true}}; }

// The script-context executor inside the hub's beacon wrapper, or nullptr.
inline std::shared_ptr<DVAChronicleJSCoreCommandExecutor> installedScriptExecutor() {
    auto wrapper = std::dynamic_pointer_cast<DVAChronicleTimerCommandExecutor>(DVAChronicle::sharedInstance()->commandExecutor());
    return wrapper ? std::dynamic_pointer_cast<DVAChronicleJSCoreCommandExecutor>(wrapper->executor()) : nullptr;
}

// Installs the recording script as the hub's executor (main thread).
inline std::shared_ptr<DVAChronicleJSCoreCommandExecutor> installRecordingScript() {
    auto config = DVAChronicleConfig::createWithValue(platform::Value(enabledSettings()));
    DVAChronicle::sharedInstance()->updateCommandExecutorWithConfigScript(config, kRecordingScript);
    EXPECT_TRUE(DVAChronicle::sharedInstance()->isLoaded());
    return installedScriptExecutor();
}

inline platform::Array received(const std::shared_ptr<DVAChronicleJSCoreCommandExecutor>& executor) {
    if (!executor) return {};
    platform::Value value = executor->context()->objectForKeyedSubscript("received").toValue();
    return value.isArray() ? *value.asArray() : platform::Array{};
}

// Each command's event as "category.event" ("env", "experiments" and "beacon" alone), in order.
inline std::vector<std::string> eventNames(const platform::Array& commands) {
    std::vector<std::string> names;
    for (const auto& command : commands) {
        const platform::Value& params = command["params"];
        const platform::Dictionary* event = params.asDictionary();
        if (!event || event->empty()) {
            names.push_back(command.asDictionary() && command.asDictionary()->contains("beacon") ? "beacon" : "?");
            continue;
        }
        const auto& [category, content] = *event->begin();
        const platform::Dictionary* inner = content.asDictionary();
        names.push_back(inner && !inner->empty() && category != "env" ? category + "." + inner->begin()->first : category);
    }
    return names;
}

// A fixture with the reference server running and trusted (no web engine),
// from a new process's event-log state.
class ReferenceServerTest : public ChronicleFixture {
protected:
    void SetUp() override {
        ChronicleFixture::SetUp();
        platform::Error error;
        server_ = adserver::AdServer::start({}, &error);
        ASSERT_TRUE(server_) << error.description();
        platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM());
    }
    static bool waitFor(const std::function<bool()>& predicate) { return platform::testing::runMainUntil(predicate, 60.0); }

    std::unique_ptr<adserver::AdServer> server_;
};

// Settings that have the hub load the reference server's event-log script.
inline platform::Dictionary serverSettings(const adserver::AdServer& server, bool useJSCore) {
    return {{"enabled", true},
            {"use_js_core", useJSCore},
            {"script_url", server.baseURL() + adserver::kChronicleScriptPath},
            {"base_url", server.baseURL() + "/"},
            {"version", "1"}};
}

// The commands the event-log script uploaded to the server's sink, in the
// script's order (its batches carry a sequence number).
inline platform::Array sinkCommands(const adserver::AdServer& server) {
    std::vector<std::pair<std::int64_t, platform::Array>> batches;
    for (const auto& hit : server.hits(adserver::kChronicleUploadPath)) {
        auto body = platform::jsonParse(hit.body);
        if (!body || !(*body)["commands"].isArray()) continue;
        batches.emplace_back((*body)["seq"].integerValue(), *(*body)["commands"].asArray());
    }
    std::sort(batches.begin(), batches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    platform::Array commands;
    for (auto& [sequence, batch] : batches) commands.insert(commands.end(), batch.begin(), batch.end());
    return commands;
}

// The commands of one logger only.
inline platform::Array commandsOfLogger(const platform::Array& commands, const std::string& loggerID) {
    platform::Array selected;
    for (const auto& command : commands)
        if (command["id"].stringValue() == loggerID) selected.push_back(command);
    return selected;
}

} // namespace chronicletest
