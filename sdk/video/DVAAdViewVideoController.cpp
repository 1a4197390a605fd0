#include "sdk/video/DVAAdViewVideoController.h"

std::shared_ptr<DVAAdViewVideoController> DVAAdViewVideoController::createWithAdView(
    const std::shared_ptr<DVAAdView>& adView) {
    return std::make_shared<DVAAdViewVideoController>(adView);
}
