/*
 * Gives a native ad container its behaviour by handing events to a policy object made in
 * commonInit: a new ad, a layout pass, a move to another superview, a replaced asset view. Until
 * that policy exists, setting an ad or an asset view changes nothing. Media content takes its own
 * path: a block on the main queue reads it from the current ad and gives it to the media view.
 */
#include "sdk/native/DVANativeAdContainerView.h"

#include "platform/dispatch/DispatchQueue.h"

void DVANativeAdContainerView::commonInit() {
    policy_ = DVANativeAdViewPolicy::createWithAdView(self(), names_.badgeIcon, names_.badgeText, names_.background);
}

void DVANativeAdContainerView::setCurrentNativeAd(const std::shared_ptr<DVANativeAd>& ad) {
    if (!policy_) return;
    // The ad goes in before the delegate, so the unload callback inside setNativeAd still reaches
    // the delegate set for the previous ad.
    policy_->setNativeAd(ad);
    policy_->setDelegate(ad);
    updateMediaView();
}

void DVANativeAdContainerView::layoutSubviews() {
    View::layoutSubviews();
    if (policy_) policy_->adViewDidLayoutSubviews();
}

void DVANativeAdContainerView::didMoveToSuperview() {
    View::didMoveToSuperview();
    if (policy_) policy_->adViewDidMoveToSuperview();
}

void DVANativeAdContainerView::replace(const char* name, const platform::ViewPtr& view,
                                       std::weak_ptr<platform::View>& outlet) {
    if (policy_) policy_->replaceAssetWithNameWithAssetView(name, view, &outlet);
}

std::shared_ptr<DVAMediaView> DVANativeAdContainerView::mediaView() const {
    return std::dynamic_pointer_cast<DVAMediaView>(mediaView_.lock());
}

void DVANativeAdContainerView::setMediaView(const std::shared_ptr<DVAMediaView>& view) {
    replace(names_.media, view, mediaView_);
    updateMediaView();
}

std::shared_ptr<DVAAdChoicesView> DVANativeAdContainerView::adChoicesView() const {
    return std::dynamic_pointer_cast<DVAAdChoicesView>(adChoicesView_.lock());
}

void DVANativeAdContainerView::setAdChoicesView(const std::shared_ptr<DVAAdChoicesView>& view) {
    replace(names_.adChoices, view, adChoicesView_);
}

void DVANativeAdContainerView::updateMediaView() {
    std::weak_ptr<DVANativeAdContainerView> weakSelf = std::static_pointer_cast<DVANativeAdContainerView>(self());
    platform::DispatchQueue::main()->async([weakSelf] {
        // Ad and media view are looked up when the block runs, so a change made after queueing is
        // the one delivered.
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto media = self->mediaView()) {
            auto ad = self->currentNativeAd();
            media->setMediaContent(ad ? ad->mediaContent() : nullptr);
        }
    });
}
