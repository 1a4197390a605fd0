#pragma once
// DVAMediaView: the publisher's place for a native ad's media. It takes
// touches (the video page handles its own), and shows the media content's
// view, centred, once the ad hands it its content.
//
// Threads: main thread only.
#include "platform/ui/View.h"
#include "sdk/native/DVAMediaContent.h"

#include <memory>

class DVAMediaView : public platform::View {
public:
    static std::shared_ptr<DVAMediaView> create(const platform::Rect& frame = {});
    std::string className() const override { return "DVAMediaView"; }

    const std::shared_ptr<DVAMediaContent>& mediaContent() const { return mediaContent_; }
    // Replaces the hosted view with the content's view (none without content).
    void setMediaContent(const std::shared_ptr<DVAMediaContent>& content);
    const platform::ViewPtr& mediaView() const { return mediaView_; }

    using platform::View::View;

private:
    std::shared_ptr<DVAMediaContent> mediaContent_;
    platform::ViewPtr mediaView_;
};
