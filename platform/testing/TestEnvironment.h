#pragma once
// The test environment: every test process gets a fresh app container
// directory (KESTRANE_CONTAINER), and helpers to install a manual clock and
// drive the main run loop.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"

#include <filesystem>
#include <functional>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace platform::testing {

// The container directory made for this test process.
const std::string& containerDirectory();

// Installs a manual clock for the lifetime of the object, then restores the
// system clock. The `after` blocks set on the manual clock and still waiting
// when the scope ends are dropped with it (DispatchQueue::after): none runs
// in the next test. So are the run-loop timers set on it: each is invalid
// (isValid() false) once the scope has ended, and never fires.
class ManualClockScope {
public:
    explicit ManualClockScope(double wallStart = 1767225600.0);
    ~ManualClockScope();
    ManualClock& clock() { return *clock_; }
    void advance(Seconds span) { clock_->advance(span); }
    // Moves the clock on, then runs the main loop until every block that
    // `after` had due on the main queue by then has run: a marker due at the
    // new time is queued behind them. False if that takes longer than the
    // suite's event wait.
    bool advanceAndRunDueMainBlocks(Seconds span);
    // Moves the clock on by `span` in steps of `step`, running after each
    // step every main block due by then (as advanceAndRunDueMainBlocks): a
    // chain of timers, each set by the one before, gets as far as the span
    // allows however slowly the machine runs it. False if a step's blocks
    // take longer than the suite's event wait.
    bool pass(Seconds span, Seconds step = Seconds(0.05));
    // Runs the main loop until the predicate holds, moving the clock on by
    // `step` after each `step` of real time: the clock never runs ahead of
    // real time, so a timer on it (a time-out, an animation's end) cannot fire
    // before real work that a loaded machine slows (a web page, the network)
    // has had as long. False once `limit` has passed on the clock.
    bool settle(const std::function<bool()>& predicate, Seconds limit = Seconds(30), Seconds step = Seconds(0.05));

private:
    std::shared_ptr<ManualClock> clock_;
};

// A new socket (close-on-exec) bound to an ephemeral loopback port, listening
// with `backlog` unless that is 0; the socket goes into `fd` (-1 when none
// could be made). Returns the port, 0 when it could not be bound.
int bindLoopbackSocket(int& fd, int backlog);

// A loopback port this process binds and never listens on, kept for its whole
// life: a connection to it is refused at once, here or in a child process. A
// port a stopped server gave back is no such port: the tests of other
// processes running at the same time start their servers on freed ports.
int closedLoopbackPort();

// How long a test waits for an event it expects: generous, since a loaded
// machine (or a sanitizer's build) can slow real work many times over, and a
// wait ends as soon as its event happens.
inline constexpr double kEventWaitSeconds = 60.0;

// Runs the main loop until the predicate holds or `timeoutSeconds` of real time pass.
inline bool runMainUntil(const std::function<bool()>& predicate, double timeoutSeconds = kEventWaitSeconds) {
    return RunLoop::main().runUntil(predicate, timeoutSeconds);
}

// Runs the main loop for a short real-time slice, handling whatever is ready
// (at least one pass, however late this thread gets to run). Only for a check
// that something did NOT happen: a test that needs something to have happened
// waits for it (runMainUntil, runQueuedMainBlocks).
void spinMain(double seconds = 0.02);

// Runs the main loop until every block queued on the main queue before the
// call has run (a marker queued behind them has). False if that takes longer
// than the suite's event wait.
bool runQueuedMainBlocks();

// Where tests leave pictures for a reader: $KESTRANE_TEST_OUTPUT, else
// "test-output" in the working directory (under CTest, the test's build
// directory); made when missing.
std::filesystem::path testOutputDirectory();

// Writes the key window's picture to testOutputDirectory() as `name`.png;
// a picture that could not be written fails the test.
void saveKeyWindowPicture(const std::string& name);

// Ends every web process of the engine at once (SIGKILL), as a crash or the
// system reclaiming it would; returns the ids of those it ended, empty when
// there was none. A process still starting is first waited for (up to
// kEventWaitSeconds) until it has handed its id to the engine, which would
// otherwise abort this process.
std::vector<int> killWebProcesses();

// The web engine's hang check ends an unresponsive process after `grace`
// (instead of its 30 s) for the scope's life.
class HangGracePeriodScope {
public:
    explicit HangGracePeriodScope(Seconds grace);
    ~HangGracePeriodScope();
    HangGracePeriodScope(const HangGracePeriodScope&) = delete;
    HangGracePeriodScope& operator=(const HangGracePeriodScope&) = delete;

private:
    Seconds previous_;
};

// Loads the locales the build made for the tests; main() calls it before
// any thread starts.
void useTestLocales();

// This thread's C library conversions (numbers, case mapping, character
// classes) follow `locale` ("de_DE.UTF-8", "tr_TR.UTF-8") for the scope's
// life, as in a process whose user's language that is; available() is false
// when the locale is neither installed nor built for the tests (a test
// requires it with KESTRANE_REQUIRE_LOCALE).
class ThreadLocaleScope {
public:
    explicit ThreadLocaleScope(const char* locale);
    ~ThreadLocaleScope();
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;
    bool available() const { return locale_ != nullptr; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    locale_t locale_ = nullptr;
    locale_t owned_ = nullptr;  // an installed locale this scope loaded
    locale_t previous_ = nullptr;
};

// Where the test locales may be missing (KESTRANE_TEST_LOCALES_OPTIONAL=1
// in the environment: a machine without localedef), a test whose locale is
// missing skips; anywhere else it fails, so that a build that could not make
// them does not pass their tests unseen.
bool testLocalesMayBeMissing();
// Why `locale` is missing, from what the build recorded of it.
std::string missingTestLocaleText(const std::string& locale);

// Ends the test unless `scope`'s locale is available: a skip or a failure,
// as testLocalesMayBeMissing says.
#define KESTRANE_REQUIRE_LOCALE(scope)                                                                          \
    do {                                                                                                        \
        if ((scope).available()) break;                                                                         \
        if (::platform::testing::testLocalesMayBeMissing())                                                     \
            GTEST_SKIP() << ::platform::testing::missingTestLocaleText((scope).name());                         \
        FAIL() << ::platform::testing::missingTestLocaleText((scope).name());                                   \
    } while (false)

// One test of this binary run in a child process: it shares the app
// container and the environment, and sees kChildRoleVariable set to its role
// (a child test skips itself unless isChildRole says it is the one asked for).
inline constexpr const char* kChildRoleVariable = "KESTRANE_TEST_CHILD_ROLE";
class ChildProcess {
public:
    // Starts the child; valid() is false when it could not be started. With
    // `errorOutputPath`, the child's standard error goes to that file;
    // `environment` ("NAME=value" entries) is added to the child's.
    static ChildProcess start(const std::string& testName, const std::string& role,
                              const std::string& errorOutputPath = {}, const std::vector<std::string>& environment = {});
    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits for the end; the wait status (WIFEXITED, WTERMSIG …), or -1.
    int wait();

private:
    pid_t pid_ = -1;
};
// Runs the child to its end; its exit code, or -1 when it did not exit normally.
int runChild(const std::string& testName, const std::string& role, const std::string& errorOutputPath = {});
bool isChildRole(const std::string& role);

} // namespace platform::testing
