#pragma once
// DVAAdLoaderOptions: the base of the option objects a publisher hands to an
// ad loader. The loader keeps a copy of each option (copy() makes a fresh
// object of the receiver's class with its fields), and the options' request
// parameters are merged into the ad request under "options". The subclasses,
// each in its own pair of files, say what they add.
//
// Plain value objects: made and read on the main thread.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>

class DVAAdLoaderOptions;
using DVAAdLoaderOptionsPtr = std::shared_ptr<DVAAdLoaderOptions>;

class DVAAdLoaderOptions : public platform::Object {
public:
    static DVAAdLoaderOptionsPtr create() { return std::shared_ptr<DVAAdLoaderOptions>(new DVAAdLoaderOptions()); }
    ~DVAAdLoaderOptions() override = default;

    std::string className() const override { return "DVAAdLoaderOptions"; }
    // A new object of the receiver's class with the receiver's fields.
    virtual DVAAdLoaderOptionsPtr copy() const { return create(); }
    // What the option adds to the request's "options"; nullopt adds nothing.
    virtual std::optional<platform::Dictionary> requestParameters() const { return std::nullopt; }

protected:
    DVAAdLoaderOptions() = default;
};
