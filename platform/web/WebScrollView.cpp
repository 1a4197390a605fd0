/*
 * Holds the page's content size and scrolling flag and passes changes on to the observers or the
 * single handler; setting the value already held is dropped, while restating the size repeats it
 * regardless.
 */
#include "platform/web/WebScrollView.h"

namespace platform {

int WebScrollView::addContentSizeObserver(ContentSizeObserver observer) {
    int token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void WebScrollView::removeContentSizeObserver(int token) { observers_.erase(token); }

void WebScrollView::setScrollEnabled(bool enabled) {
    if (enabled == scrollEnabled_) return;
    scrollEnabled_ = enabled;
    if (scrollEnabledHandler_) scrollEnabledHandler_(enabled);
}

void WebScrollView::setContentSize(Size size) {
    if (size == contentSize_) return;
    contentSize_ = size;
    tellObservers();
}

void WebScrollView::restateContentSize() { tellObservers(); }

void WebScrollView::tellObservers() {
    const Size size = contentSize_;
    // A copy: an observer may remove itself or others.
    auto observers = observers_;
    // Membership is checked in the live map: when observer 1 removes token 2, the copy still holds
    // 2, but it is not called.
    for (auto& [token, observer] : observers)
        if (observers_.count(token)) observer(size);
}

} // namespace platform
