#pragma once
// WebViewCore: the engine side that both web view flavours share. It owns one
// engine web view in an offscreen window, turns the engine's signals into
// events (policy questions, load progress, alerts, content size), and runs
// loads, evaluations and snapshots. Every event goes through
// WebEngine::deliver, so nothing reaches a delegate while a synchronous
// evaluation is running.
//
// Frames: the engine does not say which frame a navigation targets. A script
// in an isolated world tells the core how many sub-frames the current page
// has; a navigation is taken for the main frame when the core started it, when
// it is a reload, a back/forward move or a redirect of the main frame's
// provisional load, or when the page has no sub-frames; otherwise (and always
// for "about:srcdoc") for a sub-frame, whose main document is the page's URL.
// The first load of a frame inserted into a page without frames therefore
// counts as the main frame's.
//
// The web views of one context share a web process (see WebEngine), unless a
// view runs in one of its own (setRunsInOwnProcess), which is then also
// watched for answers and for its memory (WebViewCore+Process.cpp). When the
// engine finds it unresponsive, or a script evaluation has no answer after a
// few seconds (a page that loops freezes its whole process, whose pages then
// give the engine nothing to notice), views made from then on get a fresh one,
// and the process is ended only when it answers no probe for a grace period
// (WebEngine::hangGracePeriod), since a process that is merely starved of CPU
// on a busy machine answers again and its pages go on loading. A view whose page ended with the
// process while loading reports a failure; every view whose process ended
// reports that (processTerminated), loading or not.
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Geometry.h"
#include "platform/web/ProcessMemoryWatch.h"
#include "platform/web/PageDownloads.h"
#include "platform/web/PageRequests.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebProcessLiveness.h"
#include "platform/web/WebProcessUsage.h"
#include "platform/web/WebSnapshot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _WebKitWebView;  // the engine's view (its C name would clash with ours)
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebResource WebKitWebResource;
typedef struct _WebKitSettings WebKitSettings;

namespace platform {

class Timer;

// The URL of an address the engine gives. The engine leaves some characters
// unescaped that the URL class does not take ("|", "{", "^", "[" outside a
// host, a second "#", a "%" that starts no escape...); the phone's URL of
// such an address escapes them, and so does this one. nullptr for text that
// is no URL even then (an empty string, a bad port).
URLPtr URLFromEngineAddress(std::string_view address);

// Set (true) in the user info of the errors that tell a page ended with its
// web process: the failure of the load it cut short and the end itself.
inline constexpr const char* kWebProcessEndedKey = "KestraneWebProcessEnded";
// Set (true) besides it when the process was ended for what its pages did:
// by this layer (it stopped answering, or hung) or past its memory ceiling;
// not when it crashed or was killed from outside.
inline constexpr const char* kWebProcessStoppedKey = "KestraneWebProcessStopped";

// One navigation the engine asks about.
struct WebNavigation {
    URLRequest request;          // mainDocumentURL set
    int engineType = 5;          // 0 link, 1 form, 2 back/forward, 3 reload, 4 resubmit, 5 other
    bool mainFrame = true;
    bool newWindow = false;      // the page asked for a new window
    bool userGesture = false;
    std::string targetFrameName; // for new windows, the target's name
    bool serverRedirect = false; // the server redirected the main frame's load here
};

class WebViewCore : public std::enable_shared_from_this<WebViewCore> {
public:
    struct Events {
        // Must call `decide` once (now or later).
        std::function<void(const WebNavigation&, std::function<void(bool allow)> decide)> decidePolicy;
        std::function<void()> started;     // main-frame load requested and allowed
        std::function<void()> committed;   // main-frame load committed
        std::function<void()> finished;
        std::function<void(const Error&, bool provisional)> failed;
        // Must call `done` once; the page waits until then.
        std::function<void(const std::string& message, const std::string& frameURL, std::function<void()> done)>
            alert;
        std::function<void(Size)> contentSizeChanged;
        // The page asked for a new window and policy allowed it.
        std::function<void(const WebNavigation&)> createWindow;
        // The view's web process ended (crashed, killed, out of memory, or
        // ended by the hang check); a load it cut short was reported as
        // failed first. The view stays usable: its next load starts a page
        // in a live process.
        std::function<void(const Error&)> processTerminated;
    };

    // `interceptSubresources`: the page's http(s) sub-resources go through
    // the loading system (UIKit flavour).
    static std::shared_ptr<WebViewCore> create(bool interceptSubresources, Error* error = nullptr);
    ~WebViewCore();
    WebViewCore(const WebViewCore&) = delete;
    WebViewCore& operator=(const WebViewCore&) = delete;

    void setEvents(Events events) { events_ = std::move(events); }

    // A request's load that has no answer (its main document's response)
    // within the request's time-out interval fails with URLErrorTimedOut, as
    // the loading system's requests do; the engine itself waits for ever. So
    // does a page whose document stops coming for that long after it
    // committed; a page whose document came whole finishes when nothing has
    // come for the loading system's default time-out (on the clock) without
    // the resources still missing, as each of them times out on the phone.
    void loadRequest(const URLRequest& request);
    // Loads a URL whose navigation was already allowed: the engine's policy
    // question for it is answered without an event.
    void loadApproved(const URLRequest& request);
    void loadHTML(const std::string& html, const URLPtr& baseURL);
    void reload();
    void stopLoading();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    // The main frame's URL ("" before any load).
    std::string currentURL() const;
    // The HTTP status of the main frame's document; 0 when it came from
    // no HTTP answer (a page from a string, no load yet).
    int mainDocumentStatusCode() const;
    // Where the main-frame load stands, engine and view, in one line (for failure reports).
    std::string loadStateDescription() const;
    // The engine's last main-frame load failure as it gave it ("domain code URI"; "" before any):
    // its report to the delegate follows at once, or once held-back deliveries go (WebEngine).
    const std::string& lastEngineFailure() const { return lastEngineFailure_; }

    // Asynchronous evaluation in the main frame; the completion gets the
    // result or an error (on the main thread; it is held back like the events).
    void evaluate(const std::string& script, std::function<void(Value, std::optional<Error>)> completion);
    // Synchronous evaluation: runs the main loop until the result arrives or
    // `timeoutSeconds` pass; nullopt on time-out or exception. No delegate is
    // called meanwhile.
    std::optional<Value> evaluateSynchronously(const std::string& script, double timeoutSeconds);

    // A bitmap of the visible content at the view's current size
    // (asynchronous, answered once, with an error when the engine never
    // answers) or, bounded, right away.
    using SnapshotCompletion = std::function<void(std::shared_ptr<WebSnapshot>, std::optional<Error>)>;
    void snapshot(SnapshotCompletion completion);
    std::shared_ptr<WebSnapshot> snapshotSynchronously(double timeoutSeconds, Error* error = nullptr);

    // Where the page draws nothing the view is transparent (snapshots included)
    // instead of white.
    void setDrawsTransparentBackground(bool transparent);
    bool drawsTransparentBackground() const { return transparentBackground_; }

    void setSize(Size size);
    Size size() const { return size_; }
    Size contentSize() const { return contentSize_; }

    void setUserAgent(const std::string& userAgent);
    std::string userAgent() const;
    void setMediaPlaybackRequiresUserGesture(bool required);
    void setScrollEnabled(bool enabled);

    // What discardPage does with a web process of the view's own (a shared
    // process always stays: other views' pages live in it).
    enum class DiscardedProcess {
        Kept,   // the next page loads in it
        Ended,  // it is ended with the page, unreported, and the next page gets a fresh one
    };
    // Ends the page for good, unreported: the engine view that showed it is
    // given up for a new one in the same process, with the same settings,
    // scripts and handlers, no history and nothing loading. Only that frees
    // what the engine keeps for each navigation the page made (one a "zmsg:"
    // message), which it holds for as long as its view lives. The page's
    // navigation questions held for the delegate are refused and let go.
    // A page stopped for what it did ends its own process with it: what the
    // process still had under way (frames, messages, memory) goes at once,
    // instead of reaching the app's main thread while it winds down.
    void discardPage(DiscardedProcess process = DiscardedProcess::Kept);
    // While delegate calls are held back (a synchronous evaluation runs, see
    // WebEngine::deliver), a view holds at most this many navigation
    // questions of its page for its delegate, and this many bytes of their
    // addresses (unless its owner sets other bounds: one whose own page
    // answers many calls at once sets bounds that fit them); a page that asks
    // more meanwhile (a flood of messages) has its navigations refused at
    // once, unseen by the delegate. Each held question costs the app several
    // times its address (the engine's request, ours, the decision's), so the
    // bytes are few.
    static constexpr std::size_t kMaxHeldNavigations = 256;
    static constexpr std::size_t kMaxHeldNavigationBytes = 2u << 20;
    void setHeldNavigationBounds(std::size_t count, std::size_t bytes) {
        heldCountBound_ = count;
        heldBytesBound_ = bytes;
    }
    // Called at once, from inside the engine's question, for each navigation
    // refused past those bounds, with the number refused since the view last
    // held none: the delegate hears of that page's navigations only late, and
    // of those refused never, so their owner hears how many. The handler may
    // discard the page there and then.
    void setNavigationsRefusedHandler(std::function<void(std::size_t refused)> handler) {
        navigationsRefused_ = std::move(handler);
    }
    // Called from the main loop soon after the page's downloads grew (see
    // PageDownloads), once for however many bytes came in the meantime, so
    // that their owner can weigh them as they come rather than at its next
    // look. The handler may discard the page there.
    void setDownloadsGrewHandler(std::function<void()> handler) { downloadsGrew_ = std::move(handler); }
    // What the view's pages may load that the view cannot count as it comes
    // (see UncountedLoads): the engine's defaults until said otherwise. Said
    // before a page's load, it holds for that page's WebSockets; the rest
    // holds from the next response on.
    void setUncountedLoads(UncountedLoads loads);
    // The bytes the app downloaded for the page itself (a file the page asked
    // for): they count with the page's downloads.
    void countDownload(std::size_t bytes) { countPageDownload(view_, bytes); }
    // Asked about each sub-resource request the page asks the app for (a
    // UIKit-flavour page's, see PageRequests) before it is taken: false
    // refuses it, and it fails at once. Called from inside the engine's
    // request: the handler must not end the view there and then.
    void setSubresourceAdmission(std::function<bool()> admission) { subresourceAdmission_ = std::move(admission); }
    // What the app did for the pages of the current engine view (see PageRequests).
    PageRequests::Work subresourceWork() const;
    // The navigations the page made (its "zmsg:" messages among them: every
    // navigation the engine asked about but the loads the view was asked
    // for) since the engine view was made, and the bytes of their addresses.
    // The engine keeps something for each of them as long as that engine
    // view lives: discardPage gives it back and starts these over.
    std::uint64_t pageNavigations() const { return pageNavigations_; }
    std::uint64_t pageNavigationBytes() const { return pageNavigationBytes_; }

    // The view's pages run in a web process of their own, which no other
    // view shares: a page that loops, or a process that ends, costs only this
    // view. Said before the first load (the view is then moved at once); its
    // next process after one ended is its own again. The process ends once
    // the view has gone. Such a process is also watched for answers, from
    // the moment the view's page is made in it (before any script of the
    // page runs): probes go to it and it is ended (reported as its end, with
    // kUnansweringProcessReason) once it has left them unanswered for most
    // of a few seconds while busy itself, in one task or in tasks of a second
    // or more one after the other (WebProcessLiveness has the rule and its
    // bound); a process that hardly runs meanwhile is starved by a busy
    // machine, not busy, and is given the hang check's grace
    // (WebEngine::hangGracePeriod) first. Shorter tasks are the CPU budget's.
    // A script dialog on screen holds the page and is no such sign. Main
    // thread.
    void setRunsInOwnProcess();
    bool runsInOwnProcess() const { return wantsOwnProcess_; }
    static constexpr const char* kUnansweringProcessReason =
        "the web process stopped answering (a script that loops, or long tasks) and was ended";

    // The memory of the view's own process is watched too, from the same
    // moment, four times a second (ProcessMemoryWatch, which says how): the process is ended
    // (reported as the engine's own end past its memory limit, with
    // kMemoryLimitReason) once it reaches the web process memory limit
    // (WebEngine::webProcessMemoryLimitMiB, read each time). The engine's own
    // check lags a page that allocates fast by up to two seconds and counts
    // less than the process takes (see
    // WebEngine::kDefaultWebProcessMemoryLimitMiB); this one ends such a page
    // before its process passes the limit, and costs a page that grows
    // slowly or not at all nothing of it.
    static constexpr const char* kMemoryLimitReason = "the web process exceeded its memory limit";

    // What the page's web process has taken (CPU of all its threads, memory
    // held), shared with the other views in it; nullopt while the view's
    // process is unknown (the view's page is not made in one yet: the
    // web-process extension tells its process as it makes it, before the
    // view's first load goes there) or when it has ended.
    std::optional<WebProcessUsage> webProcessUsage() const;

    _WebKitWebView* engineView() const { return view_; }
    // The engine's callbacks: the view's process did something, so it runs.
    void noteAlive() { WebEngine::shared().noteSignOfLife(processSerial_); }
    WebKitUserContentManager* contentManager() const { return contentManager_; }

private:
    WebViewCore() = default;
    bool setUp(bool interceptSubresources, Error* error);
    // Makes view_ (related to the context's hidden view), puts it in the
    // window and connects its signals.
    void makeEngineView(WebKitWebContext* context, WebKitSettings* settings);
    // The web process ended: a new engine view takes the old one's place.
    void replaceEngineView();
    void takeSnapshot(SnapshotCompletion completion, int retriesLeft);
    // Takes the process for hung (processBecameUnresponsive) when `answered`
    // is still false a few seconds from now: a page answers an evaluation or
    // draws a picture within milliseconds when its process runs at all.
    void watchForAnswer(std::shared_ptr<bool> answered);
    // Runs the main loop, delegate calls held back (WebEngine::enterSynchronous),
    // until `answered` holds or `timeoutSeconds` pass; a question left
    // unanswered starts the hang check (processBecameUnresponsive). Whether
    // it was answered.
    bool awaitAnswer(const std::function<bool()>& answered, double timeoutSeconds);
    // Whether the engine drew the snapshot at the size the view has now.
    bool snapshotHasCurrentSize(cairo_surface_t* surface) const;
    void expectOwnNavigation(const std::string& url);
    // A new main-frame load of a request (`approved`: its policy question is answered without an event).
    void beginLoad(const URLRequest& request, bool approved);
    void startLoad(const URLRequest& request);
    // The engine accepts the extra trusted certificates for the hosts they
    // name (see WebEngine::allowExtraTrustedCertificates).
    void allowTrustedCertificates();
    // Runs `issue` (a main-frame load) once the engine's network process has
    // taken every certificate allowance sent so far and the view's process
    // may name local files: at once when both hold, else from the main loop
    // (WebEngine::afterCertificateAllowancesTaken, afterLocalFilesGiven).
    // Another load, a stop or a reload meanwhile drops it. When the engine
    // view is replaced meanwhile (its process ended), it waits again, for
    // its new process's local files and first-load turn.
    void issueAfterAllowances(std::function<void(WebViewCore&)> issue);
    void supersedeRetry();
    // Marks a main-frame load as about to be retried; returns the load generation it belongs to.
    unsigned planRetry(const URLPtr& url);
    // Starts the main-frame load of `url` again (after its certificate was
    // accepted, or after the engine cancelled it), as the same load: no second
    // policy question or start event.
    void retryLoad(const URLPtr& url);
    // Plans a retry of `url` and starts it from the main loop.
    void retryFromMainLoop(const URLPtr& url);
    // A main-frame load the engine cancelled or dropped though nobody stopped
    // or replaced it: started again. False when it was retried already: once
    // per load, or, `asReissue`, kMaxSupersededReissues times counted with
    // the reissues below.
    bool restartCancelledLoad(const std::string& uri, bool asReissue = false);
    // A main-frame load ended cancelled without anyone asking: its
    // certificate may have been lost (see WebEngine::checkServerCertificate).
    bool recoverLostCertificate(const std::string& uri, const Error& failure);
    // A main-frame load the engine dropped without a failure or a finish:
    // our own is started again (once), any other fails as a lost connection.
    void recoverDroppedLoad();
    // The page went from the view without a word (see onURIChanged;
    // `processEnds` is the count of reported ends when it went): our own
    // load that had not finished is started again (once) in a new engine
    // view; otherwise the view hears the end as that of its process.
    void recoverLostPage(unsigned processEnds);
    // The view's page ended with its web process (`why`): a load it cut short
    // fails, and the view hears the end once a new engine view has taken
    // the old one's place.
    void pageEnded(const char* why, bool wasLoading, bool stopped = false);
    // Whether `uri` is the main-frame load we asked for last (a request, or a page from a string).
    bool isOwnLoad(const std::string& uri) const;
    // Tells the delegate a main-frame load failed (held back like the other events).
    void reportFailure(const Error& failure, bool provisional);
    void deliverEvent(std::function<void()> Events::*which);
    // The process may have stopped answering (the engine says so, or an
    // evaluation outlived its bound): later views get a fresh one, and this
    // one is ended unless it answers a probe, the engine finds it
    // responsive, or one of its pages shows a sign of life (a load event, a
    // message, an answer) within the grace period.
    void processBecameUnresponsive();
    // Runs `block` on this view after `milliseconds` of real time (at least
    // one), unless the view has gone by then; returns the GLib source.
    unsigned afterRealTime(double milliseconds, std::function<void(WebViewCore&)> block);
    // The request's time-out (seconds; none when not positive) for the load
    // of the current generation, until the load commits, fails or ends.
    void armLoadTimeout(double seconds);
    void disarmLoadTimeout();
    void loadTimedOut();
    // The committed page's load waits for nothing that comes (see
    // loadRequest): armed at the commit, put off by each sign of progress (a
    // resource asked for, the engine's estimate moving), disarmed when the
    // load ends.
    void armQuietPage();
    void notePageProgress();
    void disarmQuietPage();
    void quietPageTimedOut();
    // The main-frame document's resource, watched for its end from its start.
    void watchMainResource(WebKitWebResource* resource);
    void forgetMainResource();
    void processAnswersAgain();
    // A main-frame load the engine replaced by a blank page because of its
    // port: reported as failed. Called when a load commits.
    bool reportRefusedPort();
    WebNavigation describe(WebKitPolicyDecision* decision, bool newWindow);

    friend struct WebViewCoreSignals;

    Events events_;
    GtkWidget* window_ = nullptr;
    _WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* contentManager_ = nullptr;
    void* scrollLockSheet_ = nullptr;
    Size size_{320, 480};
    bool transparentBackground_ = false;
    Size contentSize_;
    int subframes_ = 0;
    std::string expectedURL_;      // the load the core itself started, until decided
    std::string approvedURL_;      // a load allowed before it was started
    bool provisional_ = false;     // a main-frame load is between start and commit
    bool stoppedByUs_ = false;
    // Set by every call that starts or stops a load, until the next load
    // starts: a cancel it causes is ours. A cancel without it comes from the
    // engine itself.
    bool cancelExpected_ = false;
    // Bumped by every load, reload, history move or stop: a retry planned
    // before it is dropped.
    unsigned loadGeneration_ = 0;
    bool retryPending_ = false;    // a certificate retry is planned or being checked
    bool retryStarting_ = false;   // the retry's start is not announced again
    unsigned allowanceWait_ = 0;   // the load waiting for the allowances or local files (0: none)
    unsigned allowanceWaits_ = 0;  // the last such wait's number
    std::uint64_t firstLoadTurn_ = 0;  // the first-load turn it took in its process (WebEngine::afterFirstLoadTurn)
    void releaseFirstLoadTurn();
    // A load issued to the engine that it has not started yet. The engine
    // drops such a load, if stopped, without a word, and goes on saying it
    // loads: a stop then ends it as it starts (refused when it is asked
    // about), and nothing of it is reported.
    bool awaitingStart_ = false;
    bool stopAtStart_ = false;
    bool stoppingAtStart_ = false;  // the engine's "cancelled" for it is no news
    std::function<void()> refuseOwnNavigation_;  // answers our own load's open policy question "no"
    // The page ended with its process: a new engine view takes the old one's
    // place from the main loop. A load issued meanwhile waits for it.
    bool replacementPending_ = false;
    // Issues a load that waited (`wait`) once more, from the main loop: the
    // view's engine view was replaced meanwhile, and the load waits for its
    // new process's local files and first-load turn.
    void issueAgainLater(unsigned wait, std::function<void(WebViewCore&)> issue);
    std::string retriedURL_;       // retried once already in this load
    URLPtr retryURL_;              // the load a planned retry is for
    URLRequest lastRequest_;       // the last main-frame request loaded (none after a page from a string)
    // The last page loaded from a string: a lost load of it is loaded from the
    // string again, never fetched from its base URL.
    struct HTMLLoad {
        std::string html;
        std::optional<std::string> baseURL;
        std::string navigationURL;  // the base URL, or "about:blank"
    };
    std::optional<HTMLLoad> lastHTML_;
    // The page that ended with the web process, until the next reload.
    std::string endedPageURL_;
    bool reloadingEndedPage_ = false;  // that reload's navigation is told as a reload
    bool isLastHTMLLoad(const char* uri) const;
    void loadLastHTML();
    // Our own load passed its policy check and has not started yet. A page
    // navigation checked in that gap replaces it in the engine, and when that
    // navigation is refused nothing loads and nothing is reported: our load
    // is then issued again (a bounded number of times per load).
    bool ownLoadDecided_ = false;
    // The view's delegate let our own load through. When the engine moves a
    // navigation to another web process it asks about it again there; for a
    // request already let through, that is no new navigation.
    bool ownLoadAllowed_ = false;
    static constexpr int kMaxSupersededReissues = 20;
    int supersededReissues_ = 0;
    // The page's navigation questions held now for the delegate
    // (kMaxHeldNavigations), in arrival order, and their addresses' bytes.
    struct NavigationQuestion;
    std::vector<std::shared_ptr<NavigationQuestion>> held_;
    std::size_t heldBytes_ = 0;
    std::size_t heldCountBound_ = kMaxHeldNavigations;
    std::size_t heldBytesBound_ = kMaxHeldNavigationBytes;
    std::size_t refusedWhileHeld_ = 0;  // since the view last held none
    std::uint64_t pageNavigations_ = 0;
    std::uint64_t pageNavigationBytes_ = 0;
    // A held question on its way to the delegate is the view's no more.
    void releaseHeldQuestion(const std::shared_ptr<NavigationQuestion>& question);
    // Refuses every question held now and lets go of them (the page goes).
    void refuseHeldQuestions();
    std::function<void(std::size_t)> navigationsRefused_;
    std::function<void()> downloadsGrew_;
    std::function<bool()> subresourceAdmission_;
    bool downloadsNoticeQueued_ = false;
    UncountedLoads uncountedLoads_ = UncountedLoads::Allowed;
    // The page's downloads grew: the handler hears of it from the main loop.
    void downloadsDidGrow();
    // Our own load, replaced in the engine by a navigation the delegate
    // refused before it started: issued again, or, past the bound, failed.
    void reissueSupersededLoad(unsigned generation);
    std::string startedURI_;       // the provisional main-frame URL, until commit
    unsigned redirects_ = 0;       // server redirects the main-frame load followed
    // The address a server redirected the main-frame load to, when policy
    // refused to go there: the load ends there, interrupted.
    std::string refusedRedirect_;
    // That load's answer is one the engine will not show, and why.
    struct Unshowable {
        std::string uri;
        const char* why = "";
    } unshowable_;
    std::string committedURI_;     // the page the view shows ("" before a commit and once it went)
    bool pageFinished_ = false;    // that page's load finished (or failed)
    unsigned processEnds_ = 0;     // process ends the engine reported for this view
    std::string lastEngineFailure_;  // the engine's last load failure, as it gave it (for failure reports)
    unsigned hangTimer_ = 0;       // the GLib source ending an unresponsive process, 0 when none
    unsigned loadTimeout_ = 0;     // the GLib source ending a load without an answer, 0 when none
    bool timedOutLoadStopping_ = false;  // the engine's "cancelled" for a timed-out load is no news
    bool timedOutBeforeStart_ = false;   // a load whose time-out passed before the engine started it
    std::shared_ptr<Timer> quietPage_;   // ends a committed load that waits for nothing that comes
    bool missingResourcesGivenUp_ = false;  // the load was stopped for them: it finishes without them
    WebKitWebResource* mainResource_ = nullptr;  // held, with our handlers on it
    bool mainDocumentReceived_ = false;  // that resource ended
    unsigned hangProbe_ = 0;       // the probe whose answer ends the hang check
    bool probeAnswered_ = false;   // the current probe was answered
    std::uint64_t processSerial_ = 0;     // the process the view was made in (WebEngine::relatedViewSerial)
    // The id of the engine view's web process, which the web-process
    // extension tells as soon as the view's page is made there (0 until
    // then, and once the process ended), and the process's CPU seconds then.
    int processIdentifier_ = 0;
    double processCPUAtStart_ = 0;
    // The view's page was made in the process `identifier`: it is watched
    // from now on (an own one), and what it takes from now on is the page's.
    void processStarted(int identifier);
    // Forgets the view's process (it ended, or the view's engine view goes).
    void forgetProcess();
    // The view's own process (setRunsInOwnProcess; 0: the context's shared one).
    bool wantsOwnProcess_ = false;
    std::uint64_t ownProcess_ = 0;
    // The liveness watch of an own process: its next tick's GLib source, the
    // number of the last probe sent (an answer to an earlier one is no
    // news), and the rule's state.
    unsigned livenessTick_ = 0;
    unsigned livenessProbe_ = 0;
    WebProcessLiveness liveness_;
    // Arms an own process's watch: `step` runs once `interval` of real time
    // has passed, its GLib source kept in `tick` meanwhile (not again while
    // one is armed; not at all for a view in a shared process).
    void armOwnProcessWatch(unsigned WebViewCore::*tick, Seconds interval, void (WebViewCore::*step)());
    // Ends the view's own process for `reason` (reported when its end is heard).
    void endOwnProcess(const char* reason);
    void watchLiveness();
    void livenessTick();
    void sendLivenessProbe();
    // The memory watch of an own process: its next reading's GLib source, and
    // the figures of the process last read (times in GLib monotonic
    // microseconds; an exact figure of 0: none yet).
    unsigned memoryTick_ = 0;
    ProcessMemoryWatch memoryWatch_;
    void watchMemory();
    void memoryTick();
    // Whether the process has reached its memory limit by the watch's measure.
    bool memoryWatchEndsProcess();
    // Why this process ends, when the view ended it (nullptr otherwise).
    const char* endReason_ = nullptr;
    std::uint64_t signsAtSuspicion_ = 0;  // its signs of life when the hang check began
};

} // namespace platform
