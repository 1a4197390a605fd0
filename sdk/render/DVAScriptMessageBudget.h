#pragma once
// DVAScriptMessageBudget: what one page may send the SDK as script messages
// ("zmsg" URLs). Every message costs one from a count allowance and its
// length from a byte allowance; both fill up again at a steady rate up to a
// burst. A page that overdraws either one is over its budget: the ad view
// stops it (DVAAdView::stopPageOverMessageBudget), and whatever it still
// sends is dropped until new content loads. Apart from that, messages taken
// but not yet offered to the handlers are bounded in count and bytes (the
// main thread is behind): a message past those bounds is dropped, and so is
// one longer than any message the SDK takes. Each message the web engine
// turns into a navigation of the page holds its bytes, several times over,
// as long as the page lives: the budget is what bounds that, and stopping
// the page is what gives it back.
//
// Why these numbers: an ad page sends a few dozen messages at its start
// (load delay, CSI, analytics, video and MRAID state), each of a few kB at
// most, and then a few a second at most (video progress, visibility). A
// hundred a second with bursts of five hundred, and half a MiB a second with
// bursts of one MiB, leave those ten times their need; a page that sends a
// message per task (thousands a second) is stopped within a fraction of a
// second, and one that sends a message longer than the byte burst (each costs
// the app ten times its length or more while the engine hands it over) at
// that message. The SDK core page's own messages answer ad requests and may
// each carry a whole ad of a few hundred kB, for several slots at once; its
// bounds fit the largest burst the SDK itself makes (kDVASDKCoreLargestBurst).
//
// However slowly a page sends, what the engine keeps for its messages lives
// as long as the engine view that showed it: a page's messages are bounded in
// all too (pageNavigations, pageNavigationBytes), and a page past either is
// stopped like one over its rate. An ad page sends a few dozen messages at
// its start and a few a second while it plays a video: three thousand is
// minutes of that, and 16 MiB of addresses costs the app some tens of MB
// while the page lives (a banner's page is replaced at its refresh, every
// 30 s, in a fresh engine view).
//
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>

// Longest script message URL taken (bytes).
inline constexpr std::size_t kDVAMaxZMSGURLLength = 2 * 1024 * 1024;

struct DVAScriptMessageLimits {
    // Messages taken and not yet offered to the handlers.
    std::size_t pendingMessages = 512;
    std::size_t pendingBytes = 4 * 1024 * 1024;
    // The steady rates and the bursts of the two allowances.
    double messagesPerSecond = 100;
    double messageBurst = 500;
    double bytesPerSecond = 512 * 1024;
    double byteBurst = 1024 * 1024;
    // Navigations (messages) held for the page while the app is busy
    // (platform::WebViewCore::setHeldNavigationBounds); their bytes are the byte burst.
    std::size_t heldNavigations = 256;
    // What one page may make in all: navigations (messages and any other)
    // and the bytes of their addresses.
    std::uint64_t pageNavigations = 3000;
    std::uint64_t pageNavigationBytes = 16u << 20;
};

// The largest burst the SDK itself has the SDK core page answer: ad-URL calls
// at once, each answered by one message ("loadAdURL", a few kB). Every slot of
// an app asking at once is a few dozen (three banner areas, an interstitial
// pool of up to ten keys five deep, ad loaders and their support pages); a
// thousand at once is what the SDK is measured with (bench/bridge_bench),
// and what its bounds take, with room for a second message a call.
inline constexpr std::size_t kDVASDKCoreLargestBurst = 1000;

// The SDK core page's limits (see above). It lives for the process and is
// loaded again each hour (in a fresh engine view, since it carried
// messages): its totals take an hour of ad requests of many slots refreshing
// every few seconds.
inline constexpr DVAScriptMessageLimits kDVASDKCorePageMessageLimits{
    .pendingMessages = 2 * kDVASDKCoreLargestBurst,
    .pendingBytes = 16u << 20,
    .messageBurst = 2 * kDVASDKCoreLargestBurst,
    .byteBurst = 16u << 20,
    .heldNavigations = 2 * kDVASDKCoreLargestBurst,
    .pageNavigations = 20000,
    .pageNavigationBytes = 64u << 20,
};

class DVAScriptMessageBudget {
public:
    enum class Verdict {
        Take,  // within the budget: offer it
        Drop,  // dropped (too long, too much waiting, or the page was stopped)
        Stop,  // this one overdrew the budget: stop the page
    };

    explicit DVAScriptMessageBudget(DVAScriptMessageLimits limits = {}) : limits_(limits) {}

    // A message of `bytes` arrives at `now` (monotonic seconds). A taken one
    // counts as pending until `offered`.
    Verdict admit(std::size_t bytes, double now);
    // A taken message has left the queue (offered, or dropped on its way).
    void offered(std::size_t bytes);

    // Stops the page for `reason` (for the log), as a message over the budget would.
    void stop(std::string reason);
    // A new page: full allowances and nothing stopped. Messages of the old
    // page still on their way stay pending until they are offered.
    void startPage();
    // How many pages were stopped so far: messages of a stopped page still on
    // their way are dropped (they compare the count they came in under).
    std::uint64_t stops() const { return stops_; }
    bool isStopped() const { return stopped_; }
    // Why the page was stopped ("1,000 messages within …"), for the log.
    const std::string& stopReason() const { return stopReason_; }

    // The page's messages dropped so far, unstopped: too long, or past what
    // waits for the main thread.
    std::uint64_t dropped() const { return dropped_; }
    std::size_t pendingMessages() const { return pendingMessages_; }
    std::size_t pendingBytes() const { return pendingBytes_; }
    const DVAScriptMessageLimits& limits() const { return limits_; }
    // New limits, with full allowances.
    void setLimits(const DVAScriptMessageLimits& limits);

private:
    void refill(double now);

    DVAScriptMessageLimits limits_;
    double messages_ = limits_.messageBurst;
    double bytes_ = limits_.byteBurst;
    double last_ = -1;  // no message yet
    std::size_t pendingMessages_ = 0;
    std::size_t pendingBytes_ = 0;
    std::uint64_t stops_ = 0;
    bool stopped_ = false;
    std::string stopReason_;
    // What this page sent so far, for the log.
    std::uint64_t sentMessages_ = 0;
    std::uint64_t sentBytes_ = 0;
    double firstSent_ = 0;
    std::uint64_t dropped_ = 0;
};
