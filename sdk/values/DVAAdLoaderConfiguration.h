#pragma once
// DVAAdLoaderConfiguration: what an ad loader loads: the ad types the
// publisher named (as strings and as their classes, each once) and the
// options (DVAAdConfiguration). It also keeps, per class name, the request
// parameters each class gave for the latest load, which the handling of that
// load's response reads.
//
// The types and options never change after creation. The per-class request
// parameters live on the serial queue "com.dovade.zizad.adloaderconfiguration":
// reads wait for it, writes are queued, so a read after a write on the same
// thread sees the write.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "sdk/values/DVAAdConfiguration.h"
#include "sdk/values/DVALoadable.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

inline constexpr const char* kDVAAdLoaderConfigurationQueueLabel = "com.dovade.zizad.adloaderconfiguration";

class DVAAdLoaderConfiguration : public platform::Object {
public:
    // nullptr when the list of types is empty or names a type that is not known.
    static std::shared_ptr<DVAAdLoaderConfiguration> createWithAdTypesOptions(
        const std::vector<std::string>& adTypes, const std::vector<platform::ObjectPtr>& options);
    std::string className() const override { return "DVAAdLoaderConfiguration"; }

    const std::set<std::string>& adTypes() const { return adTypes_; }
    // Each class once, in the order the publisher first named its type.
    const std::vector<DVALoadableClassPtr>& adTypeClasses() const { return adTypeClasses_; }
    bool hasAdTypeClass(DVALoadableClassPtr adClass) const;
    const std::shared_ptr<DVAAdConfiguration>& adConfiguration() const { return adConfiguration_; }
    // The options by class; empty when none was given.
    DVAAdLoaderOptionsByClass options() const;
    platform::Dictionary requestParameters() const { return adConfiguration_->requestParameters(); }

    platform::Dictionary adClassRequestParameters() const;
    void setAdClassRequestParameters(const platform::Dictionary& parameters);

private:
    DVAAdLoaderConfiguration() = default;

    std::set<std::string> adTypes_;
    std::vector<DVALoadableClassPtr> adTypeClasses_;
    std::shared_ptr<DVAAdConfiguration> adConfiguration_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Lock queue only; shared with the queue's blocks.
    std::shared_ptr<platform::Dictionary> adClassRequestParameters_ = std::make_shared<platform::Dictionary>();
};
