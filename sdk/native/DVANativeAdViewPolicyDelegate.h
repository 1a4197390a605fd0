#pragma once
// DVANativeAdViewPolicyDelegate: what a native ad view policy tells the ad it
// shows: that it began tracking the ad view (on every layout pass that found
// the view in a view tree), and that the ad was taken off the view. The ad
// views make the native ad itself the delegate. Main thread.
#include <memory>

namespace platform {
class View;
}
class DVANativeAd;
class DVANativeAdViewPolicy;

class DVANativeAdViewPolicyDelegate {
public:
    virtual ~DVANativeAdViewPolicyDelegate() = default;
    virtual void nativeAdViewPolicyDidBeginTrackingView(const std::shared_ptr<DVANativeAdViewPolicy>& policy,
                                                        const std::shared_ptr<platform::View>& view) = 0;
    virtual void nativeAdViewPolicyDidUnloadNativeAdFromView(const std::shared_ptr<DVANativeAdViewPolicy>& policy,
                                                             const std::shared_ptr<DVANativeAd>& nativeAd,
                                                             const std::shared_ptr<platform::View>& view) = 0;
};
