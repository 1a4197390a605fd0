// WebViewCore: the page's end with its web process (crashed, killed, out of
// memory, ended by us), and the pages and loads the engine drops without a
// word when it moves a load between processes: a load it cut short fails or
// starts again, and the view goes on in a new engine view.
#include "platform/web/WebViewCore+Internal.h"

#include "platform/dispatch/RunLoop.h"

namespace platform {

void WebViewCoreSignals::onTerminated(::WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    ++self->processEnds_;
    const char* endedByUs = std::exchange(self->endReason_, nullptr);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "the web process crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebViewCore::kMemoryLimitReason
                      : endedByUs                                          ? endedByUs
                                                                            : "the web process was ended";
    self->pageEnded(why, self->provisional_ || webkit_web_view_is_loading(view), reason != WEBKIT_WEB_PROCESS_CRASHED);
}

void WebViewCore::pageEnded(const char* why, bool wasLoading, bool stopped) {
    subframes_ = 0;
    processAnswersAgain();  // nothing left to end
    // The next engine view gets an own process afresh.
    if (ownProcess_) WebEngine::shared().closeOwnProcess(ownProcess_);
    forgetProcess();
    disarmQuietPage();
    provisional_ = false;
    if (wasLoading) {
        stoppedByUs_ = true;
        disarmLoadTimeout();
    }
    // What a reload of the view then loads again.
    const std::string shown = currentURL();
    endedPageURL_ = shown.empty() ? committedURI_ : shown;
    committedURI_.clear();
    Error failure = makeURLError(URLErrorNetworkConnectionLost, URLFromEngineAddress(endedPageURL_), why);
    failure.userInfo.set(kWebProcessEndedKey, Value(true));
    if (stopped) failure.userInfo.set(kWebProcessStoppedKey, Value(true));
    // From the main loop: by then every view of the process, the context's
    // hidden view included, has heard the end, so the new engine view joins
    // a fresh process rather than the ended one.
    replacementPending_ = true;
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    RunLoop::main().performBlock([weak, failure, wasLoading] {
        auto core = weak.lock();
        if (!core) return;
        core->replaceEngineView();
        if (wasLoading) core->reportFailure(failure, false);
        WebEngine::shared().deliver([weak, failure] {
            if (auto core = weak.lock(); core && core->events_.processTerminated) core->events_.processTerminated(failure);
        });
    });
}

// Only the end of the page's process empties a view's address, and the
// engine reports that end in the same turn. Now and then, though, when
// several views of a fresh shared process load at once, the engine moves
// one view's load to another process and another view's page goes with the
// old one without a word: its address empties, its load (committed, or even
// finished) never ends, and the view shows nothing. (Our own first loads
// there go one at a time for that reason: WebEngine::afterFirstLoadTurn.)
// That page is looked at once the engine is done with the change.
void WebViewCoreSignals::onURIChanged(::WebKitWebView*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (!self->currentURL().empty() || self->committedURI_.empty()) return;
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    const unsigned ends = self->processEnds_;
    RunLoop::main().performBlock([weak, ends] {
        if (auto core = weak.lock()) core->recoverLostPage(ends);
    });
    RunLoop::main().wakeUp();
}

void WebViewCore::recoverLostPage(unsigned processEnds) {
    if (processEnds_ != processEnds || committedURI_.empty() || !currentURL().empty() ||
        webkit_web_view_is_loading(view_) || provisional_ || retryPending_ || allowanceWait_)
        return;
    // Later views do not join the process the page went with.
    WebEngine& engine = WebEngine::shared();
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    if (engine.relatedViewSerial(context) == processSerial_) engine.retireRelatedView(context);
    const bool wasLoading = !pageFinished_ && !stoppedByUs_;
    // Our own load that had not finished is started again (once), as the
    // same load, in a new engine view.
    if (wasLoading && !cancelExpected_ && isOwnLoad(committedURI_) && restartCancelledLoad(committedURI_)) {
        committedURI_.clear();
        replaceEngineView();
        return;
    }
    // Otherwise the view hears it as the end of the page's process.
    pageEnded("the web engine dropped the page", wasLoading);
}

// The engine can drop a main-frame load it has started without a word: the
// view simply stops loading, with neither a failure nor a finish. (Seen when
// several views of a fresh shared process start their first loads at once
// and the engine moves one of those loads to another process: the others'
// loads are gone.) A failure or a finish comes within the same turn as the
// change, so the load is looked at once the engine is done with it.
void WebViewCoreSignals::onLoadingChanged(::WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (!webkit_web_view_is_loading(view)) {
        // A first load that ended without a commit passes the turn on.
        self->releaseFirstLoadTurn();
        // A timed-out or stopped load that never started (refused) has nothing left to stop.
        self->timedOutBeforeStart_ = false;
        self->stopAtStart_ = false;
        self->refuseOwnNavigation_ = nullptr;
    }
    if (webkit_web_view_is_loading(view) || !self->provisional_) return;
    std::weak_ptr<WebViewCore> weak = self->weak_from_this();
    const unsigned generation = self->loadGeneration_;
    RunLoop::main().performBlock([weak, generation] {
        if (auto core = weak.lock(); core && core->loadGeneration_ == generation) core->recoverDroppedLoad();
    });
    RunLoop::main().wakeUp();
}

void WebViewCore::recoverDroppedLoad() {
    // A load we stopped or replaced ends as the engine reports it.
    if (!provisional_ || cancelExpected_ || retryPending_ || allowanceWait_ || webkit_web_view_is_loading(view_)) return;
    provisional_ = false;
    const std::string uri = std::exchange(startedURI_, std::string());
    // Our own load is started again, once, as the same load.
    if (isOwnLoad(uri) && restartCancelledLoad(uri)) return;
    stoppedByUs_ = true;
    disarmLoadTimeout();
    reportFailure(makeURLError(URLErrorNetworkConnectionLost, URLFromEngineAddress(uri), "the web engine dropped the load"), true);
}

} // namespace platform
