/*
 * Keeps one SDK page in a web view and moves it through the states initial, load requested,
 * navigation started, loaded and failed. A refresh marks the page as requested and loads it on the
 * main thread; the view's callbacks then settle the outcome, send out held script commands and
 * tell the one-time observers. State, observers, held commands and the active-view registry live
 * in locked_, which is touched only in blocks run on the serial lockQueue_. View work and observer
 * notices run on the main queue. Since many methods wait on lockQueue_, none of those may be
 * called from a block already running there.
 */
#include "sdk/core/DVASDKCoreWebView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/telemetry/DVACSI.h"

#include <algorithm>

namespace {
constexpr const char* kLoadAction = "load_ad_ios";
constexpr const char* kPageLoadVariable = "jsf_ios";

// Both steps of a load count, before and after the navigation begins. Initial, loaded and failed
// do not, so a refresh may start from any of those three.
bool isLoading(int state) {
    return state == DVASDKCoreWebViewStateLoadRequested || state == DVASDKCoreWebViewStatePageNavigationStarted;
}
} // namespace

std::string DVASDKCorePageURLString() {
    return dva_adsBaseURLString() + kDVASDKCorePagePath;
}

// A null configuration is replaced by a default one. The views must be built on the main thread,
// so a caller on another thread blocks until that is done and must not hold anything the main
// thread is waiting for.
std::shared_ptr<DVASDKCoreWebView> DVASDKCoreWebView::createWithConfiguration(
    const std::shared_ptr<DVAWebViewConfiguration>& configuration, DVAAdViewScriptDelivery delivery) {
    auto configured = configuration ? configuration : DVAWebViewConfiguration::create();
    auto webView = std::shared_ptr<DVASDKCoreWebView>(new DVASDKCoreWebView());
    webView->pageURLString_ = DVASDKCorePageURLString();
    auto buildViews = [&] {
        platform::assertIsMainThread();
        webView->adView_ = DVAAdView::create(platform::Rect(), configured);
        webView->adView_->setPageLimits(kDVASDKCorePageLimits);
        webView->adView_->setScriptDelivery(delivery);
        webView->adView_->setDelegate(webView);
        webView->adViewDelegate_ = DVAAdViewDelegate::create();
    };
    // Waiting on the main queue from the main thread would deadlock, hence the direct call.
    if (platform::DispatchQueue::main()->isCurrent()) buildViews();
    else platform::DispatchQueue::main()->sync(buildViews);
    // The queue exists only from here on, so nothing in buildViews may reach a method that uses
    // lockQueue_.
    webView->lockQueue_ = platform::DispatchQueue::createSerial(kDVASDKCoreWebViewQueueLabel);
    webView->SDKCoreZMSGHandler_ = DVASDKCoreZMSGHandler::create();
    webView->SDKCoreZMSGHandler_->setSDKCoreWebView(webView);
    webView->activeViewZMSGHandler_ = DVAActiveViewZMSGHandler::create();
    webView->activeViewZMSGHandler_->setDelegate(webView);
    webView->CSI_ = DVACSI::create();
    return webView;
}

DVASDKCoreWebView::~DVASDKCoreWebView() {
    if (CSI_) CSI_->sendReport();
    // The view leaves its window on the main thread.
    if (adView_) {
        // The closure takes over adView_, so the view lives until the main thread has dealt with
        // it, even though this object is gone by then. The delegate is cleared first so that
        // removal calls nothing back here.
        DVARunOnMainThread([adView = std::move(adView_)] {
            adView->setDelegate(nullptr);
            adView->removeFromSuperview();
        });
    }
}

// ---- One-time observers ----

void DVASDKCoreWebView::addObserverForOneTimeNotification(const std::shared_ptr<DVASDKCoreWebViewNotification>& observer) {
    if (!observer) return;
    auto self = selfWebView();
    // Holding self strongly keeps the object alive until the block has run.
    lockQueue_->async([self, observer] {
        auto& observers = self->locked_->SDKCoreObservers;
        // An observer added twice before the load ends is stored once and told once.
        if (std::find(observers.begin(), observers.end(), observer) == observers.end()) observers.push_back(observer);
        // With the outcome already known there may be no further callback to wait for, so the
        // notice is queued at once. In the other states the observer stays in the list.
        const int state = self->locked_->state;
        if (state == DVASDKCoreWebViewStateLoaded || state == DVASDKCoreWebViewStateFailed)
            self->notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
    });
}

void DVASDKCoreWebView::removeObserver(const std::shared_ptr<DVASDKCoreWebViewNotification>& observer) {
    // Waiting here means the observer is out of the list on return. A notice already posted to the
    // main queue is still delivered.
    lockQueue_->sync([&] {
        auto& observers = locked_->SDKCoreObservers;
        observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    });
}

void DVASDKCoreWebView::notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished() {
    auto self = selfWebView();
    // Queued rather than run in place, so a setState made just before on the same thread is
    // applied before the state is read. While a load is under way the observers stay listed for
    // its outcome.
    lockQueue_->async([self] {
        if (isLoading(self->locked_->state)) return;
        // Emptying the list before delivery is what makes each registration good for one notice.
        auto observers = std::move(self->locked_->SDKCoreObservers);
        self->locked_->SDKCoreObservers.clear();
        // Delivery happens off lockQueue_, so an observer may call methods here that wait on that
        // queue.
        for (auto& observer : observers)
            platform::DispatchQueue::main()->async([self, observer] { observer->didFinishLoadingSDKCoreInSDKCoreWebView(self); });
    });
}

void DVASDKCoreWebView::refreshSDKCoreAndNotifyObserver(const std::shared_ptr<DVASDKCoreWebViewNotification>& observer) {
    willRefreshSDKCore();
    // The page counts as requested from this moment, not from the main-thread
    // turn that loads it: commands sent in between would otherwise go to the
    // page being replaced, whose answers (navigations of its own) cancel the
    // new page's load.
    bool startLoad = false;
    // Test and change share one block so that two callers cannot both start a load. If two threads
    // refresh a loaded page, the first sets load requested and gets startLoad true; the second
    // finds it loading and keeps false.
    lockQueue_->sync([&] {
        if (isLoading(locked_->state)) return;
        locked_->state = DVASDKCoreWebViewStateLoadRequested;
        startLoad = true;
    });
    auto self = selfWebView();
    platform::DispatchQueue::main()->async([self, observer, startLoad] {
        if (startLoad) {
            // What the page being replaced asked for answers no one now.
            if (self->SDKCoreZMSGHandler_) self->SDKCoreZMSGHandler_->pageDidEnd();
            // This timing is ended in adViewDidFinishLoad or cancelled in pageLoadDidFail.
            if (auto recorder = self->CSI_->timeRecorderForAction(kLoadAction))
                recorder->startTimingVariableWithName(kPageLoadVariable);
            // The page is loaded anew in a fresh engine view when the old
            // one answered calls: only that gives back what the engine kept
            // for each of its messages.
            self->adView_->renewEngineViewOfUsedPage();
            self->adView_->loadRequest(platform::URLRequest::withURLString(self->pageURLString_));
        }
        // Also done when another load was already running: the observer then shares that load's
        // outcome. A null observer is ignored, but the load still starts.
        self->addObserverForOneTimeNotification(observer);
    });
}

// ---- State ----

int DVASDKCoreWebView::state() const {
    // The read waits behind blocks already queued, so setState followed by state() on one thread
    // gives the new value.
    int state = 0;
    lockQueue_->sync([&] { state = locked_->state; });
    return state;
}

void DVASDKCoreWebView::setState(int state) {
    // The block captures locked_ and not this object, so it does not touch the object when it
    // runs.
    lockQueue_->async([locked = locked_, state] { locked->state = state; });
}

bool DVASDKCoreWebView::hasSDKCoreLoadedAtLeastOnce() const {
    bool loaded = false;
    lockQueue_->sync([&] { loaded = locked_->hasSDKCoreLoadedAtLeastOnce; });
    return loaded;
}

void DVASDKCoreWebView::setHasSDKCoreLoadedAtLeastOnce(bool loaded) {
    lockQueue_->async([locked = locked_, loaded] { locked->hasSDKCoreLoadedAtLeastOnce = loaded; });
}

// ---- Script commands ----

namespace {
// Runs on lockQueue_. A command arriving after a failed load is dropped, while those held before
// the failure stay for the next page that loads. At the limit the oldest makes room, so the queue
// never grows past kDVASDKCoreMaxPendingCommands.
void holdCommand(std::deque<std::string>& held, int state, std::string command) {
    if (state == DVASDKCoreWebViewStateFailed) return;
    if (held.size() >= kDVASDKCoreMaxPendingCommands) held.pop_front();
    held.push_back(std::move(command));
}
} // namespace

// Commands leave the queue only on the main thread, each taking turn right
// after being taken out, so they reach the page in the order they came in
// whichever thread sent them. A command sent on the main thread to a loaded
// page goes out in the same turn, with no hop through the main queue (the
// serial queue holds it before the take that follows).
void DVASDKCoreWebView::enqueueJavaScriptCommand(const std::string& command) {
    lockQueue_->async([locked = locked_, command] { holdCommand(locked->pendingJSCommands, locked->state, command); });
    dispatchPendingJavaScriptCommands();
}

void DVASDKCoreWebView::dispatchPendingJavaScriptCommands() {
    auto send = [queue = lockQueue_, locked = locked_, adView = adView_] {
        std::deque<std::string> ready;
        // The whole queue is taken in one swap, so no command can be sent twice; if the page is
        // not loaded, nothing is taken. Scripts run after the block so that lockQueue_ is free
        // meanwhile.
        queue->sync([&] {
            if (locked->state == DVASDKCoreWebViewStateLoaded) ready.swap(locked->pendingJSCommands);
        });
        for (const auto& script : ready) adView->executeJavaScriptAsynchronouslyFromString(script);
    };
    if (platform::DispatchQueue::main()->isCurrent()) send();
    else platform::DispatchQueue::main()->async(std::move(send));
}

std::vector<std::string> DVASDKCoreWebView::pendingJavaScriptCommands() const {
    std::vector<std::string> commands;
    lockQueue_->sync([&] { commands.assign(locked_->pendingJSCommands.begin(), locked_->pendingJSCommands.end()); });
    return commands;
}

void DVASDKCoreWebView::postJSNotificationUserInfo(const std::string& name,
                                                   const std::optional<platform::Dictionary>& userInfo) {
    // Goes straight to the view: unlike script commands, it is neither held nor checked against
    // the page state here.
    adView_->postJSNotificationUserInfo(name, userInfo);
}

// A refresh calls this before the new page's timing starts, so the report goes out ahead of that
// measurement.
void DVASDKCoreWebView::willRefreshSDKCore() { CSI_->sendReport(); }

std::shared_ptr<DVACSI> DVASDKCoreWebView::CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>&) { return CSI_; }

// ---- Web view callbacks (main thread) ----

std::optional<bool> DVASDKCoreWebView::adViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    platform::assertIsMainThread();
    // The state decides. During navigation everything is refused, the page's own messages
    // included; otherwise the page's address is let through, and a loaded page may also send
    // notification URLs.
    const int state = this->state();
    if (state == DVASDKCoreWebViewStatePageNavigationStarted) {
        // The page's own load sent to another address (the server redirected
        // it) is refused like everything else now, which ends that load: it
        // has failed, or the page would stay loading and its observers and
        // every job wait for good.
        const platform::URLPtr& url = request.URL();
        // Equal request and main-document addresses mark a navigation of the whole page. If page P
        // is redirected to Q, both are Q and the load fails; a frame asking for Q inside P has
        // main document P and is merely refused.
        if (url && url->absoluteString() != pageURLString_ && request.mainDocumentURL() &&
            request.mainDocumentURL()->absoluteString() == url->absoluteString() &&
            !DVANotification::isNotificationURL(url)) {
            pageLoadDidFail();
            notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
        }
        return false;
    }
    if (request.URL() && request.URL()->absoluteString() == pageURLString_) {
        setState(DVASDKCoreWebViewStatePageNavigationStarted);
        return true;
    }
    if (state == DVASDKCoreWebViewStateLoaded && DVANotification::isNotificationURL(request.URL())) {
        // The first handler to take the message ends the search. The delegate comes last, and no
        // answer from it counts as permission.
        if (SDKCoreZMSGHandler_ && SDKCoreZMSGHandler_->handleRequestAdView(request, adView)) return false;
        if (activeViewZMSGHandler_->handleRequestAdView(request, adView)) return false;
        return adViewDelegate_->adViewShouldStartLoadWithRequestNavigationType(adView, request, type).value_or(true);
    }
    return false;
}

bool DVASDKCoreWebView::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    platform::assertIsMainThread();
    // A finish arriving in another state, such as after a refused redirect marked the load failed,
    // must not turn it into loaded.
    if (state() == DVASDKCoreWebViewStatePageNavigationStarted) {
        if (auto recorder = CSI_->timeRecorderForAction(kLoadAction))
            recorder->endTimingVariableWithName(kPageLoadVariable);
        setState(DVASDKCoreWebViewStateLoaded);
        setHasSDKCoreLoadedAtLeastOnce(true);
    }
    adViewDelegate_->adViewDidFinishLoad(adView);
    // Must follow setState: the queued change to loaded runs before the take inside this call.
    // Held commands go out in this turn, ahead of the observers, whose notices wait for later
    // main-queue turns.
    dispatchPendingJavaScriptCommands();
    notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
    return true;
}

bool DVASDKCoreWebView::adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) {
    platform::assertIsMainThread();
    const platform::Value& failing = error.userInfo.get(platform::kErrorFailingURLStringKey);
    // Only a failure of the page's own address fails the load. After any other error the state
    // stands, and the notice below does nothing while the page is still loading.
    if (failing.isString() && *failing.asString() == pageURLString_) pageLoadDidFail();
    adViewDelegate_->adViewDidFailLoadWithError(adView, error);
    notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
    return true;
}

// Callers must ask for the observers to be notified afterwards, as this only cancels the timing
// and sets the state.
void DVASDKCoreWebView::pageLoadDidFail() {
    if (auto recorder = CSI_->timeRecorderForAction(kLoadAction)) recorder->cancelTimingVariableWithName(kPageLoadVariable);
    setState(DVASDKCoreWebViewStateFailed);
}

bool DVASDKCoreWebView::adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>&,
                                                             const platform::Error& error) {
    platform::assertIsMainThread();
    // A page never asked for has nothing to lose. A load under way when the
    // process ends is reported failed just before the end: that page is lost
    // as well, not failed, or the script jobs waiting for it would wait for
    // some later job to reload it.
    bool lost = false;
    // Back in the initial state, the page can be requested again by a refresh. Held commands are
    // kept for it.
    lockQueue_->sync([&] {
        lost = locked_->state != DVASDKCoreWebViewStateInitial;
        if (lost) locked_->state = DVASDKCoreWebViewStateInitial;
    });
    if (lost && SDKCoreZMSGHandler_) SDKCoreZMSGHandler_->pageDidEnd();
    if (lost && processEndedHandler_) processEndedHandler_(selfWebView(), error);
    return true;
}

// ---- Active-view registry ----

void DVASDKCoreWebView::setActiveViewObserverForActiveViewID(const std::shared_ptr<DVAAdViewActiveViewMonitoring>& observer,
                                                             std::uint64_t activeViewID) {
    // The registry does not keep observers alive. The first observer for an ID holds it until its
    // entry is erased, and a null or already released one is not added.
    std::weak_ptr<DVAAdViewActiveViewMonitoring> weak = observer;
    lockQueue_->async([locked = locked_, weak, activeViewID] {
        if (weak.expired() || locked->activeViewObservers.count(activeViewID)) return;
        locked->activeViewObservers[activeViewID] = weak;
        locked->runningActiveViewObserverIdentifiers.insert(activeViewID);
    });
}

void DVASDKCoreWebView::removeActiveViewObserverForActiveViewID(std::uint64_t activeViewID) {
    // Only the observer goes. With ID 7 removed here, 7 stays among the running identifiers and
    // isActiveViewRunning remains true until an untrack message or clearAllActiveViewInstances.
    lockQueue_->sync([&] { locked_->activeViewObservers.erase(activeViewID); });
}

void DVASDKCoreWebView::clearAllActiveViewInstances() {
    std::vector<std::weak_ptr<DVAAdViewActiveViewMonitoring>> observers;
    lockQueue_->sync([&] {
        locked_->runningActiveViewObserverIdentifiers.clear();
        for (auto& [id, observer] : locked_->activeViewObservers) observers.push_back(observer);
        locked_->activeViewObservers.clear();
    });
    // Observers are told after the registry is emptied and outside the queue, so they may call
    // back into it. This runs on the caller's thread, not through the main queue.
    for (auto& weak : observers)
        if (auto observer = weak.lock()) observer->activeViewMonitoringDidStop(kDVASDKCoreActiveViewReceiver);
}

bool DVASDKCoreWebView::isActiveViewRunning() const {
    bool running = false;
    lockQueue_->sync([&] { running = !locked_->runningActiveViewObserverIdentifiers.empty(); });
    return running;
}

std::shared_ptr<DVAAdViewActiveViewMonitoring> DVASDKCoreWebView::activeViewObserverForID(std::uint64_t activeViewID) const {
    // Null means the ID is unknown or its observer has been released.
    std::shared_ptr<DVAAdViewActiveViewMonitoring> observer;
    lockQueue_->sync([&] {
        auto entry = locked_->activeViewObservers.find(activeViewID);
        if (entry != locked_->activeViewObservers.end()) observer = entry->second.lock();
    });
    return observer;
}

void DVASDKCoreWebView::activeViewZMSGHandlerDidReceiveUntrackNotificationForActiveViewID(
    const std::shared_ptr<DVAActiveViewZMSGHandler>&, std::uint64_t activeViewID) {
    std::weak_ptr<DVAAdViewActiveViewMonitoring> observer;
    lockQueue_->sync([&] {
        auto entry = locked_->activeViewObservers.find(activeViewID);
        // Copied before the erase, or there would be no one left to tell. For an unknown ID it
        // stays empty and the main-queue block does nothing.
        if (entry != locked_->activeViewObservers.end()) observer = entry->second;
        locked_->runningActiveViewObserverIdentifiers.erase(activeViewID);
        locked_->activeViewObservers.erase(activeViewID);
    });
    platform::DispatchQueue::main()->async([observer] {
        if (auto strong = observer.lock()) strong->activeViewMonitoringDidStop(kDVASDKCoreActiveViewReceiver);
    });
}

void DVASDKCoreWebView::activeViewZMSGHandlerDidReceiveVisibilityNotificationForActiveViewID(
    const std::shared_ptr<DVAActiveViewZMSGHandler>&, bool visible, std::uint64_t activeViewID) {
    // Held weakly across the hop, so a waiting visibility change does not prolong the observer's
    // life. The registry entry stays in place for further changes.
    std::weak_ptr<DVAAdViewActiveViewMonitoring> observer = activeViewObserverForID(activeViewID);
    platform::DispatchQueue::main()->async([observer, visible] {
        if (auto strong = observer.lock()) strong->activeViewVisibilityChanged(visible);
    });
}
