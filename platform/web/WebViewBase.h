#pragma once
// WebViewBase: what both web view flavours share: the engine core behind a
// View, the scroll view, the frame kept in step with the engine's, and
// snapshots (the view draws the last one taken).
#include "platform/ui/View.h"
#include "platform/web/WebScrollView.h"
#include "platform/web/WebSnapshot.h"
#include "platform/web/WebViewCore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class WebViewBase : public View {
public:
    ~WebViewBase() override;

    const std::shared_ptr<WebScrollView>& scrollView() const { return scrollView_; }

    // The user agent of the view's loads; an empty text restores the engine's.
    std::string userAgent() const { return core_->userAgent(); }
    void setUserAgent(const std::string& userAgent) { core_->setUserAgent(userAgent); }

    // A web view that is not opaque and whose background colour is clear
    // shows what lies behind it where the page draws nothing, on screen and in
    // its snapshots; in every other case the page's bare background is white.
    void setOpaque(bool opaque) override;
    void setBackgroundColor(ColorPtr color) override;
    bool drawsTransparentBackground() const { return core_->drawsTransparentBackground(); }

    // Starts the script in the main frame and returns at once, in either
    // flavour (the older flavour's own evaluation,
    // stringByEvaluatingJavaScriptFromString, waits for the answer): the
    // completion (optional) gets the result, or an error of "WKErrorDomain"
    // (the script threw, its page went, or no answer came within the engine
    // view's bound, see WebViewCore::evaluate), on the main thread, held back
    // like the view's events. Scripts run in the order they were started.
    void evaluateJavaScriptCompletionHandler(const std::string& script,
                                             std::function<void(Value, std::optional<Error>)> completionHandler = {}) {
        core_->evaluate(script, std::move(completionHandler));
    }

    // A bitmap of the rendered page; the view keeps it and draws it.
    void takeSnapshot(std::function<void(std::shared_ptr<WebSnapshot>, std::optional<Error>)> completion);
    // The same within a bounded wait (no delegate runs meanwhile).
    std::shared_ptr<WebSnapshot> snapshotNow(double timeoutSeconds = 5.0, Error* error = nullptr);
    const std::shared_ptr<WebSnapshot>& lastSnapshot() const { return lastSnapshot_; }

    // Draws the page as the engine renders it now: a fresh snapshot is taken
    // first, within a short bound, unless one was just taken for this drawing
    // (takeSnapshot, snapshotNow) and the page has not changed since; when the
    // engine gives none, the last one.
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

    // Ends the page for good, unreported, and frees what the engine held for
    // it (see WebViewCore::discardPage); the view then shows nothing until it loads again.
    void discardPage(WebViewCore::DiscardedProcess process = WebViewCore::DiscardedProcess::Kept);
    // See WebViewCore::setNavigationsRefusedHandler.
    void setNavigationsRefusedHandler(std::function<void(std::size_t refused)> handler) {
        core_->setNavigationsRefusedHandler(std::move(handler));
    }
    // See WebViewCore::kMaxHeldNavigations.
    void setHeldNavigationBounds(std::size_t count, std::size_t bytes) { core_->setHeldNavigationBounds(count, bytes); }

    // What the view's pages downloaded since its engine view was made, and
    // the responses the engine loaded for them that announced no length (see PageDownloads).
    std::uint64_t downloadedBytes() const;
    std::uint64_t uncountedDownloads() const;
    // See WebViewCore::setDownloadsGrewHandler, setUncountedLoads and countDownload.
    void setDownloadsGrewHandler(std::function<void()> handler) { core_->setDownloadsGrewHandler(std::move(handler)); }
    void setUncountedLoads(UncountedLoads loads) { core_->setUncountedLoads(loads); }
    void countDownload(std::size_t bytes) { core_->countDownload(bytes); }
    // See WebViewCore::setSubresourceAdmission and subresourceWork.
    void setSubresourceAdmission(std::function<bool()> admission) { core_->setSubresourceAdmission(std::move(admission)); }
    PageRequests::Work subresourceWork() const { return core_->subresourceWork(); }
    // See WebViewCore::setRunsInOwnProcess.
    void setRunsInOwnProcess() { core_->setRunsInOwnProcess(); }
    bool runsInOwnProcess() const { return core_->runsInOwnProcess(); }
    // See WebViewCore::webProcessUsage.
    std::optional<WebProcessUsage> webProcessUsage() const { return core_->webProcessUsage(); }

    // For the flavours and tests: the engine side.
    const std::shared_ptr<WebViewCore>& core() const { return core_; }

protected:
    WebViewBase(const Rect& frame, std::shared_ptr<WebViewCore> core);
    // Events every flavour wires the same way: policy questions go to
    // decideNavigation, content sizes to the scroll view.
    WebViewCore::Events commonEvents();
    virtual void decideNavigation(const WebNavigation& navigation, const std::function<void(bool)>& decide) = 0;
    void boundsSizeDidChange(Size oldSize) override;
    // Tells the engine whether the page's bare background is transparent.
    void updateBackgroundTransparency();
    // Forwards content-size changes to the scroll view.
    void contentSizeChanged(Size size) {
        snapshotStale_ = true;
        ++contentGeneration_;
        scrollView_->setContentSize(size);
    }
    // The page finished loading: the next drawing takes a new snapshot.
    void contentDidChange() {
        snapshotStale_ = true;
        ++contentGeneration_;
        setNeedsDisplay();
    }

    std::shared_ptr<WebViewCore> core_;
    std::shared_ptr<WebScrollView> scrollView_ = std::make_shared<WebScrollView>();
    std::shared_ptr<WebSnapshot> lastSnapshot_;
    bool snapshotStale_ = true;
    // Counts the content changes, so that a snapshot taken across one stays stale.
    std::uint64_t contentGeneration_ = 0;
};

} // namespace platform
