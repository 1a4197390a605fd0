#pragma once
// DVAUnclickableView: a view that never takes a touch itself: where a hit
// would land on the view, it answers none, so the touch reaches whatever is
// beneath; its subviews take touches as usual. Main thread.
#include "platform/ui/View.h"

class DVAUnclickableView : public platform::View {
public:
    static std::shared_ptr<DVAUnclickableView> create(const platform::Rect& frame = {}) {
        return std::shared_ptr<DVAUnclickableView>(new DVAUnclickableView(frame));
    }
    std::string className() const override { return "DVAUnclickableView"; }
    platform::ViewPtr hitTest(platform::Point point) override;

private:
    explicit DVAUnclickableView(const platform::Rect& frame) : platform::View(frame) {}
};
