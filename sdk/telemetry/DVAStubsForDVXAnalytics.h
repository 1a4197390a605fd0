#pragma once
// DVAStubsForDVXAnalytics: the interface the SDK expects of the vendor's
// optional app-analytics framework, with empty bodies. The framework's
// classes ("DVXAIdentifiers", "DVXAnalytics", "DVXAAdExposureReporter",
// "DVXAScreenViewReporter") are found by name in the class registry; a class
// that answers the class method "sharedInstance" (a capability of that
// name) hands out its shared object from its factory, and the object is one
// of these. Which calls an object really answers is given by the class's
// capabilities, named as the calls are: "dovadeAppID", "appInstanceID",
// "adEventID", "logInternalEventWithOrigin:name:parameters:",
// "getScreenName:screenClass:", "setScreenName:screenClass:",
// "beginAdUnitExposure:", "endAdUnitExposure:". Nothing in the SDK makes one.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <optional>
#include <string>

class DVAStubsForDVXAnalytics : public platform::Object {
public:
    virtual void logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                          const platform::Dictionary& parameters) {}
    virtual void getScreenNameScreenClass(std::optional<std::string>* screenName, std::optional<std::string>* screenClass) {}
    virtual void setScreenNameScreenClass(const std::optional<std::string>& screenName,
                                          const std::optional<std::string>& screenClass) {}
    virtual void beginAdUnitExposure(const std::string& adUnitID) {}
    virtual void endAdUnitExposure(const std::string& adUnitID) {}
    virtual std::optional<std::string> dovadeAppID() const { return std::nullopt; }
    virtual std::optional<std::string> appInstanceID() const { return std::nullopt; }
    virtual std::optional<std::string> adEventID() const { return std::nullopt; }

    std::string className() const override { return "DVAStubsForDVXAnalytics"; }
};
