#pragma once
// DVAAdConfiguration: the options of an ad loader, one copy per option class.
// Made from the publisher's list in order: the first option of a class wins
// (a later one of the same class is logged and dropped), and an object that
// is no ad loader option is logged and dropped; neither fails a load.
// Immutable after creation: any thread.
#include "platform/runtime/Object.h"
#include "sdk/values/DVALoadable.h"

#include <memory>
#include <optional>
#include <vector>

class DVAAdConfiguration : public platform::Object {
public:
    static std::shared_ptr<DVAAdConfiguration> createWithOptions(const std::vector<platform::ObjectPtr>& options);
    std::string className() const override { return "DVAAdConfiguration"; }

    // nullopt when no valid option was given.
    const std::optional<DVAAdLoaderOptionsByClass>& options() const { return options_; }
    // Every option's request parameters merged into one dictionary (on a key
    // clash the option visited later, by class name, wins); possibly empty.
    platform::Dictionary requestParameters() const;

private:
    DVAAdConfiguration() = default;

    std::optional<DVAAdLoaderOptionsByClass> options_;
};
