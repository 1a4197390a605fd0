#include "sdk/native/DVAMediaContent.h"

#include "platform/dispatch/DispatchQueue.h"

std::shared_ptr<DVAMediaContent> DVAMediaContent::createWithVideoDictionary(const platform::Dictionary& video) {
    auto content = create();
    content->videoDictionary_ = video;
    return content;
}

void DVAMediaContent::loadVideoWithCompletionHandler(DVAAssetCompletionHandler handler) {
    std::weak_ptr<DVAMediaContent> weakSelf = std::static_pointer_cast<DVAMediaContent>(shared_from_this());
    platform::DispatchQueue::main()->async([weakSelf, handler = std::move(handler)] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->hasVideoContent_ = true;
        if (!self->mediaView_) self->mediaView_ = platform::View::create();
        if (handler) handler(std::nullopt);
    });
}
