/*
 * Hosts the view a media content offers and keeps the layout and the content's slot informed.
 * Setting content swaps the hosted view, and later window moves are passed to the slot. The
 * content reports a video size through the delegate call, which makes the layout ask for the
 * natural size again.
 */
#include "sdk/native/DVAMediaView.h"

#include "platform/ui/ImageView.h"
#include "sdk/render/DVAAdView.h"

std::shared_ptr<DVAMediaView> DVAMediaView::create(const platform::Rect& frame) {
    return std::shared_ptr<DVAMediaView>(new DVAMediaView(frame));
}

void DVAMediaView::setMediaContent(const std::shared_ptr<DVAMediaContent>& content) {
    // Detaching comes first, so that setting the same content again ends with this view as its
    // delegate.
    if (mediaContent_) mediaContent_->setDelegate(nullptr);
    if (mediaView_) mediaView_->removeFromSuperview();
    mediaView_ = nullptr;
    mediaContent_ = content;
    if (content) {
        content->setDelegate(std::static_pointer_cast<DVAMediaView>(self()));
        mediaView_ = content->mediaView();
    }
    if (mediaView_) {
        mediaView_->setFrame(bounds());
        mediaView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
        addSubview(mediaView_);
    }
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    // Called by hand because swapping content moves no window, and the new slot must still learn
    // the current one.
    didMoveToWindow();
}

void DVAMediaView::didMoveToWindow() {
    if (mediaContent_ && mediaContent_->slot()) mediaContent_->slot()->ownerViewDidMoveToWindow(window());
}

platform::Size DVAMediaView::intrinsicContentSize() const {
    if (!mediaView_) return {};
    if (auto image = std::dynamic_pointer_cast<platform::ImageView>(mediaView_)) return image->intrinsicContentSize();
    if (auto adView = std::dynamic_pointer_cast<DVAAdView>(mediaView_)) {
        const platform::Size videoSize = adView->videoSize();
        // A size of -1 by -1 means not known yet and falls through to the frame; 640 by 360 is
        // returned.
        if (videoSize.width != -1 || videoSize.height != -1) return videoSize;
    }
    return mediaView_->frame().size;
}

bool DVAMediaView::mediaContentDidLoadVideoWithSize(const std::shared_ptr<DVAMediaContent>&, platform::Size) {
    invalidateIntrinsicContentSize();
    return true;
}
