#pragma once
// DVAMediaContent: the media of a native ad as the ad views see it: whether
// it carries a video, and the view its video page lives in (the object the
// video page's click notifications are posted from). The video player and
// its loader are not part of this build yet, so the content is a plain
// holder the ads (and tests) fill in; without video the media view shows
// nothing of its own.
//
// Threads: main thread only.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/native/DVALoadable.h"
#include "platform/ui/View.h"

#include <memory>

class DVAMediaContent : public platform::Object {
public:
    static std::shared_ptr<DVAMediaContent> create() { return std::make_shared<DVAMediaContent>(); }
    std::string className() const override { return "DVAMediaContent"; }

    // Content for an ad's video description.
    static std::shared_ptr<DVAMediaContent> createWithVideoDictionary(const platform::Dictionary& video);
    const std::optional<platform::Dictionary>& videoDictionary() const { return videoDictionary_; }
    // The handler runs on a later main-queue turn; once loaded, the content has video and a view for it.
    void loadVideoWithCompletionHandler(DVAAssetCompletionHandler handler);

    bool hasVideoContent() const { return hasVideoContent_; }
    void setHasVideoContent(bool value) { hasVideoContent_ = value; }
    // The view hosting the video page; nullptr before the video has loaded.
    platform::ViewPtr mediaView() const { return mediaView_; }
    void setMediaView(const platform::ViewPtr& view) { mediaView_ = view; }

private:
    std::optional<platform::Dictionary> videoDictionary_;
    bool hasVideoContent_ = false;
    platform::ViewPtr mediaView_;
};
