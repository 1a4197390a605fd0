#pragma once
// WebEngine: the host of the browser engine (WebKitGTK). The engine runs on
// the main thread inside the main run loop, which pumps the GLib main
// context; every web view lives in an offscreen toplevel window and draws
// into its own frame. A display is needed (tests and `run` use Xvfb): without
// one, starting the engine fails with a clear error.
//
// Two web contexts are kept: the shared "process pool" of the WebKit-flavour
// views, and the context of the UIKit-flavour views, whose web processes load
// the web-process extension that hands http(s) sub-resource requests back to
// this process (see setSubresourceLoader).
//
// Web processes: the views of one context share one web process, unless a
// view asks for one of its own (openOwnProcess; ads' pages and the SDK core
// page do). Each context keeps a hidden view that every new view is made
// related to (the engine puts related views in their related view's
// process); cross-site navigations do not swap processes. A web process costs
// tens of megabytes and a start of its own, so a process per view would make
// every hidden page pay that. Every web process has a memory ceiling
// (kDefaultWebProcessMemoryLimitMiB), and so has the network process. When the shared process stops answering (a page that
// loops) or ends, the context's hidden view is retired: views made from then
// on share a fresh process. A process that stays unresponsive for the hang
// grace period is ended; every view that lived in it hears that its process
// ended (WebViewCore's processTerminated) and may load again.
#include "platform/dispatch/Seconds.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <memory>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;
struct _WebKitWebView;  // the engine's view (its C name would clash with ours)

namespace platform {

class URLConnection;
class URLConnectionDelegate;
class URLResponse;

inline constexpr const char* kWebEngineErrorDomain = "KestraneWebEngineErrorDomain";
enum WebEngineErrorCode : int {
    WebEngineErrorNoDisplay = 1,
    WebEngineErrorNotMainThread = 2,
    WebEngineErrorNoDescriptors = 4,  // the process is (nearly) out of file descriptors
};

// The scheme under which the UIKit-flavour web processes ask this process for
// their sub-resources.
inline constexpr const char* kWebSubresourceScheme = "kestrane-subresource";

class WebEngine {
public:
    static WebEngine& shared();

    // Whether web views can be made in this process: a display is named in the
    // environment (X or Wayland). Cheap; does not open the display.
    static bool hasDisplay();

    // Starts the engine once (GTK initialisation on the main thread, the GLib
    // main context attached to the main run loop). Returns false with an error
    // when there is no display or when called off the main thread.
    bool start(Error* error = nullptr);
    bool isRunning() const { return running_; }

    // The web contexts (after start(); each made on first use; main thread).
    WebKitWebContext* sharedContext();
    WebKitWebContext* subresourceContext();
    // The hidden view a new view of `context` is made related to, so that it
    // shares the context's web process (made on first use; main thread).
    _WebKitWebView* relatedViewFor(WebKitWebContext* context);
    // The web process of `context`'s views stopped answering or ended: views
    // made from now on share a fresh one.
    void retireRelatedView(WebKitWebContext* context);
    // The serial number of the hidden view relatedViewFor(context) gives now:
    // the views made related to one hidden view share one process, so the
    // number names that process.
    std::uint64_t relatedViewSerial(WebKitWebContext* context);
    // A web process of its own, for the pages of one view (see
    // WebViewCore::setRunsInOwnProcess): a hidden view of `context` that only
    // that view is made related to; the returned serial number names the
    // process. The hidden view gives its process the local files (below) at
    // the view's first load, so a view that never loads starts no process.
    std::uint64_t openOwnProcess(WebKitWebContext* context);
    // Its hidden view; nullptr once the process was closed.
    _WebKitWebView* ownProcessView(std::uint64_t process) const {
        auto found = ownProcesses_.find(process);
        return found == ownProcesses_.end() ? nullptr : found->second;
    }
    // The view is done with the process (it ended, stopped answering, or the
    // view goes): the hidden view goes once no view of ours is left in it,
    // and the process ends with its last page.
    void closeOwnProcess(std::uint64_t process);
    // The engine ends a web process that tells of a local file it was never
    // given, and every page of the process with it: a server redirecting a
    // page to a "file:" address does so before any policy question, and
    // before the web-process extension sees the request. Each hidden view
    // therefore gives its process the whole file system with a page of its
    // own (empty, its base the root directory): the engine then refuses such
    // a redirect in the page's process and fails that load alone. The
    // process may read any file anyway (it runs unconfined, as this one).
    // Whether the process `process` (a serial number) has been given that:
    bool localFilesGiven(std::uint64_t process) const { return !localFilesWaits_.count(process); }
    // Runs `block` from the main loop once it has (or its hidden view went
    // before), at once when it has already.
    void afterLocalFilesGiven(std::uint64_t process, std::function<void()> block);
    // The first main-frame loads of our views in a fresh process go one at a
    // time: while one has neither committed nor ended, the engine can move
    // it to another process when it is let through and end the one it
    // leaves without a word, taking every page already shown there (the
    // hidden view's and a neighbour's that loaded meanwhile) with it. Once a
    // page of ours has committed in the process, loads go as they come.
    // Runs `block` (from the main loop when it waited) once the process has
    // a committed page or no other first load under way, with the number of
    // the turn it is given (0 once the process has a committed page). A block
    // that returns true started a load, which holds the turn until
    // firstLoadCommitted or firstLoadEnded with that number; one that
    // returns false passes it on. A load the engine drops without a word
    // would hold it for good: a turn lasts the hang grace period at most,
    // and then passes on whatever became of its load.
    void afterFirstLoadTurn(std::uint64_t process, std::function<bool(std::uint64_t turn)> block);
    bool firstLoadsSettled(std::uint64_t process) const { return settledProcesses_.count(process) > 0; }
    // Whether `turn` is the first-load turn under way in `process`; whether any is.
    bool holdsFirstLoadTurn(std::uint64_t process, std::uint64_t turn) const;
    bool firstLoadUnderWay(std::uint64_t process) const;
    void firstLoadCommitted(std::uint64_t process);
    // The load of `turn` ended without a commit: the turn passes on, unless
    // it has already.
    void firstLoadEnded(std::uint64_t process, std::uint64_t turn);
    // A view of ours was made in, or left, the process `process` (a serial
    // number): a retired hidden view is kept until the last one left.
    void viewJoined(std::uint64_t process);
    void viewLeft(std::uint64_t process);
    // How many views of ours live in the process `process` now.
    std::size_t viewsInProcess(std::uint64_t process) const {
        auto found = viewsInProcess_.find(process);
        return found == viewsInProcess_.end() ? 0 : static_cast<std::size_t>(found->second);
    }
    // Signs that a shared process still runs (a load event, a message or a
    // script's answer from one of its pages), counted per process.
    void noteSignOfLife(std::uint64_t process) { ++signsOfLife_[process]; }
    std::uint64_t signsOfLife(std::uint64_t process) const {
        auto found = signsOfLife_.find(process);
        return found == signsOfLife_.end() ? 0 : found->second;
    }

    // How long a web process may stay unresponsive before it is taken for
    // hung and ended: 30 s (the engine reports it unresponsive after a few
    // seconds already, and a new process on a busy machine can take more
    // than ten to answer for the first time). Real time, like the engine's
    // own check; tests shorten it. Main thread.
    Seconds hangGracePeriod() const { return hangGracePeriod_; }
    void setHangGracePeriod(Seconds period) { hangGracePeriod_ = period; }

    // The memory a web process may take, in MiB: one that passes it is ended
    // by the engine (its views hear "the web process exceeded its memory
    // limit"), and when its views go it ends and gives the memory back. 384
    // MiB: a web process of ours with a creative shown takes about 45 MiB of
    // its own (170 MiB resident with the libraries it shares), so a page may
    // take several times that, pictures and canvases of a banner's size by
    // the hundred, and a few banners' processes together still fit a phone's
    // memory, where the engine's own default is the machine's memory (at most
    // 3 GiB). From half the figure on the engine frees its caches.
    //
    // The engine alone does not hold a page that allocates fast to the limit: a
    // page keeping 50 MB a second of arrays took its process to 427-477 MiB
    // (proportional set size) before the engine ended it, 1.4-2 s after its
    // memory passed the limit, and ending it at 85 % of the limit did not help.
    // The engine reads only the process's anonymous private memory (what the
    // libraries' share and shared memory add, 7-9 MiB here, it does not count),
    // from the process's whole /proc/self/smaps (about 31,000 lines, some 13 ms
    // of the kernel's time per reading), keeps a reading for a second (one less
    // than a second old is given again), and looks from its process's main
    // thread (a page that holds that thread, painting a huge canvas, holds the
    // check too). With its poll each second it thus reads afresh about every
    // other second; a shorter poll would read at most once a second all the
    // same, each reading at the cost above. So the views with processes of
    // their own (every ad's page, the SDK core page) are also watched from
    // here, four times a second and cheaply, and their process ended before it
    // passes the limit (ProcessMemoryWatch); the engine's own
    // check stays for the processes the other views share. With the watch the
    // page above ends at 363-368 MiB, one painting huge canvases at 326-348
    // MiB (sampled every 50 ms). Set before the first view is made for the
    // engine's check; the watch reads it each time (tests lower it). Main
    // thread.
    static constexpr unsigned kDefaultWebProcessMemoryLimitMiB = 384;
    unsigned webProcessMemoryLimitMiB() const { return webProcessMemoryLimitMiB_; }
    void setWebProcessMemoryLimitMiB(unsigned limit) { webProcessMemoryLimitMiB_ = limit; }
    // The network process of each context, shared by its pages (the SDK core
    // page's too), frees its caches from 128 MiB on and is ended past 384 MiB
    // (1.5 times its 256 MiB): ending it fails what it had under way, so it
    // is asked to free memory long before. What pages store is kept on disk
    // within quotas (EngineStorage), not in its memory; the engine's own
    // check of the ceiling lags a process that grows fast, so the platform
    // watches it too (NetworkProcessWatch), as it does an ad's own process.
    static constexpr unsigned kNetworkProcessMemoryLimitMiB = 256;
    static constexpr double kNetworkProcessKillThreshold = 1.5;
    // A network process ended (NetworkProcessWatch saw it go): what it was
    // given for the contexts (the certificate allowances) is given again to
    // the one the engine starts next.
    void networkProcessesChanged();

    // Script dialogs on screen in the process `process` (a serial number):
    // while one is open its page's process waits for it, which the hang check
    // does not take for a hang. A dialog holds its own process only.
    int openScriptDialogs(std::uint64_t process) const {
        auto found = openScriptDialogs_.find(process);
        return found == openScriptDialogs_.end() ? 0 : found->second;
    }
    void scriptDialogOpened(std::uint64_t process) { ++openScriptDialogs_[process]; }
    void scriptDialogClosed(std::uint64_t process) {
        if (auto found = openScriptDialogs_.find(process); found != openScriptDialogs_.end() && --found->second <= 0)
            openScriptDialogs_.erase(found);
    }

    // The process ids of the engine's web processes (its children of that
    // kind), in the order of their ids. Any thread.
    static std::vector<int> webProcessIdentifiers();

    // The directory the web-process extension is loaded from:
    // $KESTRANE_WEB_EXTENSION_DIR, else the build's own directory.
    static std::string extensionDirectory();

    // How a sub-resource request of a UIKit-flavour page is loaded: by
    // default through the URL loading system (URLConnection, so registered URL
    // protocols see every request), with a receive window. The loader makes
    // and starts a connection for the request with the given delegate, whose
    // callbacks it sends to the main thread; the delegate releases the bytes
    // the engine has read and cancels the connection when the engine gives
    // the request up.
    using SubresourceLoader = std::function<std::shared_ptr<URLConnection>(
        const URLRequest& request, const std::shared_ptr<URLConnectionDelegate>& delegate)>;
    void setSubresourceLoader(SubresourceLoader loader);
    const SubresourceLoader& subresourceLoader() const { return subresourceLoader_; }

    // The most body one sub-resource may have: 128 MiB. A body past it fails
    // that request alone (the page goes on); the bytes are streamed, so the
    // bound is not what this process holds (that is the receive window,
    // kSubresourceWindowHighMark) but what the page's web process may be
    // made to take for one resource. It fits a creative's legitimate
    // resources with room: images and scripts of a few megabytes, a clip of
    // a minute at a good rate (tens of megabytes), and a finite 64 MiB image
    // too, which loads. An endless body fails once this much has gone to its
    // page (as fast as the page's process takes it). Tests shorten it. Main
    // thread.
    static constexpr std::size_t kDefaultSubresourceBodyLimit = 128 * 1024 * 1024;
    std::size_t subresourceBodyLimit() const { return subresourceBodyLimit_; }
    void setSubresourceBodyLimit(std::size_t bytes) { subresourceBodyLimit_ = bytes; }
    // What a sub-resource body may hold in this process, delivered by the
    // network and not read by the engine yet: above the high mark the
    // network waits for the engine, and goes on below the low mark. The
    // engine reads 8 KiB at a time, one read per turn of the main loop.
    static constexpr std::size_t kSubresourceWindowHighMark = 1024 * 1024;
    static constexpr std::size_t kSubresourceWindowLowMark = 256 * 1024;
    // The sub-resource loads under way, the bytes of sub-resources the engine
    // has read, and the most bytes one load held at once so far (for tests
    // and benchmarks). Main thread.
    static std::size_t subresourceLoadCount();
    static std::uint64_t subresourceBytesServed();
    static std::int64_t subresourceHeldPeak();
    static void resetSubresourceHeldPeak();

    // Whether a server certificate the engine refused chains to one of the
    // extra certificates the loading system trusts (TrustSettings) and names
    // `host`; if so the engine (`context`) is told to accept it for that host.
    bool trustCertificateForHost(void* tlsCertificate, const std::string& host, WebKitWebContext* context);

    // Tells the engine (`context`) to accept each extra trusted certificate
    // (TrustSettings) for every host it names and is good for, so that the
    // page's sub-resources from those hosts load too (the engine reports a
    // refused certificate for the main frame only). Only a server presenting
    // that very certificate is accepted; everything else is checked as usual.
    // Cheap when nothing was added since the last call.
    void allowExtraTrustedCertificates(WebKitWebContext* context);

    // Whether the engine's network process has taken every certificate
    // allowance sent for `context` so far (by the two calls above).
    bool certificateAllowancesTaken(WebKitWebContext* context) const;
    // Runs `block` from the main loop once it has. The allowances go from
    // this process straight to the network process, while a page's loads
    // reach it through the page's web process: a load started right after an
    // allowance can meet the server's certificate before the allowance does.
    // A question of our own on the allowances' path (the context's cookies)
    // is answered only after them. Without an answer `block` runs after
    // kCertificateAllowanceWaitMilliseconds all the same.
    void afterCertificateAllowancesTaken(WebKitWebContext* context, std::function<void()> block);
    static constexpr unsigned kCertificateAllowanceWaitMilliseconds = 5000;

    // What the server of an https URL presents, seen from a connection of our
    // own: a certificate now accepted for its host (it chains to an extra
    // trusted certificate), one that nothing trusts, or nothing to say (no
    // connection, or a certificate the system trusts).
    enum class ServerCertificate { Accepted, Untrusted, Unknown };
    // Connects to the URL's server (bounded by `timeoutSeconds`), looks at
    // its certificate and answers from the main loop. Needed because the
    // engine can lose a refused certificate: a main-frame load that takes
    // over the connection the engine opened ahead of it ends "cancelled" when
    // that connection is closed for its certificate, without naming it.
    void checkServerCertificate(const URLPtr& url, WebKitWebContext* context, double timeoutSeconds,
                                std::function<void(ServerCertificate)> completion);

    // The engine's default user agent.
    std::string defaultUserAgent();

    // Synchronous evaluations in progress (process-wide). While one runs,
    // web views hold back every delegate call and deliver it afterwards.
    int synchronousDepth() const { return synchronousDepth_; }
    void enterSynchronous() { ++synchronousDepth_; }
    void leaveSynchronous();
    // Runs `block` now, or after the current synchronous evaluation ends.
    void deliver(std::function<void()> block);
    // Whether delegate calls are held back now (an evaluation runs) or wait to be delivered.
    bool holdsDeliveries() const { return synchronousDepth_ > 0 || !deferred_.empty(); }

private:
    WebEngine() = default;
    WebKitWebContext* makeContext(bool interceptSubresources);
    static WebKitMemoryPressureSettings* memoryPressureSettings(unsigned limitMiB, double killThreshold);
    unsigned webProcessMemoryLimitMiB_ = kDefaultWebProcessMemoryLimitMiB;
    _WebKitWebView*& relatedSlot(WebKitWebContext* context);
    void flushDeferred();

    bool running_ = false;
    WebKitWebContext* sharedContext_ = nullptr;
    WebKitWebContext* subresourceContext_ = nullptr;
    _WebKitWebView* sharedRelated_ = nullptr;
    _WebKitWebView* subresourceRelated_ = nullptr;
    SubresourceLoader subresourceLoader_;
    std::size_t subresourceBodyLimit_ = kDefaultSubresourceBodyLimit;
    // Each context's certificate allowances: how many extra trusted
    // certificates it was given, the allowances sent to its network process
    // and how many of them that process is known to have taken.
    struct Allowances {
        std::size_t extraCertificates = 0;
        std::uint64_t sent = 0;
        std::uint64_t taken = 0;
    };
    std::map<WebKitWebContext*, Allowances> allowances_;
    int synchronousDepth_ = 0;
    Seconds hangGracePeriod_{30.0};
    std::map<std::uint64_t, int> openScriptDialogs_;
    std::uint64_t relatedSerial_ = 0;  // the last hidden view's serial number
    std::uint64_t sharedRelatedSerial_ = 0;
    std::uint64_t subresourceRelatedSerial_ = 0;
    std::map<std::uint64_t, std::uint64_t> signsOfLife_;
    // The processes whose hidden view's page has not started, with what waits for it.
    std::map<std::uint64_t, std::vector<std::function<void()>>> localFilesWaits_;
    void giveLocalFiles(_WebKitWebView* view, std::uint64_t process);
    void releaseLater(_WebKitWebView* view);
    std::map<std::uint64_t, int> viewsInProcess_;
    // Per fresh process: the turn a first load holds (0: none), the GLib
    // source that ends it at its bound, and what waits for it.
    struct FirstLoads {
        std::uint64_t turn = 0;
        unsigned bound = 0;
        std::vector<std::function<bool(std::uint64_t)>> waiting;
    };
    std::map<std::uint64_t, FirstLoads> firstLoads_;
    std::uint64_t firstLoadTurns_ = 0;  // the last turn's number
    std::set<std::uint64_t> settledProcesses_;
    void settleFirstLoads(std::uint64_t process);
    // Ends the turn under way, if any, and gives the next to the waiting
    // loads in order until one takes it.
    void passFirstLoadTurn(std::uint64_t process);
    void boundFirstLoadTurn(std::uint64_t process, std::uint64_t turn);
    std::map<std::uint64_t, _WebKitWebView*> retiredRelated_;
    std::map<std::uint64_t, _WebKitWebView*> ownProcesses_;
    // The own processes whose hidden view has not been asked to give the local files yet.
    std::map<std::uint64_t, _WebKitWebView*> localFilesNotAsked_;
    // A hidden view leaves its process's service: nothing waits for the
    // process any more, and the view goes once no view of ours is left there.
    void retireHiddenView(_WebKitWebView* view, std::uint64_t process);
    void localFilesSettled(std::uint64_t process);
    void localFilesSettled(_WebKitWebView* view, void* process);  // its page started or failed
    bool flushScheduled_ = false;
    // A deque: a page that floods the views with events while an evaluation
    // runs must not make each delivery cost the length of the queue.
    std::deque<std::function<void()>> deferred_;
};

} // namespace platform
