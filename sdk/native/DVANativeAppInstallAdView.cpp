#include "sdk/native/DVANativeAppInstallAdView.h"

#include "platform/dispatch/DispatchQueue.h"

std::shared_ptr<DVANativeAppInstallAdView> DVANativeAppInstallAdView::create(const platform::Rect& frame) {
    auto view = std::make_shared<DVANativeAppInstallAdView>(frame);
    view->commonInit();
    return view;
}

void DVANativeAppInstallAdView::commonInit() {
    policy_ = DVANativeAdViewPolicy::createWithAdView(self(), "2009", "2010", "2099");
}

std::shared_ptr<DVANativeAppInstallAd> DVANativeAppInstallAdView::nativeAppInstallAd() const {
    return policy_ ? std::dynamic_pointer_cast<DVANativeAppInstallAd>(policy_->nativeAd()) : nullptr;
}

void DVANativeAppInstallAdView::setNativeAppInstallAd(const std::shared_ptr<DVANativeAppInstallAd>& ad) {
    if (!policy_) return;
    policy_->setNativeAd(ad);
    policy_->setDelegate(ad);
    updateMediaView();
}

void DVANativeAppInstallAdView::layoutSubviews() {
    View::layoutSubviews();
    if (policy_) policy_->adViewDidLayoutSubviews();
}

void DVANativeAppInstallAdView::didMoveToSuperview() {
    View::didMoveToSuperview();
    if (policy_) policy_->adViewDidMoveToSuperview();
}

void DVANativeAppInstallAdView::replace(const char* name, const platform::ViewPtr& view,
                                     std::weak_ptr<platform::View>& outlet) {
    if (policy_) policy_->replaceAssetWithNameWithAssetView(name, view, &outlet);
}

std::shared_ptr<DVAMediaView> DVANativeAppInstallAdView::mediaView() const {
    return std::dynamic_pointer_cast<DVAMediaView>(mediaView_.lock());
}

void DVANativeAppInstallAdView::setMediaView(const std::shared_ptr<DVAMediaView>& view) {
    replace("2011", view, mediaView_);
    updateMediaView();
}

std::shared_ptr<DVAAdChoicesView> DVANativeAppInstallAdView::adChoicesView() const {
    return std::dynamic_pointer_cast<DVAAdChoicesView>(adChoicesView_.lock());
}

void DVANativeAppInstallAdView::updateMediaView() {
    std::weak_ptr<DVANativeAppInstallAdView> weakSelf = std::static_pointer_cast<DVANativeAppInstallAdView>(self());
    platform::DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto media = self->mediaView()) {
            auto ad = self->policy_ ? self->policy_->nativeAd() : nullptr;
            media->setMediaContent(ad ? ad->mediaContent() : nullptr);
        }
    });
}
