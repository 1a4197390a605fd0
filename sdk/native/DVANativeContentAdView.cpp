#include "sdk/native/DVANativeContentAdView.h"

#include "platform/dispatch/DispatchQueue.h"

std::shared_ptr<DVANativeContentAdView> DVANativeContentAdView::create(const platform::Rect& frame) {
    auto view = std::make_shared<DVANativeContentAdView>(frame);
    view->commonInit();
    return view;
}

void DVANativeContentAdView::commonInit() {
    policy_ = DVANativeAdViewPolicy::createWithAdView(self(), "1007", "1008", "1099");
}

std::shared_ptr<DVANativeContentAd> DVANativeContentAdView::nativeContentAd() const {
    return policy_ ? std::dynamic_pointer_cast<DVANativeContentAd>(policy_->nativeAd()) : nullptr;
}

void DVANativeContentAdView::setNativeContentAd(const std::shared_ptr<DVANativeContentAd>& ad) {
    if (!policy_) return;
    policy_->setNativeAd(ad);
    policy_->setDelegate(ad);
    updateMediaView();
}

void DVANativeContentAdView::layoutSubviews() {
    View::layoutSubviews();
    if (policy_) policy_->adViewDidLayoutSubviews();
}

void DVANativeContentAdView::didMoveToSuperview() {
    View::didMoveToSuperview();
    if (policy_) policy_->adViewDidMoveToSuperview();
}

void DVANativeContentAdView::replace(const char* name, const platform::ViewPtr& view,
                                     std::weak_ptr<platform::View>& outlet) {
    if (policy_) policy_->replaceAssetWithNameWithAssetView(name, view, &outlet);
}

std::shared_ptr<DVAMediaView> DVANativeContentAdView::mediaView() const {
    return std::dynamic_pointer_cast<DVAMediaView>(mediaView_.lock());
}

void DVANativeContentAdView::setMediaView(const std::shared_ptr<DVAMediaView>& view) {
    replace("1009", view, mediaView_);
    updateMediaView();
}

std::shared_ptr<DVAAdChoicesView> DVANativeContentAdView::adChoicesView() const {
    return std::dynamic_pointer_cast<DVAAdChoicesView>(adChoicesView_.lock());
}

void DVANativeContentAdView::updateMediaView() {
    std::weak_ptr<DVANativeContentAdView> weakSelf = std::static_pointer_cast<DVANativeContentAdView>(self());
    platform::DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto media = self->mediaView()) {
            auto ad = self->policy_ ? self->policy_->nativeAd() : nullptr;
            media->setMediaContent(ad ? ad->mediaContent() : nullptr);
        }
    });
}
