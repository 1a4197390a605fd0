#pragma once
// DVAExtras: the SDK's own network extras, a dictionary of additional
// parameters passed through to the ad server under "extras". Two keys mean
// something inside the SDK: "_useOnce" (true: the extras leave the request
// once its parameters have gone out) and "_ad" (present: the request is not
// cacheable).
//
// DVAAdNetworkExtras is the marker base of every network-extras class; a
// request keeps one extras object per class, keyed by the class's name.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>

inline constexpr const char* kDVAExtrasUseOnceKey = "_useOnce";
inline constexpr const char* kDVAExtrasAdKey = "_ad";

class DVAAdNetworkExtras : public platform::Object {
public:
    // A new object of the receiver's class with the same contents.
    virtual std::shared_ptr<DVAAdNetworkExtras> copyExtras() const = 0;
};
using DVAAdNetworkExtrasPtr = std::shared_ptr<DVAAdNetworkExtras>;

class DVAExtras : public DVAAdNetworkExtras {
public:
    static std::shared_ptr<DVAExtras> create() { return std::shared_ptr<DVAExtras>(new DVAExtras()); }

    std::string className() const override { return "DVAExtras"; }

    const std::optional<platform::Dictionary>& additionalParameters() const { return additionalParameters_; }
    void setAdditionalParameters(std::optional<platform::Dictionary> parameters) {
        additionalParameters_ = std::move(parameters);
    }

    std::shared_ptr<DVAAdNetworkExtras> copyExtras() const override;

private:
    DVAExtras() = default;

    std::optional<platform::Dictionary> additionalParameters_;
};
using DVAExtrasPtr = std::shared_ptr<DVAExtras>;
