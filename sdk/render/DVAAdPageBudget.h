#pragma once
// DVAAdPageBudget: what one page may take from the app and the machine, and
// the one decision to stop it. It keeps the page's script messages, its
// navigations (of its top frame and its frames), its MRAID resize and expand
// requests, its CPU (samples of its web process, workers included) and what
// it downloads before a tap. A page that overdraws any of them is over its
// budget: the ad view stops it (DVAAdView::stopPageOverBudget), the log says
// which allowance and by how much, and whatever the page still sends is
// dropped until new content loads.
//
// Messages ("zmsg" URLs): every message costs one from a count allowance and
// its length from a byte allowance; both fill up again at a steady rate up
// to a burst. Apart from that, messages taken but not yet offered to the
// handlers are bounded in count and bytes (the main thread is behind): a
// message past those bounds is dropped, and so is one longer than any
// message the SDK takes. Each message the web engine turns into a
// navigation of the page holds its bytes, several times over, as long as
// the page lives: the budget is what bounds that, and stopping the page is
// what gives it back.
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
// Navigations (of the top frame and of frames: the engine does not say
// reliably which frame a navigation is for), MRAID requests and sub-resource
// requests (a page's fetches, pictures and scripts, which the app loads for
// it) each cost the app's main thread work, so each has an allowance like the
// messages'.
// An ad's top frame navigates for its own load and a redirect or two (a
// click opens outside the ad), its markup nests a few frames and its
// trackers load a few dozen: a hundred at once and five a second. A creative
// resizes or expands on a tap, a few times in its life: twenty at once and
// one a second. A page that navigates every 10 ms, loads a thousand frames or
// resizes every 50 ms is stopped within about a second. Its sub-resources it
// asks for at its load (a few dozen) and then a few a second (trackers, a
// video's pieces): 500 at once and 200 a second, twice what a page fetching a
// hundred a second needs; a page that fetches a hundred every 10 ms is
// stopped within a twentieth of a second. (How many the app takes at once,
// under way and waiting, is the platform's bound: platform/web/PageRequests.h.)
//
// What the app's own process spends for a page (its sub-resource requests
// and their bodies, its messages) is the page's CPU too, beside its web
// process's: a page that keeps the app busy is stopped like one that keeps
// its own process busy. It is reckoned from the work the page asked for, at
// what each piece costs the app (DVAAppWorkCost, measured).
//
// Scripts: the SDK sends an ad's page its scripts (events, commands,
// viewability units) without waiting for it, and the page runs them in order
// between its own tasks. A page that runs none for long, or leaves more
// waiting than a page that runs would, takes nothing in and is stopped like
// one that stalls: at most unrunScripts and unrunScriptBytes wait (a page gets
// a few dozen at its start and then one each sampling of its visibility, at
// most ten a second, each of a kB or so: 256 is 25 s of that unrun),
// and the oldest of them at most unrunScriptSeconds, the grace the web
// engine's hang check gives a process that hardly runs (a page busy on the CPU
// is ended sooner by its process's liveness watch and its CPU budget).
//
// CPU and network follow the heavy-ad rules of the major browsers: 15 s of
// CPU in any 30 s, 60 s in all (the page's web process, and its share of the
// engine's network process; a page that filled the network process past its
// memory ceiling is stopped too), and 4 MiB downloaded before the person taps
// the ad, whatever fetched it (the page's loads, the engine's own, a file the
// SDK downloads for the page); a body that nothing can count is past it. A
// healthy banner takes well under a second of CPU in 30 s; the
// reference creatives download a few kB, the rewarded one its clip (256 kB
// by default) and the video banner plays its clip in the SDK's native player,
// not in the page. A tap lifts the network allowance for that page (a person
// asked for more), as in those rules.
//
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>

// Longest script message URL taken (bytes).
inline constexpr std::size_t kDVAMaxZMSGURLLength = 2 * 1024 * 1024;

struct DVAAdPageLimits {
    // Messages taken and not yet offered to the handlers.
    std::size_t pendingMessages = 512;
    std::size_t pendingBytes = 4 * 1024 * 1024;
    // The steady rates and the bursts of the two message allowances.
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
    // The steady rates and bursts of the other allowances (see DVAAdPageActivity).
    double navigationsPerSecond = 5;
    double navigationBurst = 100;
    double MRAIDRequestsPerSecond = 1;
    double MRAIDRequestBurst = 20;
    double subresourceRequestsPerSecond = 200;
    double subresourceRequestBurst = 500;
    // CPU seconds in any window of that many seconds, and in the page's whole life.
    double CPUSecondsPerWindow = 15;
    double CPUWindowSeconds = 30;
    double CPUSecondsInAll = 60;
    // Bytes the page downloads before a tap.
    std::uint64_t bytesBeforeTap = 4 * 1024 * 1024;
    // Network processes ended at their memory ceiling while the page's
    // process drove them most (DVAAdPageCPUSample): none.
    unsigned networkCeilingEnds = 0;
    // Scripts sent to the page and not yet run, and their bytes: a page that
    // would leave more waiting is stopped (one script on its own never is);
    // and how long the oldest of them may wait.
    std::size_t unrunScripts = 256;
    std::size_t unrunScriptBytes = 4 * 1024 * 1024;
    double unrunScriptSeconds = 30;
};

// The largest burst the SDK itself has the SDK core page answer: ad-URL calls
// at once, each answered by one message ("loadAdURL", a few kB). Every slot of
// an app asking at once is a few dozen (three banner areas, an interstitial
// pool of up to ten keys five deep, ad loaders and their support pages); a
// thousand at once is what the SDK is measured with (bench/bridge_bench),
// and what its bounds take, with room for a second message a call.
inline constexpr std::size_t kDVASDKCoreLargestBurst = 1000;

// The SDK core page's limits (see above). It is the SDK's own page, which
// fetches ads for every slot: its CPU and downloads are the SDK's. It lives
// for the process and is loaded again each hour (in a fresh engine view,
// since it carried messages): its totals take an hour of ad requests of many
// slots refreshing every few seconds. Its owner renews it at half of either
// total, between calls, whatever its refresh setting
// (kDVASDKCorePageRenewalShare): it never reaches them.
inline constexpr DVAAdPageLimits kDVASDKCorePageLimits{.pendingMessages = 2 * kDVASDKCoreLargestBurst,
                                                       .pendingBytes = 16u << 20,
                                                       .messageBurst = 2 * kDVASDKCoreLargestBurst,
                                                       .byteBurst = 16u << 20,
                                                       .heldNavigations = 2 * kDVASDKCoreLargestBurst,
                                                       .pageNavigations = 20000,
                                                       .pageNavigationBytes = 64u << 20,
                                                       .subresourceRequestsPerSecond = std::numeric_limits<double>::infinity(),
                                                       .subresourceRequestBurst = std::numeric_limits<double>::infinity(),
                                                       .CPUSecondsPerWindow = std::numeric_limits<double>::infinity(),
                                                       .CPUSecondsInAll = std::numeric_limits<double>::infinity(),
                                                       .bytesBeforeTap = std::numeric_limits<std::uint64_t>::max(),
                                                       .networkCeilingEnds = std::numeric_limits<unsigned>::max(),
                                                       .unrunScripts = 2 * kDVASDKCoreLargestBurst,
                                                       .unrunScriptBytes = 16u << 20};
// A landing page in the in-app browser: the person opened it and browses
// it, so what it downloads is theirs, and it navigates and loads frames as
// sites do (ten times an ad's allowance).
inline constexpr DVAAdPageLimits kDVALandingPageLimits{.navigationsPerSecond = 50,
                                                       .navigationBurst = 1000,
                                                       .subresourceRequestsPerSecond = 2000,
                                                       .subresourceRequestBurst = 5000,
                                                       .bytesBeforeTap = std::numeric_limits<std::uint64_t>::max()};

// What a page does that costs the app's main thread, besides its messages.
enum class DVAAdPageActivity {
    Navigation,          // of the top frame or of a frame
    MRAIDRequest,        // a resize or an expansion
    SubresourceRequest,  // a fetch, picture, script… the app loads for the page
};

// What a page's work costs the app's own process in CPU seconds, each piece:
// a sub-resource request the app took (loaded through the loading system and
// streamed to the engine), one it refused at once, a MiB of the bodies it
// streamed, a script message, and a MiB of messages. Measured in the release
// build on a busy eight-core machine, rounded up: bench/request_bench (the
// app's CPU per small request of an ad page), bench/subresource_bench (per
// MiB of a body), bench/adview_message_bench (per message; per MiB from its
// 4 kB log stream). They make the app's share of a page's CPU a reckoning
// from what the page asked, not a reading.
struct DVAAppWorkCost {
    static constexpr double kRequest = 300e-6;
    static constexpr double kRefusedRequest = 50e-6;
    static constexpr double kRequestMiB = 15e-3;
    static constexpr double kMessage = 150e-6;
    static constexpr double kMessageMiB = 40e-3;
};

// One reading of the web process that runs a page.
struct DVAAdPageCPUSample {
    int process = 0;               // the process's identifier
    double processCPUSeconds = 0;  // all its CPU so far, every thread (workers) included
    std::size_t sharingViews = 1;  // views whose pages it runs: each is charged its share
    // Its CPU when the page's view came into it, before any script of the
    // page ran (negative: unknown): a new process is counted from there.
    double processCPUSecondsAtStart = -1;
    // The engine's network process's CPU so far charged to the process
    // (platform::NetworkProcessWatch): the work its pages made it do (their
    // cookies, their stores), counted like the process's own; and how many
    // network processes were ended at their memory ceiling while it drove
    // them most (one more while the page is shown stops it).
    double networkCPUSeconds = 0;
    unsigned networkCeilingEnds = 0;
};

class DVAAdPageBudget {
public:
    enum class Verdict {
        Take,  // within the budget: offer it
        Drop,  // dropped (too long, too much waiting, or the page was stopped)
        Stop,  // this one overdrew the budget: stop the page
    };

    explicit DVAAdPageBudget(DVAAdPageLimits limits = {}) : limits_(limits) { refillAll(limits_); }

    // A message of `bytes` arrives at `now` (monotonic seconds). A taken one
    // counts as pending until `offered`.
    Verdict admit(std::size_t bytes, double now);
    // A taken message has left the queue (offered, or dropped on its way).
    void offered(std::size_t bytes);
    // The page navigates, loads a frame or asks an MRAID resize or expansion at `now`.
    Verdict admitActivity(DVAAdPageActivity activity, double now);
    // A reading of the page's web process at `now`: what it used since the
    // last reading of the same process, shared out among the views it runs,
    // is the page's. At the first reading of a process (a new one after a
    // crash) the count starts where the process stood when the page's view
    // came into it, so that a first task is counted whole; when that is
    // unknown, only from this reading. The page's CPU so far (the app's
    // share included) is then weighed against the budget.
    Verdict admitCPUSample(const DVAAdPageCPUSample& sample, double now);
    // The app's own process spent `seconds` for the page (its requests and
    // messages: DVAAppWorkCost): the page's CPU from now on, weighed at the
    // next reading or weighing. A message's share is charged as it is admitted.
    void chargeAppCPU(double seconds);
    // Weighs the page's CPU so far at `now` without a reading of its process
    // (none to be had).
    Verdict weighCPU(double now);
    // The page has downloaded `bytes` more.
    Verdict admitDownloadedBytes(std::uint64_t bytes);
    // The page has loaded a body whose length nothing can tell (the web
    // engine loaded it, and its response announced none): before a tap it is
    // taken as past any allowance, since nothing counts its bytes.
    Verdict admitUncountedDownload();
    // The person tapped the page: what it downloads from now on is theirs.
    void userTapped() { tapped_ = true; }

    // A script the SDK sent the page, until the page has run it.
    struct ScriptTicket {
        std::uint64_t page = 0;
        std::uint64_t number = 0;
    };
    // A script of `bytes` is to go to the page. Take: it goes, and its ticket
    // is to come back through scriptRan; Stop: the page leaves as many
    // scripts or bytes unrun as may wait for it; Drop: the page was stopped.
    Verdict admitScript(std::size_t bytes, ScriptTicket* ticket);
    // The page ran the script (or never will: its page went). Tickets of an
    // earlier page change nothing.
    void scriptRan(const ScriptTicket& ticket);
    // A look at the scripts the page has not run, `interval` seconds after the
    // look before (DVAAdView's budget timer): Stop once the same one has been
    // the oldest at looks spanning unrunScriptSeconds. Counted in looks rather
    // than on the clock: a stall of the app's own main thread costs one look.
    Verdict lookAtUnrunScripts(double interval);
    std::size_t unrunScripts() const { return unrun_.size(); }
    std::size_t unrunScriptBytes() const { return unrunBytes_; }

    // Stops the page for `reason` (for the log: "its page …"), as going over the budget would.
    void stop(std::string reason);
    // A new page: full allowances, no CPU or downloads counted, no tap and
    // nothing stopped. Messages of the old page still on their way stay
    // pending until they are offered.
    void startPage();
    // How many pages were stopped so far: messages of a stopped page still on
    // their way are dropped (they compare the count they came in under).
    std::uint64_t stops() const { return stops_; }
    bool isStopped() const { return stopped_; }
    // Why the page was stopped ("its page sent 1,000 messages …"), for the log.
    const std::string& stopReason() const { return stopReason_; }

    // The page's messages dropped so far, unstopped: too long, or past what
    // waits for the main thread.
    std::uint64_t dropped() const { return dropped_; }
    std::size_t pendingMessages() const { return pendingMessages_; }
    std::size_t pendingBytes() const { return pendingBytes_; }
    // The page's CPU seconds (the network process's share and the app's
    // included, and each share alone) and downloaded bytes so far.
    double CPUSeconds() const { return CPUSeconds_; }
    double networkCPUSeconds() const { return networkCPUSeconds_; }
    double appCPUSeconds() const { return appCPUSeconds_; }
    std::uint64_t downloadedBytes() const { return downloaded_; }
    const DVAAdPageLimits& limits() const { return limits_; }
    // New limits, with full allowances.
    void setLimits(const DVAAdPageLimits& limits);

private:
    // An allowance that fills up at `rate` a second up to `burst`.
    struct Allowance {
        double left = 0;
        double last = -1;  // nothing taken yet
        std::uint64_t taken = 0;
        double first = 0;
        // Takes `amount` at `now`; false when that overdraws it.
        bool take(double amount, double rate, double burst, double now);
        void reset(double burst);
    };
    Verdict overBudget(std::string reason);
    // What of the page's CPU was the network process's, for a reason: "" when next to nothing.
    std::string networkShare() const;
    void refillAll(const DVAAdPageLimits& limits);

    DVAAdPageLimits limits_;
    Allowance messages_;
    Allowance bytes_;
    Allowance activities_[3];
    std::size_t pendingMessages_ = 0;
    std::size_t pendingBytes_ = 0;
    std::uint64_t stops_ = 0;
    bool stopped_ = false;
    std::string stopReason_;
    std::uint64_t sentBytes_ = 0;
    std::uint64_t dropped_ = 0;
    // CPU: the last reading of the page's process, the page's seconds so far,
    // and the page's count at its readings of the last window (oldest first).
    struct Reading {
        double at;
        double seconds;
    };
    int process_ = 0;
    double processSeconds_ = 0;
    double processNetworkSeconds_ = 0;
    unsigned processCeilingEnds_ = 0;
    double CPUSeconds_ = 0;
    double networkCPUSeconds_ = 0;
    unsigned networkCeilingEnds_ = 0;
    double appCPUSeconds_ = 0;
    std::deque<Reading> readings_;
    std::uint64_t downloaded_ = 0;
    bool tapped_ = false;
    // Scripts: the page they went to (startPage counts pages), the numbers
    // given so far, the unrun ones by number with their bytes, and how long
    // the oldest has been seen waiting.
    std::uint64_t page_ = 0;
    std::uint64_t scriptsSent_ = 0;
    std::map<std::uint64_t, std::size_t> unrun_;
    std::size_t unrunBytes_ = 0;
    std::uint64_t oldestUnrun_ = 0;
    double oldestWaited_ = 0;
};
