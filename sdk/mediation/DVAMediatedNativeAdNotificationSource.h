#pragma once
// DVAMediatedNativeAdNotificationSource: how a native adapter reports what its
// network saw happen to a native ad. Each call posts one notification on the
// default center, with the network's ad as the object (it must be a
// platform::Object to be posted) and no user info; the SDK's native ad made
// from that network ad observes them. Delivery is on the posting thread.
#include "sdk/mediation/DVAMediatedNativeAdProtocols.h"

#include <memory>

inline constexpr const char* kDVAMediatedNativeAdDidRecordImpressionNotification =
    "DVAMediatedNativeAdDidRecordImpressionNotification";
inline constexpr const char* kDVAMediatedNativeAdDidRecordClickNotification =
    "DVAMediatedNativeAdDidRecordClickNotification";
inline constexpr const char* kDVAMediatedNativeAdWillPresentScreenNotification =
    "DVAMediatedNativeAdWillPresentScreenNotification";
inline constexpr const char* kDVAMediatedNativeAdWillDismissScreenNotification =
    "DVAMediatedNativeAdWillDismissScreenNotification";
inline constexpr const char* kDVAMediatedNativeAdDidDismissScreenNotification =
    "DVAMediatedNativeAdDidDismissScreenNotification";
inline constexpr const char* kDVAMediatedNativeAdWillLeaveApplicationNotification =
    "DVAMediatedNativeAdWillLeaveApplicationNotification";

struct DVAMediatedNativeAdNotificationSource {
    using Ad = std::shared_ptr<DVAMediatedNativeAdProtocol>;
    static void mediatedNativeAdDidRecordImpression(const Ad& ad);
    static void mediatedNativeAdDidRecordClick(const Ad& ad);
    static void mediatedNativeAdWillPresentScreen(const Ad& ad);
    static void mediatedNativeAdWillDismissScreen(const Ad& ad);
    static void mediatedNativeAdDidDismissScreen(const Ad& ad);
    static void mediatedNativeAdWillLeaveApplication(const Ad& ad);
};
