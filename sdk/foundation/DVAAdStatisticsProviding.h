#pragma once
// What the application's request statistics ask of the ad whose click left
// the application: its statistics, where the time away is recorded when the
// application becomes active again. The ad (DVAAd) adopts it.
#include <memory>

class DVAStatisticDictionary;

class DVAAdStatisticsProviding {
public:
    virtual ~DVAAdStatisticsProviding() = default;
    // nullptr when the ad keeps none.
    virtual const std::shared_ptr<DVAStatisticDictionary>& statistics() const = 0;
};
