/*
 * Holds one flag and turns it into a request entry; the flag is false until set, so an untouched
 * object sends "0".
 */
#pragma once
// DVAVideoOptions: whether an ad's video starts muted. The request always
// carries it, as {"video": {"startMuted": "1" or "0"}}.
#include "sdk/values/DVAAdLoaderOptions.h"

class DVAVideoOptions : public DVAAdLoaderOptions {
public:
    static std::shared_ptr<DVAVideoOptions> create() { return std::shared_ptr<DVAVideoOptions>(new DVAVideoOptions()); }
    std::string className() const override { return "DVAVideoOptions"; }
    // The implicit copy constructor is public, so make_shared works here, while create() needs new
    // to reach the private default constructor.
    DVAAdLoaderOptionsPtr copy() const override { return std::make_shared<DVAVideoOptions>(*this); }
    std::optional<platform::Dictionary> requestParameters() const override {
        return platform::Dictionary{{"video", platform::Dictionary{{"startMuted", startMuted_ ? "1" : "0"}}}};
    }

    bool startMuted() const { return startMuted_; }
    void setStartMuted(bool muted) { startMuted_ = muted; }

private:
    DVAVideoOptions() = default;

    bool startMuted_ = false;
};
