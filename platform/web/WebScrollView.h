#pragma once
// WebScrollView: the scroll view of a web view. It reports the page's content
// size (observers hear every change, and the size set again after each
// finished load) and carries the scrolling flag, which locks the page's
// scrolling when switched off.
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <map>

namespace platform {

class WebScrollView : public Object {
public:
    using ContentSizeObserver = std::function<void(Size)>;

    std::string className() const override { return "UIScrollView"; }

    Size contentSize() const { return contentSize_; }
    // Observers run on the main thread after the size changed, and after each
    // finished load, when the web view lays the page out and sets its size
    // again even if it did not change; the returned token removes the observer.
    int addContentSizeObserver(ContentSizeObserver observer);
    void removeContentSizeObserver(int token);

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }

    // Called by the web view: a new size, and the size set again after a load.
    void setContentSize(Size size);
    void restateContentSize();
    void setScrollEnabledHandler(std::function<void(bool)> handler) { scrollEnabledHandler_ = std::move(handler); }

private:
    void tellObservers();

    Size contentSize_;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    int nextToken_ = 1;
    std::map<int, ContentSizeObserver> observers_;
    std::function<void(bool)> scrollEnabledHandler_;
};

} // namespace platform
