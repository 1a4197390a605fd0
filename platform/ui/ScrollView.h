#pragma once
// ScrollView: a view whose bounds origin is the content offset into a
// content area of its own size.
#include "platform/ui/View.h"

#include <memory>

namespace platform {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& scrollView) {}
};

class ScrollView : public View {
public:
    using View::View;
    static std::shared_ptr<ScrollView> create(const Rect& frame = {}) { return std::make_shared<ScrollView>(frame); }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    // Moves the bounds origin; tells the delegate. The animated form moves at once too.
    void setContentOffset(Point offset);
    void setContentOffsetAnimated(Point offset, bool animated) { setContentOffset(offset); }
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets insets) { contentInset_ = insets; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate) { delegate_ = delegate; }
    // The offsets a user can scroll to (content size and insets), ignoring bounces.
    Point clampedOffset(Point offset) const;

private:
    Size contentSize_;
    EdgeInsets contentInset_;
    bool scrollEnabled_ = true;
    bool pagingEnabled_ = false;
    bool bounces_ = true;
    std::weak_ptr<ScrollViewDelegate> delegate_;
};

} // namespace platform
