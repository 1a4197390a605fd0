#pragma once
// DVAAdChoicesView: a place the publisher may put in its native ad view to
// host the AdChoices content itself (when the ad allows it) instead of the
// SDK pinning it to a corner. The content is centred in the view; the view's
// natural size is the content's.
//
// Threads: main thread only.
#include "platform/ui/View.h"

#include <memory>

class DVAAdChoicesView : public platform::View {
public:
    static std::shared_ptr<DVAAdChoicesView> create(const platform::Rect& frame = {});
    std::string className() const override { return "DVAAdChoicesView"; }

    const platform::ViewPtr& adChoicesContentView() const { return adChoicesContentView_; }
    // Nothing for the content already held; otherwise the old content leaves and the new one is added.
    void setAdChoicesContentView(const platform::ViewPtr& view);
    platform::Size intrinsicContentSize() const override;
    void layoutSubviews() override;

private:
    explicit DVAAdChoicesView(const platform::Rect& frame) : platform::View(frame) {}

    platform::ViewPtr adChoicesContentView_;
};
