#pragma once
// DVAAdPageWatch: the page budget's watch over the page of one web view. It
// keeps the page's budget (DVAAdPageBudget) and gives it what the view's
// engine tells of the page: its web process's CPU and what it downloaded
// (read every kDVAAdViewBudgetInterval seconds on the clock while a page is
// shown, the downloads also each time they grow), the messages the engine
// refused to hold for it while the app was busy, the scripts it left unrun,
// and its navigations and messages as its owner decides on them. A page over
// its budget is stopped here, the one way for every owner: the log names the
// ad and says why; the page is discarded with its engine view, and with its
// web process when the view runs in one of its own, so what it still had
// under way ends at once; an empty page is shown; and the owner hears it on a
// later main-queue turn, as it hears a page gone with its process.
//
// The ad view (DVAAdView) keeps one for its pages, and so does every ad page
// shown in a plain web view (the HTML mediation adapter's, a search
// banner's), each in a web process of its own: one budget and one stop path
// for every ad page, and the process's own watches (liveness, memory) besides.
//
// Main thread only (platform::assertIsMainThread). The web view and the
// owner are held weakly; a watch outlives neither usefully.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/web/PageRequests.h"
#include "sdk/render/DVAAdPageBudget.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class Timer;
class WebViewBase;
}

// How often a shown page's CPU and downloads are read into its budget (seconds).
inline constexpr double kDVAAdViewBudgetInterval = 1;
// The error an owner hears with a page the watch stopped.
inline constexpr const char* kDVAAdViewErrorDomain = "com.dovade.zizad.adview";
inline constexpr long kDVAAdViewErrorPageStopped = 1;

// Who counts the page's script messages ("zmsg:" navigations).
enum class DVAAdPageMessages {
    // The owner's message handlers, as they take each one (the ad view's).
    CountedByHandlers,
    // The watch, at the navigation question (admitNavigation): an owner that
    // reads the page's messages there itself (a search banner).
    CountedWhenAsked,
};

// What the watch asks of the page's owner. Every method but the last is
// optional (a default body answers "not implemented").
class DVAAdPageWatchOwner {
public:
    virtual ~DVAAdPageWatchOwner() = default;
    // The ad unit whose ad the page shows, for the log (nullopt: not known).
    virtual std::optional<std::string> adUnitIDOfWatchedPage() const { return std::nullopt; }
    // The address the log quotes (nullptr: the web view's own).
    virtual platform::URLPtr addressOfWatchedPage() const { return nullptr; }
    // The page is about to be stopped: what the owner did for it ends.
    virtual void watchedPageWillStop() {}
    // Shows an empty page in place of the stopped one; false: not implemented
    // (the watch has the engine load one).
    virtual bool showEmptyPageInPlaceOfStoppedPage() { return false; }
    // The page was stopped (a later main-queue turn); the error, of
    // kDVAAdViewErrorDomain, says why. The owner takes it as the end of the
    // page's process: its ad failed.
    virtual void watchedPageWasStopped(const platform::Error& error) = 0;
};

class DVAAdPageWatch : public std::enable_shared_from_this<DVAAdPageWatch> {
public:
    static std::shared_ptr<DVAAdPageWatch> create(const std::shared_ptr<platform::WebViewBase>& webView,
                                                  const std::shared_ptr<DVAAdPageWatchOwner>& owner,
                                                  DVAAdPageMessages messages);
    ~DVAAdPageWatch();
    DVAAdPageWatch(const DVAAdPageWatch&) = delete;
    DVAAdPageWatch& operator=(const DVAAdPageWatch&) = delete;

    const std::shared_ptr<DVAAdPageBudget>& budget() const { return budget_; }
    // New limits: the budget's, and no more navigations held for the page
    // while the app is busy than its held bound and their byte burst (a page
    // that asks more is stopped at once).
    void setLimits(const DVAAdPageLimits& limits);
    // Where the page's CPU is read from (by default the web view's process
    // usage, shared out evenly among the views that process runs; none: no
    // CPU is counted).
    using CPUSampler = std::function<std::optional<DVAAdPageCPUSample>()>;
    void setCPUSampler(CPUSampler sampler) { CPUSampler_ = std::move(sampler); }

    // New content (or another page of the history): a fresh budget, nothing
    // stopped, and the budget's looks every kDVAAdViewBudgetInterval seconds.
    void startPage();
    // The page asks to navigate (its top frame or a frame): false when it may
    // not (a stopped page may load only the empty page in its place; a page
    // past its totals, or over its budget with this one, is stopped); nullopt
    // when the budget has nothing against it. A script message counts as a
    // message when the watch counts them (DVAAdPageMessages::CountedWhenAsked).
    std::optional<bool> admitNavigation(const platform::URLRequest& request);
    // The page navigates or asks an MRAID resize or expansion: false when it
    // may not (stopped, or over its budget with this one, which stops it).
    bool admitActivity(DVAAdPageActivity activity);
    // Stops the page for going over its budget (the budget's reason, or the one given).
    void stopPage();
    void stopPage(std::string reason);
    // Whether the page was stopped and no new content has started since.
    bool isPageStopped() const { return pageStopped_; }

private:
    DVAAdPageWatch(std::weak_ptr<platform::WebViewBase> webView, std::weak_ptr<DVAAdPageWatchOwner> owner,
                   DVAAdPageMessages messages);
    void watchEngine();
    // The budget's look: CPU, downloads and unrun scripts.
    void chargePageUsage();
    // What the page downloaded since the last look.
    DVAAdPageBudget::Verdict chargePageDownloads();
    // Charges the page the app's CPU for the sub-resource work it asked since the last look.
    void chargePageRequests();
    // A sub-resource request of the page, asked from inside the engine's
    // request: whether it may be taken. One that overdraws the allowance
    // stops the page from the main queue.
    bool admitPageRequest();
    // Stops the page once its navigations are past its totals; true when it is stopped.
    bool stopPagePastItsTotals();
    // "Stopped the ad of ad unit U (address): reason."
    std::string stopMessage() const;

    std::weak_ptr<platform::WebViewBase> webView_;
    std::weak_ptr<DVAAdPageWatchOwner> owner_;
    const DVAAdPageMessages messages_;
    std::shared_ptr<DVAAdPageBudget> budget_ = std::make_shared<DVAAdPageBudget>();
    CPUSampler CPUSampler_;
    std::shared_ptr<platform::Timer> timer_;
    // The engine view's download counts (bytes, responses without a length),
    // and the app's work for the page, at the last reading.
    std::uint64_t downloadsRead_ = 0;
    std::uint64_t uncountedRead_ = 0;
    platform::PageRequests::Work requestsRead_;
    bool pageStopped_ = false;
};
