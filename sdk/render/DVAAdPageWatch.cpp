#include "sdk/render/DVAAdPageWatch.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/dispatch/Timer.h"
#include "platform/web/WebViewBase.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/web/DVANotification.h"

#include <limits>
#include <utility>

namespace {
// The longest page address a log line quotes.
constexpr std::size_t kLoggedPageAddressLength = 200;
constexpr const char* kEmptyPageAddress = "about:blank";
} // namespace

std::shared_ptr<DVAAdPageWatch> DVAAdPageWatch::create(const std::shared_ptr<platform::WebViewBase>& webView,
                                                       const std::shared_ptr<DVAAdPageWatchOwner>& owner,
                                                       DVAAdPageMessages messages) {
    platform::assertIsMainThread();
    std::shared_ptr<DVAAdPageWatch> watch(new DVAAdPageWatch(webView, owner, messages));
    watch->watchEngine();
    watch->setLimits({});
    return watch;
}

DVAAdPageWatch::DVAAdPageWatch(std::weak_ptr<platform::WebViewBase> webView, std::weak_ptr<DVAAdPageWatchOwner> owner,
                               DVAAdPageMessages messages)
    : webView_(std::move(webView)), owner_(std::move(owner)), messages_(messages) {
    // The page's CPU is its web process's, with that process's share of the
    // engine's network process: shared out evenly among the views whose pages
    // that process runs (a page with a process of its own takes it all).
    CPUSampler_ = [weakWebView = webView_] {
        auto webView = weakWebView.lock();
        const auto usage = webView ? webView->webProcessUsage() : std::nullopt;
        return usage ? std::optional<DVAAdPageCPUSample>(DVAAdPageCPUSample{usage->processIdentifier, usage->cpuSeconds,
                                                                            usage->viewsSharingProcess,
                                                                            usage->cpuSecondsAtViewStart,
                                                                            usage->networkCPUSeconds,
                                                                            usage->networkCeilingEnds})
                     : std::nullopt;
    };
}

DVAAdPageWatch::~DVAAdPageWatch() {
    if (timer_) timer_->invalidate();
}

void DVAAdPageWatch::watchEngine() {
    auto webView = webView_.lock();
    if (!webView) return;
    std::weak_ptr<DVAAdPageWatch> weakSelf = weak_from_this();
    // A page that asks more navigations (messages) than can wait while the
    // app is busy is over its budget too: its messages would reach the budget
    // only late, and some never.
    webView->setNavigationsRefusedHandler([weakSelf](std::size_t refused) {
        auto watch = weakSelf.lock();
        if (!watch || watch->pageStopped_) return;
        watch->stopPage("its page sent more messages than can wait for the app (" + std::to_string(refused) +
                        " refused)");
    });
    // What the page downloads is weighed as it comes: at a fast link a
    // second's look would let it take many times its allowance first.
    webView->setDownloadsGrewHandler([weakSelf] {
        if (auto watch = weakSelf.lock(); watch && watch->chargePageDownloads() == DVAAdPageBudget::Verdict::Stop)
            watch->stopPage();
    });
    webView->setSubresourceAdmission([weakSelf] {
        auto watch = weakSelf.lock();
        return !watch || watch->admitPageRequest();
    });
}

void DVAAdPageWatch::setLimits(const DVAAdPageLimits& limits) {
    platform::assertIsMainThread();
    budget_->setLimits(limits);
    if (auto webView = webView_.lock()) {
        webView->setHeldNavigationBounds(limits.heldNavigations, static_cast<std::size_t>(limits.byteBurst));
        webView->setUncountedLoads(limits.bytesBeforeTap == std::numeric_limits<std::uint64_t>::max()
                                       ? platform::UncountedLoads::Allowed
                                       : platform::UncountedLoads::Refused);
    }
}

void DVAAdPageWatch::startPage() {
    platform::assertIsMainThread();
    pageStopped_ = false;
    budget_->startPage();
    auto webView = webView_.lock();
    downloadsRead_ = webView ? webView->downloadedBytes() : 0;
    uncountedRead_ = webView ? webView->uncountedDownloads() : 0;
    requestsRead_ = webView ? webView->subresourceWork() : platform::PageRequests::Work{};
    if (timer_ && timer_->isValid()) return;
    timer_ = platform::Timer::create(platform::Seconds(kDVAAdViewBudgetInterval), true,
                                     [weakSelf = weak_from_this()](const auto&) {
        if (auto watch = weakSelf.lock()) watch->chargePageUsage();
    });
    platform::RunLoop::main().addTimer(timer_, platform::kRunLoopCommonModes);
}

void DVAAdPageWatch::chargePageUsage() {
    platform::assertIsMainThread();
    if (pageStopped_ || webView_.expired()) return;
    const double now = platform::Clock::current()->monotonic();
    chargePageRequests();
    const auto sample = CPUSampler_ ? CPUSampler_() : std::nullopt;
    auto verdict = sample ? budget_->admitCPUSample(*sample, now) : budget_->weighCPU(now);
    if (verdict == DVAAdPageBudget::Verdict::Take) verdict = chargePageDownloads();
    if (verdict == DVAAdPageBudget::Verdict::Take) verdict = budget_->lookAtUnrunScripts(kDVAAdViewBudgetInterval);
    if (verdict == DVAAdPageBudget::Verdict::Stop) stopPage();
}

DVAAdPageBudget::Verdict DVAAdPageWatch::chargePageDownloads() {
    platform::assertIsMainThread();
    auto webView = webView_.lock();
    if (pageStopped_ || !webView) return DVAAdPageBudget::Verdict::Take;
    // A new engine view (the page was discarded, its process ended) counts from nothing.
    const auto grownBy = [](std::uint64_t total, std::uint64_t& read) {
        const std::uint64_t before = std::exchange(read, total);
        return total >= before ? total - before : total;
    };
    const std::uint64_t more = grownBy(webView->downloadedBytes(), downloadsRead_);
    const std::uint64_t uncounted = grownBy(webView->uncountedDownloads(), uncountedRead_);
    auto verdict = more ? budget_->admitDownloadedBytes(more) : DVAAdPageBudget::Verdict::Take;
    if (uncounted && verdict == DVAAdPageBudget::Verdict::Take) verdict = budget_->admitUncountedDownload();
    return verdict;
}

void DVAAdPageWatch::chargePageRequests() {
    auto webView = webView_.lock();
    if (!webView) return;
    // A new engine view (the page was discarded, its process ended) counts from nothing.
    const platform::PageRequests::Work work = webView->subresourceWork();
    const platform::PageRequests::Work& read = requestsRead_;
    const bool fresh = work.taken < read.taken || work.refused < read.refused || work.bytes < read.bytes;
    const auto more = [&](std::uint64_t now, std::uint64_t before) {
        return static_cast<double>(fresh ? now : now - before);
    };
    budget_->chargeAppCPU(DVAAppWorkCost::kRequest * more(work.taken, read.taken) +
                          DVAAppWorkCost::kRefusedRequest * more(work.refused, read.refused) +
                          DVAAppWorkCost::kRequestMiB * more(work.bytes, read.bytes) / (1 << 20));
    requestsRead_ = work;
}

bool DVAAdPageWatch::admitPageRequest() {
    platform::assertIsMainThread();
    if (pageStopped_) return false;
    const auto verdict =
        budget_->admitActivity(DVAAdPageActivity::SubresourceRequest, platform::Clock::current()->monotonic());
    if (verdict == DVAAdPageBudget::Verdict::Stop) {
        // Not from inside the engine's request: the page's view goes with it.
        platform::DispatchQueue::main()->async([weakSelf = weak_from_this(), stops = budget_->stops()] {
            if (auto watch = weakSelf.lock(); watch && watch->budget_->isStopped() && watch->budget_->stops() == stops)
                watch->stopPage();
        });
    }
    return verdict == DVAAdPageBudget::Verdict::Take;
}

bool DVAAdPageWatch::admitActivity(DVAAdPageActivity activity) {
    platform::assertIsMainThread();
    if (pageStopped_) return false;
    switch (budget_->admitActivity(activity, platform::Clock::current()->monotonic())) {
    case DVAAdPageBudget::Verdict::Take: return true;
    case DVAAdPageBudget::Verdict::Stop: stopPage(); return false;
    case DVAAdPageBudget::Verdict::Drop: return false;
    }
    return false;
}

std::optional<bool> DVAAdPageWatch::admitNavigation(const platform::URLRequest& request) {
    platform::assertIsMainThread();
    // In place of a stopped page only the empty page loads.
    if (pageStopped_) return request.URL() && request.URL()->absoluteString() == kEmptyPageAddress;
    if (stopPagePastItsTotals()) return false;
    // Each navigation, of the top frame or a frame, costs the app's main
    // thread a question like this one: it counts in the page's budget. A
    // message counts once, as a message.
    if (!DVANotification::isNotificationURL(request.URL()))
        return admitActivity(DVAAdPageActivity::Navigation) ? std::nullopt : std::optional<bool>(false);
    if (messages_ == DVAAdPageMessages::CountedByHandlers) return std::nullopt;
    const std::size_t bytes = request.URL()->absoluteString().size();
    switch (budget_->admit(bytes, platform::Clock::current()->monotonic())) {
    case DVAAdPageBudget::Verdict::Take:
        // Read by the owner as it answers: nothing of it waits.
        budget_->offered(bytes);
        return std::nullopt;
    case DVAAdPageBudget::Verdict::Stop: stopPage(); return false;
    case DVAAdPageBudget::Verdict::Drop: return false;
    }
    return false;
}

bool DVAAdPageWatch::stopPagePastItsTotals() {
    auto webView = webView_.lock();
    if (!webView) return false;
    const auto& limits = budget_->limits();
    const std::uint64_t navigations = webView->core()->pageNavigations();
    const std::uint64_t bytes = webView->core()->pageNavigationBytes();
    if (navigations <= limits.pageNavigations && bytes <= limits.pageNavigationBytes) return false;
    stopPage("its page sent " + std::to_string(navigations) + " navigations (" + std::to_string(bytes) +
             " bytes) in all, over its total for one page");
    return true;
}

std::string DVAAdPageWatch::stopMessage() const {
    auto owner = owner_.lock();
    auto webView = webView_.lock();
    const std::optional<std::string> adUnitID = owner ? owner->adUnitIDOfWatchedPage() : std::nullopt;
    platform::URLPtr shown = owner ? owner->addressOfWatchedPage() : nullptr;
    if (!shown && webView) shown = platform::URL::create(webView->core()->currentURL());
    std::string address = shown ? shown->absoluteString().substr(0, kLoggedPageAddressLength) : std::string();
    if (shown && shown->absoluteString().size() > kLoggedPageAddressLength) address += "…";
    return "Stopped " + (adUnitID ? "the ad of ad unit " + *adUnitID : std::string("the ad view's page")) +
           (shown ? " (" + address + ")" : std::string()) + ": " + budget_->stopReason() + ".";
}

void DVAAdPageWatch::stopPage(std::string reason) {
    budget_->stop(std::move(reason));
    stopPage();
}

void DVAAdPageWatch::stopPage() {
    platform::assertIsMainThread();
    auto webView = webView_.lock();
    if (pageStopped_ || !webView) return;
    pageStopped_ = true;
    const std::string message = stopMessage();
    DVALogger::sharedInstance()->logPublicMessage(message);
    auto owner = owner_.lock();
    if (owner) owner->watchedPageWillStop();
    // The page is discarded with its engine view, rather than replaced: a
    // page that goes on sending messages would cancel the empty page's load
    // each time, as often as the view starts it again, and live on; and only
    // the view's end frees what the engine keeps for each message it sent.
    // A process of the page's own ends with it, and with it what the page
    // still had under way (a thousand frames winding down cost the app's
    // main thread more than the page did before it was stopped).
    webView->discardPage(platform::WebViewCore::DiscardedProcess::Ended);
    if (!owner || !owner->showEmptyPageInPlaceOfStoppedPage()) {
        webView->core()->stopLoading();
        webView->core()->loadHTML(std::string(), nullptr);
    }
    // Told from the main queue, not from inside the navigation decision that
    // brought the last message: the owner may load new content at once.
    platform::DispatchQueue::main()->async([weakOwner = owner_, message] {
        if (auto owner = weakOwner.lock())
            owner->watchedPageWasStopped(
                platform::Error::withDescription(kDVAAdViewErrorDomain, kDVAAdViewErrorPageStopped, message));
    });
}
