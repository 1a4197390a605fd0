#pragma once
// Shared pieces of the ping tests: the reference server trusted and named as
// the deployment's ad server, sink answers set per path, one ping waited for,
// and readings of the pinger's retry store.
#include "../telemetry/CSITestSupport.h"
#include "adserver/lib/AdServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/net/DVAPinger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pingtest {

using csitest::startTrustedServer;

// The sinks' answers by path, e.g. {"/ping/fail": {"status": 500}}. Each
// answer closes its connection, so a later ping never meets a kept-alive
// connection that the server has dropped meanwhile.
inline void setSinks(adserver::AdServer& server, const std::string& json) {
    platform::Value sinks = *platform::jsonParse(json);
    for (auto& [path, answer] : *sinks.asDictionary())
        if (platform::Dictionary* fields = answer.asDictionary()) fields->set("headers", platform::Dictionary{{"Connection", "close"}});
    server.setScenario(platform::Dictionary{{"sinks", sinks}});
}

// Pings once and waits for the report; nullopt when none came in time.
inline std::optional<bool> ping(const std::string& url, double timeout = 60) {
    auto result = std::make_shared<std::optional<bool>>();
    DVAPinger::sharedInstance()->pingURLStringQueueCompletionBlock(url, platform::DispatchQueue::main(),
                                                                   [result](bool success) { *result = success; });
    platform::testing::runMainUntil([&] { return result->has_value(); }, timeout);
    return *result;
}

// Waits until no ping is in flight.
inline bool settle(double timeout = 60) {
    return platform::testing::runMainUntil([] { return DVAPinger::sharedInstance()->pingedURLCount() == 0; }, timeout);
}

// Lets every block queued on the main queue so far run.
inline void drainMain() { EXPECT_TRUE(platform::testing::runQueuedMainBlocks()); }

// Starts the retry passes and returns once their timer and early pass are set up.
inline void startPasses() {
    auto pinger = DVAPinger::sharedInstance();
    pinger->start();
    pinger->pingedURLCount();  // the start's queue step has run
    drainMain();               // and so has its main-thread step
}

// The retries left of a stored URL; nullopt when it is not stored.
inline std::optional<std::int64_t> retriesLeft(const std::string& group, const std::string& url) {
    std::optional<platform::Dictionary> entries = platform::UserDefaults::standard()->dictionaryForKey(group);
    if (!entries || !entries->contains(url)) return std::nullopt;
    return entries->get(url)[kDVARetryCountKey].integerValue();
}

inline std::size_t storedCount(const std::string& group) {
    std::optional<platform::Dictionary> entries = platform::UserDefaults::standard()->dictionaryForKey(group);
    return entries ? entries->size() : 0;
}

// Empties the retry store, as on a fresh install: the process's user defaults
// keep what an earlier test of the process stored.
inline void clearRetryStore() {
    auto defaults = platform::UserDefaults::standard();
    if (std::optional<platform::Array> keys = defaults->arrayForKey(kDVARetryGroupKeysKey)) {
        for (const platform::Value& key : *keys)
            if (key.isString()) defaults->removeObjectForKey(*key.asString());
    }
    defaults->removeObjectForKey(kDVARetryGroupKeysKey);
}

// Writes a retry group as an older launch left it.
inline void seedGroup(const std::string& group, const platform::Dictionary& entries) {
    auto defaults = platform::UserDefaults::standard();
    platform::Array keys = defaults->arrayForKey(kDVARetryGroupKeysKey).value_or(platform::Array{});
    keys.emplace_back(group);
    defaults->setObjectForKey(keys, kDVARetryGroupKeysKey);
    defaults->setObjectForKey(entries, group);
}

inline platform::Dictionary entry(std::int64_t retries) { return {{kDVARetryCountKey, retries}}; }

} // namespace pingtest
