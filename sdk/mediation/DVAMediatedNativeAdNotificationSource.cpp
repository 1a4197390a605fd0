/*
 * Turns each adapter call into one notification, all through a shared helper that finds the object
 * to post. Nothing is stored between calls, and the caller learns nothing of the outcome.
 */
#include "sdk/mediation/DVAMediatedNativeAdNotificationSource.h"

#include "platform/foundation/NotificationCenter.h"

namespace {
// The protocol does not derive from platform::Object, so a dynamic cast has to find that side of
// the ad. A null ad, or one that is no such object, ends here without a notification.
void post(const char* name, const DVAMediatedNativeAdNotificationSource::Ad& ad) {
    auto object = std::dynamic_pointer_cast<platform::Object>(ad);
    if (!object) return;
    platform::NotificationCenter::defaultCenter()->post(name, object);
}
} // namespace

void DVAMediatedNativeAdNotificationSource::mediatedNativeAdDidRecordImpression(const Ad& ad) {
    post(kDVAMediatedNativeAdDidRecordImpressionNotification, ad);
}
void DVAMediatedNativeAdNotificationSource::mediatedNativeAdDidRecordClick(const Ad& ad) {
    post(kDVAMediatedNativeAdDidRecordClickNotification, ad);
}
void DVAMediatedNativeAdNotificationSource::mediatedNativeAdWillPresentScreen(const Ad& ad) {
    post(kDVAMediatedNativeAdWillPresentScreenNotification, ad);
}
void DVAMediatedNativeAdNotificationSource::mediatedNativeAdWillDismissScreen(const Ad& ad) {
    post(kDVAMediatedNativeAdWillDismissScreenNotification, ad);
}
void DVAMediatedNativeAdNotificationSource::mediatedNativeAdDidDismissScreen(const Ad& ad) {
    post(kDVAMediatedNativeAdDidDismissScreenNotification, ad);
}
void DVAMediatedNativeAdNotificationSource::mediatedNativeAdWillLeaveApplication(const Ad& ad) {
    post(kDVAMediatedNativeAdWillLeaveApplicationNotification, ad);
}
