// The main of every test binary: a fresh app container per test process, and
// the container removed afterwards unless KESTRANE_KEEP_CONTAINER is set. A
// process that a signal ends without a word of its own (an abort, a
// termination, a broken pipe, ...) says which signal, which test it was
// running and where: the test framework's own report, buffered on its way to
// a pipe, is lost with the process.
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

char runningTest[512];  // the test under way, "" between tests

class RunningTestRecorder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::snprintf(runningTest, sizeof runningTest, "%s.%s", test.test_suite_name(), test.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { runningTest[0] = '\0'; }
};

void writeError(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Writes the signal, the test and the stack, then ends the process with the signal as before.
void reportFatalSignal(int signal) {
    // A stderr nobody reads any more (a closed pipe) fails the writes below
    // instead of raising SIGPIPE into this handler again and again.
    std::signal(SIGPIPE, SIG_IGN);
    writeError("\nThe test process was ended by SIG");
    const char* name = sigabbrev_np(signal);
    writeError(name ? name : "?");
    if (runningTest[0]) {
        writeError(" in ");
        writeError(runningTest);
    }
    writeError(". Its stack:\n");
    void* frames[256];
    backtrace_symbols_fd(frames, backtrace(frames, 256), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The signals whose default action ends the process silently, where nothing
// took them before: the sanitizers report faults themselves, the script
// engine stops its threads with a signal of its own (the user signals, or
// SIGSYS under the thread sanitizer) and is never in the way here, and a
// library that takes one of these later (the HTTP library ignores broken
// pipes) replaces this handler.
void reportFatalSignals() {
    void* frame;
    backtrace(&frame, 1);  // loads the unwinder now, not inside the handler
    struct sigaction action {};
    action.sa_handler = reportFatalSignal;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGABRT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTestRecorder);
    reportFatalSignals();
    platform::testing::useTestLocales();
    bool ownContainer = !std::getenv("KESTRANE_CONTAINER");
    const std::string container = platform::testing::containerDirectory();
    int result = RUN_ALL_TESTS();
    if (ownContainer && !std::getenv("KESTRANE_KEEP_CONTAINER")) {
        // Defaults a test changed last are written now, into the container
        // about to go: written by the exit-time save, they would make the
        // container again after it was removed.
        platform::UserDefaults::standard()->synchronize();
        std::error_code ignored;
        std::filesystem::remove_all(container, ignored);
    }
    return result;
}
