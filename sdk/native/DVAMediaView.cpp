#include "sdk/native/DVAMediaView.h"

#include "sdk/foundation/DVAViewAdditions.h"

std::shared_ptr<DVAMediaView> DVAMediaView::create(const platform::Rect& frame) {
    return std::make_shared<DVAMediaView>(frame);
}

void DVAMediaView::setMediaContent(const std::shared_ptr<DVAMediaContent>& content) {
    mediaContent_ = content;
    platform::ViewPtr hosted = content ? content->mediaView() : nullptr;
    if (hosted == mediaView_) return;
    if (mediaView_) mediaView_->removeFromSuperview();
    mediaView_ = hosted;
    if (!hosted) return;
    hosted->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(hosted);
    dva_fillSuperview(hosted);
}
