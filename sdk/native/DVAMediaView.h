#pragma once
// DVAMediaView: the publisher's place for a native ad's media. It hosts the
// view its media content offers at the moment the content is set (the
// placeholder image before the video has loaded, the video page after), sized
// to its bounds and following them; the native ads therefore set the content
// once the video has loaded. Its natural size is the video's once the player
// knows it. Moving it to a window tells the content's slot.
//
// Threads: main thread only.
#include "platform/ui/View.h"
#include "sdk/native/DVAMediaContent.h"

#include <memory>

class DVAMediaView : public platform::View, public DVAMediaContentDelegate {
public:
    static std::shared_ptr<DVAMediaView> create(const platform::Rect& frame = {});
    std::string className() const override { return "DVAMediaView"; }

    const std::shared_ptr<DVAMediaContent>& mediaContent() const { return mediaContent_; }
    // Leaves the old content and hosts the new content's current view (none without content).
    void setMediaContent(const std::shared_ptr<DVAMediaContent>& content);
    const platform::ViewPtr& mediaView() const { return mediaView_; }

    // An image's own size, the video's size once known, else the hosted view's size (zero without one).
    platform::Size intrinsicContentSize() const override;
    void didMoveToWindow() override;
    bool mediaContentDidLoadVideoWithSize(const std::shared_ptr<DVAMediaContent>& content, platform::Size size) override;

private:
    explicit DVAMediaView(const platform::Rect& frame) : platform::View(frame) {}

    std::shared_ptr<DVAMediaContent> mediaContent_;
    platform::ViewPtr mediaView_;
};
