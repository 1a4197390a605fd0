// Views in web processes of their own: a page that loops there stops only its
// own view, which is ended within the liveness bound and says why, while the
// other views' pages go on answering; the process ends once its view has gone,
// or with a page discarded together with it.
#include "WebTestSupport.h"

#include "platform/web/WebProcessLiveness.h"
#include "platform/web/WebViewCore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace platform;
using namespace webtest;

namespace {

// Sets the web process memory limit for a test and puts the earlier one back:
// the tests of a shard share a process, and the platform's memory watch reads
// the limit at each probe.
class MemoryLimitScope {
public:
    explicit MemoryLimitScope(unsigned limitMiB) : earlier_(WebEngine::shared().webProcessMemoryLimitMiB()) {
        set(limitMiB);
    }
    ~MemoryLimitScope() { set(earlier_); }
    MemoryLimitScope(const MemoryLimitScope&) = delete;
    MemoryLimitScope& operator=(const MemoryLimitScope&) = delete;
    static void set(unsigned limitMiB) { WebEngine::shared().setWebProcessMemoryLimitMiB(limitMiB); }

private:
    unsigned earlier_;
};

// Samples, from a thread of its own, the proportional set size of each web
// process of ours, and keeps the highest seen: it needs nothing of the
// views, which may not know their processes yet.
class WebProcessPeak {
public:
    WebProcessPeak() : thread_([this] { sample(); }) {}
    ~WebProcessPeak() { stop(); }
    WebProcessPeak(const WebProcessPeak&) = delete;
    WebProcessPeak& operator=(const WebProcessPeak&) = delete;
    // Stops sampling; the highest size seen, in bytes.
    std::uint64_t stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    void sample() {
        std::vector<int> processes;
        for (unsigned pass = 0;; ++pass) {
            // A look for new processes costs a walk of /proc: a few times a second.
            if (pass % 20 == 0) processes = WebEngine::webProcessIdentifiers();
            for (int process : processes)
                if (const std::optional<std::uint64_t> size = readProportionalSetBytes(process))
                    peak_ = std::max(peak_.load(), *size);
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(2), [&] { return stopping_; })) return;
        }
    }

    std::atomic<std::uint64_t> peak_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

class OwnProcessTest : public WebViewTest {
protected:
    static int processOf(const std::shared_ptr<UIKitWebView>& view) {
        auto usage = view->webProcessUsage();
        return usage ? usage->processIdentifier : 0;
    }
    // Loads a page into `view`, moved to a process of its own, and gives that process.
    void loadInOwnProcess(const std::shared_ptr<UIKitWebView>& view, const std::shared_ptr<RecordingDelegate>& delegate,
                          int& process) {
        view->setRunsInOwnProcess();
        ASSERT_TRUE(loadPage(view, delegate, "<p>page</p>"));
        ASSERT_TRUE(testing_runMainUntil([&] { return processOf(view) != 0; }));
        process = processOf(view);
    }
    static double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    static bool running(int process) {
        const std::vector<int> processes = WebEngine::webProcessIdentifiers();
        return std::find(processes.begin(), processes.end(), process) != processes.end();
    }
    // Waits for the busy page of `view` to be ended for not answering, and
    // checks it came within the liveness bound from `loaded`. The bound is the
    // rule's for a process that gets its share of a core and an app whose
    // main loop turns: on a machine too busy for either (the process had less
    // than half a core over its readings here, or the main loop
    // stood still for a second), the rule rightly takes the process for
    // starved and gives it the hang grace first, so only the end and its
    // reason are checked then.
    void expectEndedWithinTheLivenessBound(const std::shared_ptr<UIKitWebView>& view,
                                           const std::shared_ptr<RecordingDelegate>& delegate,
                                           std::chrono::steady_clock::time_point loaded) {
        const auto first = view->webProcessUsage();
        const double cpuAtStart = first ? first->cpuSeconds : 0;
        double cpu = cpuAtStart;
        const auto firstReadAt = std::chrono::steady_clock::now();
        auto readAt = firstReadAt;
        auto turnedAt = firstReadAt;
        double longestStill = 0;
        ASSERT_TRUE(testing_runMainUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            longestStill = std::max(longestStill, std::chrono::duration<double>(now - turnedAt).count());
            turnedAt = now;
            if (!delegate->terminations.empty()) return true;
            if (auto usage = view->webProcessUsage()) {
                cpu = usage->cpuSeconds;
                readAt = now;
            }
            return false;
        }));
        const double elapsed = secondsSince(loaded);
        const double read = std::chrono::duration<double>(readAt - firstReadAt).count();
        const double share = read > 0 ? (cpu - cpuAtStart) / read : 0;
        if (share >= 0.5 && longestStill < 1.0) {
            EXPECT_LE(elapsed, WebProcessLiveness::kEndBound.count())
                << "the process had " << share << " of a core; the main loop stood still " << longestStill << " s at most";
        }
        EXPECT_EQ(delegate->terminations[0].userInfo.get(kLocalizedFailureReasonKey).stringValue(),
                  WebViewCore::kUnansweringProcessReason);
    }
};

TEST_F(OwnProcessTest, APageThatLoopsEndsOnlyItsOwnViewWithinTheBoundAndSaysWhy) {
    // Two ad-like views in processes of their own, and one in the shared process.
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<UIKitWebView>> views;
    for (int i = 0; i < 3; ++i) {
        delegates.push_back(std::make_shared<RecordingDelegate>());
        views.push_back(makeView(delegates.back()));
        if (i < 2) views.back()->setRunsInOwnProcess();
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loadPage(views[i], delegates[i], "<p>page</p>")) << i;
    ASSERT_TRUE(testing_runMainUntil([&] { return processOf(views[0]) && processOf(views[1]) && processOf(views[2]); }));
    const int looping = processOf(views[0]);
    EXPECT_NE(looping, processOf(views[1]));
    EXPECT_NE(looping, processOf(views[2]));
    EXPECT_NE(processOf(views[1]), processOf(views[2]));
    EXPECT_EQ(views[0]->webProcessUsage()->viewsSharingProcess, 1u);

    // The loop starts from the page's own timer: nothing of ours waits on it.
    ASSERT_TRUE(loadPage(views[0], delegates[0], "<script>setTimeout(function () { for (;;) {} }, 50)</script>"));
    const auto loaded = std::chrono::steady_clock::now();
    // The other pages answer while it loops.
    EXPECT_TRUE(answers(views[1]));
    EXPECT_TRUE(answers(views[2]));
    ASSERT_NO_FATAL_FAILURE(expectEndedWithinTheLivenessBound(views[0], delegates[0], loaded));
    EXPECT_TRUE(testing_runMainUntil([&] { return !running(looping); }));
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(delegates[i]->terminations.empty()) << i;
        EXPECT_TRUE(answers(views[i])) << i;
    }
    // The view loads again, in a process of its own again.
    ASSERT_TRUE(loadPage(views[0], delegates[0], "<p>again</p>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return processOf(views[0]) != 0; }));
    EXPECT_NE(processOf(views[0]), looping);
    EXPECT_NE(processOf(views[0]), processOf(views[1]));
    EXPECT_NE(processOf(views[0]), processOf(views[2]));
}

// A page whose process stays busy, in one task or in tasks of a second or
// more one after the other, is ended within the bound of its first task
// (WebProcessLiveness::kEndBound), saying why. (Counted in probes left
// unanswered in a row, an answer now and then between two tasks started the
// count over: tasks of 3 s were ended after 8 s, of 1.9 s after 11 s, of
// 1.5 s not within 25 s.) The tasks start once the page has loaded.
TEST_F(OwnProcessTest, APageBusyInLongTasksIsEndedWithinTheBound) {
    struct Row {
        const char* what;
        int taskMilliseconds;  // 0: one task that never ends
    };
    const Row rows[] = {{"1.2-s tasks", 1200}, {"1.5-s tasks", 1500}, {"1.9-s tasks", 1900}, {"3-s tasks", 3000},
                        {"one task that never ends", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto view = makeView(delegate);
        view->setRunsInOwnProcess();
        const std::string task = row.taskMilliseconds
                                     ? "const end = performance.now() + " + std::to_string(row.taskMilliseconds) +
                                           "; while (performance.now() < end) {} setTimeout(task, 0);"
                                     : "for (;;) {}";
        ASSERT_TRUE(loadPage(view, delegate,
                             "<script>function task() { " + task +
                                 " } addEventListener('load', () => setTimeout(task, 0));</script><p>busy</p>"));
        const auto loaded = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(expectEndedWithinTheLivenessBound(view, delegate, loaded));
    }
}

// A process that answers nothing while it hardly runs (here: stopped, as a
// process starved by a busy machine is) is not taken for one whose page
// loops: it is ended only once the hang check's grace has passed.
TEST_F(OwnProcessTest, AProcessThatDoesNotRunIsGivenTheGraceBeforeItIsEnded) {
    // A grace long past the stop below: the process let go has time to
    // answer again however busy the machine.
    platform::testing::HangGracePeriodScope grace(Seconds(30.0));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = makeView(delegate);
    int process = 0;
    ASSERT_NO_FATAL_FAILURE(loadInOwnProcess(view, delegate, process));

    // Stopped past the liveness bound, then let go: it is still the view's and answers.
    ASSERT_EQ(kill(process, SIGSTOP), 0);
    const double stopped = WebProcessLiveness::kEndBound.count() + 2;
    EXPECT_FALSE(testing_runMainUntil([&] { return !delegate->terminations.empty(); }, stopped));
    ASSERT_EQ(kill(process, SIGCONT), 0);
    EXPECT_TRUE(answers(view));
    EXPECT_EQ(processOf(view), process);

    // Stopped for good: ended once the grace (a shorter one now) has passed, saying why.
    WebEngine::shared().setHangGracePeriod(Seconds(9.0));
    ASSERT_EQ(kill(process, SIGSTOP), 0);
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->terminations.empty(); }));
    kill(process, SIGCONT);
    EXPECT_EQ(delegate->terminations[0].userInfo.get(kLocalizedFailureReasonKey).stringValue(),
              WebViewCore::kUnansweringProcessReason);
}

// The ceiling is lowered for the test (the contexts are made with the first
// view, after it): a page that keeps 20 MB arrays, up to 1 GB, passes it.
TEST_F(OwnProcessTest, AProcessPastTheMemoryCeilingEndsAloneAndSaysWhy) {
    MemoryLimitScope limit(200);
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<UIKitWebView>> views;
    for (int i = 0; i < 2; ++i) {
        delegates.push_back(std::make_shared<RecordingDelegate>());
        views.push_back(makeView(delegates.back()));
        views.back()->setRunsInOwnProcess();
        ASSERT_TRUE(loadPage(views[i], delegates[i], "<p>page</p>")) << i;
    }
    ASSERT_TRUE(testing_runMainUntil([&] { return processOf(views[0]) && processOf(views[1]); }));
    const int balloon = processOf(views[0]);
    ASSERT_TRUE(loadPage(views[0], delegates[0],
                         "<script>var kept = []; setInterval(function () { if (kept.length < 50) "
                         "kept.push(new Float64Array(20 * 1024 * 1024 / 8).fill(1)); }, 50);</script>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegates[0]->terminations.empty(); }));
    EXPECT_EQ(delegates[0]->terminations[0].userInfo.get(kLocalizedFailureReasonKey).stringValue(),
              "the web process exceeded its memory limit");
    EXPECT_TRUE(testing_runMainUntil([&] { return !running(balloon); }));
    EXPECT_TRUE(delegates[1]->terminations.empty());
    EXPECT_TRUE(answers(views[1]));
}

// A process is watched from the moment the view's page is made in it, before
// any script of the page runs: a page that allocates 640 MB in its first task
// is ended at the ceiling (lowered to 200 MiB here) as one that allocates
// later is, its proportional size never more than a tenth past it. (Watched
// only from the page's commit, with its process's id told only after that
// task, such a page reached 541 MiB.)
TEST_F(OwnProcessTest, APageThatAllocatesInItsFirstTaskIsEndedAtTheCeiling) {
    constexpr unsigned kLimitMiB = 200;
    MemoryLimitScope limit(kLimitMiB);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = makeView(delegate);
    view->setRunsInOwnProcess();
    WebProcessPeak peak;
    view->loadHTMLStringBaseURL("<script>var kept = []; for (let i = 0; i < 80; i++) "
                                "kept.push(new Uint8Array(8 << 20).fill(1));</script><p>kept</p>",
                                URL::create("http://example.test/balloon"));
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->terminations.empty(); }));
    const std::uint64_t highest = peak.stop();
    // On a machine busy enough to stretch the first task past the liveness
    // bound, that watch may end the page first; either way it never passes
    // the ceiling.
    const std::string reason = delegate->terminations[0].userInfo.get(kLocalizedFailureReasonKey).stringValue();
    EXPECT_TRUE(reason == WebViewCore::kMemoryLimitReason || reason == WebViewCore::kUnansweringProcessReason)
        << reason;
    EXPECT_GT(highest, 0u) << "the process was seen";
    EXPECT_LE(highest, (std::uint64_t{kLimitMiB} << 20) * 11 / 10) << (highest >> 20) << " MiB at its highest";
}

// The platform's own watch holds each own process to the limit by its
// proportional size, read at each probe. The engine's own check keeps the
// limit its contexts were made with (with the first view of the process:
// 4096 MiB, or the default when an earlier test made them), far above both
// processes here; the limit is then lowered between a process that keeps
// 96 MB and one that keeps nothing, neither growing: the first is ended
// alone, reported as an end past the memory limit, for what its page did.
TEST_F(OwnProcessTest, TheWatchEndsAProcessPastTheLimitAloneAndSaysWhy) {
    MemoryLimitScope limit(4096);
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<UIKitWebView>> views;
    std::vector<int> processes(2);
    for (int i = 0; i < 2; ++i) {
        delegates.push_back(std::make_shared<RecordingDelegate>());
        views.push_back(makeView(delegates.back()));
        ASSERT_NO_FATAL_FAILURE(loadInOwnProcess(views[i], delegates[i], processes[i])) << i;
    }
    // Filling 96 MB in a new process can take longer than the default wait on a busy machine.
    views[0]->setSynchronousEvaluationTimeout(platform::testing::kEventWaitSeconds);
    ASSERT_EQ(views[0]->stringByEvaluatingJavaScriptFromString(
                  "window.kept = []; for (let i = 0; i < 12; i++) kept.push(new Uint8Array(8 << 20).fill(1)); "
                  "String(kept.length)"),
              "12");
    const std::optional<std::uint64_t> large = readProportionalSetBytes(processes[0]);
    const std::optional<std::uint64_t> small = readProportionalSetBytes(processes[1]);
    ASSERT_TRUE(large && small);
    ASSERT_GT(*large, *small + (64u << 20));
    MemoryLimitScope::set(static_cast<unsigned>((*large + *small) / 2 >> 20));

    ASSERT_TRUE(testing_runMainUntil([&] { return !delegates[0]->terminations.empty(); }));
    const Error& ended = delegates[0]->terminations[0];
    EXPECT_EQ(ended.userInfo.get(kLocalizedFailureReasonKey).stringValue(), WebViewCore::kMemoryLimitReason);
    EXPECT_TRUE(ended.userInfo.get(kWebProcessStoppedKey).boolValue());
    EXPECT_TRUE(testing_runMainUntil([&] { return !running(processes[0]); }));
    EXPECT_TRUE(delegates[1]->terminations.empty());
    EXPECT_TRUE(answers(views[1]));
    EXPECT_EQ(processOf(views[1]), processes[1]);
}

// How far ahead the watch looks: a process is ended once it is at the limit,
// or would pass it within ProcessMemoryWatch::kReachSeconds growing as it did; one that
// shrinks gets no credit for it.
TEST(MemoryWatch, EndsAProcessAtTheLimitOrWithinReachOfItAtItsPace) {
    constexpr std::uint64_t MiB = 1u << 20;
    const double reach = ProcessMemoryWatch::kReachSeconds;
    struct Case {
        const char* what;
        std::uint64_t bytes;
        double growthPerSecond;
        bool ended;
    };
    const std::uint64_t limit = 384 * MiB;
    const Case cases[] = {
        {"far below, still", 200 * MiB, 0, false},
        {"just below, still", limit - 1, 0, false},
        {"at the limit", limit, 0, true},
        {"past it, shrinking", limit + MiB, -50.0 * MiB, true},
        {"below, shrinking", limit - MiB, -50.0 * MiB, false},
        {"below, reaching it within the reach", limit - 60 * MiB, 61.0 * MiB / reach, true},
        {"below, short of it within the reach", limit - 60 * MiB, 59.0 * MiB / reach, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessMemoryWatch::withinReachOfLimit(c.bytes, c.growthPerSecond, limit), c.ended) << c.what;
}

TEST_F(OwnProcessTest, TheProcessEndsOnceItsViewHasGone) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = makeView(delegate);
    int process = 0;
    ASSERT_NO_FATAL_FAILURE(loadInOwnProcess(view, delegate, process));
    // A page discarded stays in the view's process.
    view->discardPage();
    ASSERT_TRUE(loadPage(view, delegate, "<p>next</p>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return processOf(view) != 0; }));
    EXPECT_EQ(processOf(view), process);
    view.reset();
    EXPECT_TRUE(testing_runMainUntil([&] { return !running(process); }));
}

TEST_F(OwnProcessTest, APageDiscardedWithItsProcessEndsItUnreportedAndTheNextPageGetsAFreshOne) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = makeView(delegate);
    int process = 0;
    ASSERT_NO_FATAL_FAILURE(loadInOwnProcess(view, delegate, process));
    view->discardPage(WebViewCore::DiscardedProcess::Ended);
    EXPECT_TRUE(testing_runMainUntil([&] { return !running(process); }));
    ASSERT_TRUE(loadPage(view, delegate, "<p>next</p>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return processOf(view) != 0; }));
    EXPECT_NE(processOf(view), process);
    EXPECT_TRUE(answers(view));
    EXPECT_TRUE(delegate->terminations.empty()) << "its owner ended it: nothing to report";
}

} // namespace
