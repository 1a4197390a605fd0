#pragma once
// The app-analytics framework as an app would carry it, for the tests of the
// SDK's bridge to it and of the formats that report to it: one object stands for every class the bridge looks up,
// registered by name, and records what it is told. The bridge keeps the
// objects it found the first time analytics were on, for the process's
// life, so a process has one such framework, registered with every class
// the bridge may look up, and each test starts with its records emptied.
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/telemetry/DVAStubsForDVXAnalytics.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace analyticstest {

class FakeAnalyticsFramework : public DVAStubsForDVXAnalytics {
public:
    void logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                  const platform::Dictionary& parameters) override {
        logged.push_back({origin + "/" + name, parameters});
    }
    void beginAdUnitExposure(const std::string& adUnitID) override { exposures.push_back("begin " + adUnitID); }
    void endAdUnitExposure(const std::string& adUnitID) override { exposures.push_back("end " + adUnitID); }
    void getScreenNameScreenClass(std::optional<std::string>* name, std::optional<std::string>*) override {
        *name = screenName;
    }
    void setScreenNameScreenClass(const std::optional<std::string>& name, const std::optional<std::string>&) override {
        screenNames.push_back(name.value_or(""));
    }
    std::optional<std::string> dovadeAppID() const override { return "app"; }
    std::optional<std::string> appInstanceID() const override { return "instance"; }
    std::optional<std::string> adEventID() const override { return "event"; }

    std::optional<std::string> screenName = "Mirror";                  // what the app's screen reporter answers
    std::vector<std::pair<std::string, platform::Dictionary>> logged;  // "origin/name", parameters
    std::vector<std::string> exposures;                               // "begin <unit>", "end <unit>"
    std::vector<std::string> screenNames;                             // every name the SDK set
};

inline const std::vector<std::pair<std::string, std::set<std::string>>>& frameworkClasses() {
    static const std::vector<std::pair<std::string, std::set<std::string>>> classes = {
        {"DVXAIdentifiers", {"sharedInstance", "dovadeAppID", "appInstanceID", "adEventID"}},
        {"DVXAnalytics", {"sharedInstance", "logInternalEventWithOrigin:name:parameters:"}},
        {"DVXAAdExposureReporter", {"sharedInstance", "beginAdUnitExposure:", "endAdUnitExposure:"}},
        {"DVXAScreenViewReporter", {"sharedInstance", "setScreenName:screenClass:", "getScreenName:screenClass:"}},
    };
    return classes;
}

// The process's framework with its classes registered and its records
// emptied. Analytics stay as they are: a test turns them on.
inline std::shared_ptr<FakeAnalyticsFramework> analyticsFramework() {
    static const auto framework = std::make_shared<FakeAnalyticsFramework>();
    for (const auto& [name, calls] : frameworkClasses())
        platform::ClassRegistry::shared().registerClass(
            {name, "NSObject", [] { return platform::ObjectPtr(framework); }, {}, calls});
    framework->screenName = "Mirror";
    framework->logged.clear();
    framework->exposures.clear();
    framework->screenNames.clear();
    return framework;
}

// Takes the framework's classes away (an app without the framework).
inline void removeFramework() {
    for (const auto& entry : frameworkClasses()) platform::ClassRegistry::shared().removeClass(entry.first);
}

// Turns the SDK's analytics on or off (read at every use of the bridge).
inline void setAnalyticsEnabled(bool enabled) {
    platform::UserDefaults::standard()->setBoolForKey(enabled, kDVAAnalyticsEnabledKey);
}

} // namespace analyticstest
