#pragma once
// DVACustomEventExtras: the network extras through which an app hands its
// custom events parameters of their own, filed under the label a network
// entry names ("label" in its credentials). A custom event sees a copy of the
// dictionary filed under its label as its request's additionalParameters.
// Main thread, like the request it is registered on.
#include "platform/foundation/Value.h"
#include "sdk/values/DVAExtras.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVACustomEventExtrasClassName = "DVACustomEventExtras";

class DVACustomEventExtras : public DVAAdNetworkExtras {
public:
    static std::shared_ptr<DVACustomEventExtras> create() {
        return std::shared_ptr<DVACustomEventExtras>(new DVACustomEventExtras());
    }

    std::string className() const override { return kDVACustomEventExtrasClassName; }

    // Files the extras under the label; no extras removes the label's entry.
    // Without a label nothing is stored and the public log says so.
    void setExtrasForLabel(std::optional<platform::Dictionary> extras, const std::optional<std::string>& label);
    std::optional<platform::Dictionary> extrasForLabel(const std::string& label) const;
    void removeAllExtras() { extras_ = platform::Dictionary{}; }
    // Label → extras dictionary.
    const platform::Dictionary& allExtras() const { return extras_; }

    std::shared_ptr<DVAAdNetworkExtras> copyExtras() const override;

private:
    DVACustomEventExtras() = default;

    platform::Dictionary extras_;
};
