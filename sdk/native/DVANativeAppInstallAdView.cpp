/*
 * Creates the view in two steps, construction and then commonInit() once a shared pointer owns it,
 * and gives typed access to the native ad kept by the base container.
 */
#include "sdk/native/DVANativeAppInstallAdView.h"

std::shared_ptr<DVANativeAppInstallAdView> DVANativeAppInstallAdView::create(const platform::Rect& frame) {
    auto view = std::shared_ptr<DVANativeAppInstallAdView>(new DVANativeAppInstallAdView(frame));
    view->commonInit();
    return view;
}

std::shared_ptr<DVANativeAppInstallAd> DVANativeAppInstallAdView::nativeAppInstallAd() const {
    // Gives null when no ad is set or the current one is of another kind.
    return std::dynamic_pointer_cast<DVANativeAppInstallAd>(currentNativeAd());
}

void DVANativeAppInstallAdView::setNativeAppInstallAd(const std::shared_ptr<DVANativeAppInstallAd>& ad) { setCurrentNativeAd(ad); }
