#pragma once
// DVAMWebViewRenderedChecker: tells whether a web view has visibly drawn
// something. Each check takes a fresh snapshot of the web view's page, draws
// the web view into a bitmap of its frame size (scale 1) and counts the
// pixels that still show the web view's background colour: the page counts
// as rendered when fewer than 90 % of them do (an empty bitmap never does).
// The answer goes to the delegate once the snapshot is in; a check asked for
// while one is under way is skipped.
//
// Threads: main thread. The web view and the delegate are held weakly; once
// either is gone a check does nothing.
#include "platform/runtime/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/web/UIKitWebView.h"

#include <memory>

class DVAMWebViewRenderedCheckerDelegate {
public:
    virtual ~DVAMWebViewRenderedCheckerDelegate() = default;
    virtual void webViewIsRendered(const std::shared_ptr<platform::UIKitWebView>& webView, bool rendered) = 0;
};

// Below this fraction of background pixels the page counts as rendered.
inline constexpr double kDVAMRenderedBackgroundFraction = 0.9;

class DVAMWebViewRenderedChecker : public platform::Object {
public:
    static std::shared_ptr<DVAMWebViewRenderedChecker> create(
        const std::shared_ptr<platform::UIKitWebView>& webView,
        const std::shared_ptr<DVAMWebViewRenderedCheckerDelegate>& delegate);
    std::string className() const override { return "DVAMWebViewRenderedChecker"; }

    // One check (the render timer's action).
    void checkIsContentRenderedInWebView();
    // The fraction (0..1) of the image's pixels that have the colour; not a
    // number for an image without pixels. Pixels are compared as 8-bit
    // premultiplied RGBA.
    static double percentOfImageOfColor(const platform::ImagePtr& image, const platform::ColorPtr& color);

    std::shared_ptr<platform::UIKitWebView> webView() const { return webView_.lock(); }
    void setWebView(const std::shared_ptr<platform::UIKitWebView>& webView) { webView_ = webView; }
    std::shared_ptr<DVAMWebViewRenderedCheckerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVAMWebViewRenderedCheckerDelegate>& delegate) { delegate_ = delegate; }

private:
    DVAMWebViewRenderedChecker() = default;
    // Draws the web view as it now shows and answers the delegate.
    void answerFromCurrentSnapshot();

    std::weak_ptr<platform::UIKitWebView> webView_;
    std::weak_ptr<DVAMWebViewRenderedCheckerDelegate> delegate_;
    bool checking_ = false;
};
