/*
 * Creates the view by constructing it and then calling commonInit() once a shared pointer owns it,
 * and gives typed access to the native ad kept by the base container.
 */
#include "sdk/native/DVANativeContentAdView.h"

std::shared_ptr<DVANativeContentAdView> DVANativeContentAdView::create(const platform::Rect& frame) {
    auto view = std::shared_ptr<DVANativeContentAdView>(new DVANativeContentAdView(frame));
    view->commonInit();
    return view;
}

std::shared_ptr<DVANativeContentAd> DVANativeContentAdView::nativeContentAd() const {
    return std::dynamic_pointer_cast<DVANativeContentAd>(currentNativeAd());
}

void DVANativeContentAdView::setNativeContentAd(const std::shared_ptr<DVANativeContentAd>& ad) { setCurrentNativeAd(ad); }
