/*
 * Carries a correlator as an ad loader option; requestParameters is not overridden, so it adds
 * nothing to the request's "options".
 */
#pragma once
// DVACorrelatorAdLoaderOptions: the correlator the loader's requests carry.
// A copy shares the same correlator object.
#include "sdk/values/DVAAdLoaderOptions.h"
#include "sdk/values/DVACorrelator.h"

class DVACorrelatorAdLoaderOptions : public DVAAdLoaderOptions {
public:
    static std::shared_ptr<DVACorrelatorAdLoaderOptions> create() {
        return std::shared_ptr<DVACorrelatorAdLoaderOptions>(new DVACorrelatorAdLoaderOptions());
    }
    std::string className() const override { return "DVACorrelatorAdLoaderOptions"; }
    // make_shared works through the public implicit copy constructor. Resetting the correlator
    // shows in both objects, but setCorrelator on one leaves the other unchanged.
    DVAAdLoaderOptionsPtr copy() const override { return std::make_shared<DVACorrelatorAdLoaderOptions>(*this); }

    const std::shared_ptr<DVACorrelator>& correlator() const { return correlator_; }
    void setCorrelator(std::shared_ptr<DVACorrelator> correlator) { correlator_ = std::move(correlator); }

private:
    DVACorrelatorAdLoaderOptions() = default;

    // Null until setCorrelator is called.
    std::shared_ptr<DVACorrelator> correlator_;
};
