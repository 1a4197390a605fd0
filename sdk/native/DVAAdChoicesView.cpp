/*
 * Hosts one content view, takes its natural size and keeps it centred on every layout pass.
 */
#include "sdk/native/DVAAdChoicesView.h"

std::shared_ptr<DVAAdChoicesView> DVAAdChoicesView::create(const platform::Rect& frame) {
    return std::shared_ptr<DVAAdChoicesView>(new DVAAdChoicesView(frame));
}

void DVAAdChoicesView::setAdChoicesContentView(const platform::ViewPtr& view) {
    if (view == adChoicesContentView_) return;
    if (adChoicesContentView_) adChoicesContentView_->removeFromSuperview();
    adChoicesContentView_ = view;
    if (view) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(view);
    }
    // Both are needed: the new content may change this view's own size, and it has no frame until
    // the next layout.
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}

platform::Size DVAAdChoicesView::intrinsicContentSize() const {
    if (!adChoicesContentView_) return {0, 0};
    return adChoicesContentView_->intrinsicContentSize();
}

void DVAAdChoicesView::layoutSubviews() {
    View::layoutSubviews();
    if (!adChoicesContentView_) return;
    platform::Size size = adChoicesContentView_->intrinsicContentSize();
    // A negative natural size means the content has none, so its present frame size is used.
    if (size.width < 0 || size.height < 0) size = adChoicesContentView_->frame().size;
    const platform::Rect area = bounds();
    // Content 20 wide in bounds 100 wide starting at 0 gets x = 40.
    adChoicesContentView_->setFrame({area.origin.x + (area.size.width - size.width) / 2,
                                     area.origin.y + (area.size.height - size.height) / 2, size.width, size.height});
}
