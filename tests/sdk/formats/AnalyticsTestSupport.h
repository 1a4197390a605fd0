#pragma once
// The app-analytics framework as the formats tests stand it in: one object
// for every class the SDK's bridge looks for (identifiers, events, the ad
// exposure and the screen view reporters) that records the exposures and the
// screen names it is given. The bridge binds the objects it finds the first
// time it is asked, for the rest of the process, so every test of the
// process registers this same object, with all four classes.
#include "platform/runtime/ClassRegistry.h"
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
    void logInternalEventWithOriginNameParameters(const std::string&, const std::string&,
                                                  const platform::Dictionary&) override {}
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

    std::optional<std::string> screenName = "Mirror";
    std::vector<std::string> exposures;
    std::vector<std::string> screenNames;
};

inline const std::vector<std::pair<std::string, std::set<std::string>>>& frameworkClasses() {
    static const std::vector<std::pair<std::string, std::set<std::string>>> classes{
        {"DVXAIdentifiers", {"sharedInstance", "dovadeAppID", "appInstanceID", "adEventID"}},
        {"DVXAnalytics", {"sharedInstance", "logInternalEventWithOrigin:name:parameters:"}},
        {"DVXAAdExposureReporter", {"sharedInstance", "beginAdUnitExposure:", "endAdUnitExposure:"}},
        {"DVXAScreenViewReporter", {"sharedInstance", "setScreenName:screenClass:"}}};
    return classes;
}

// Registers the framework's classes; the process's one object, with nothing recorded.
inline std::shared_ptr<FakeAnalyticsFramework> registerFramework() {
    static const auto framework = std::make_shared<FakeAnalyticsFramework>();
    framework->exposures.clear();
    framework->screenNames.clear();
    for (const auto& [name, calls] : frameworkClasses())
        platform::ClassRegistry::shared().registerClass(
            {name, "NSObject", [] { return platform::ObjectPtr(framework); }, {}, calls});
    return framework;
}

inline void removeFramework() {
    for (const auto& entry : frameworkClasses()) platform::ClassRegistry::shared().removeClass(entry.first);
}

} // namespace analyticstest
