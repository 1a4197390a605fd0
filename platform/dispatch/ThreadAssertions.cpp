/*
 * Turns a failed confinement check into one line on stderr and an abort. The three entry points
 * word what was needed, and fail() adds the call site and where the caller really is.
 */
#include "platform/dispatch/ThreadAssertions.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace platform::detail {

namespace {

std::string describeThread(std::thread::id thread) {
    if (thread == RunLoop::main().threadID()) return "the main thread";
    std::ostringstream text;
    text << "thread " << thread;
    return text.str();
}

// Where the caller actually is: its thread and the innermost queue it runs a block of.
std::string describeCaller() {
    // On the main thread outside any queue this gives "the main thread, no queue"; inside a block
    // of a queue labelled store it ends in "queue 'store'".
    std::string text = describeThread(std::this_thread::get_id());
    auto queue = DispatchQueue::current();
    text += queue ? ", queue '" + queue->label() + "'" : ", no queue";
    return text;
}

[[noreturn]] void fail(const std::string& needed, CallSite where) {
    std::fprintf(stderr, "fatal confinement error: %s (%s:%u) must run on %s, but runs on %s\n", where.function,
                 where.file, where.line, needed.c_str(), describeCaller().c_str());
    // abort() need not flush stdio streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

} // namespace

void queueConfinementFailure(const DispatchQueue& queue, CallSite where) {
    fail("queue '" + queue.label() + "'", where);
}

void runLoopConfinementFailure(const RunLoop& loop, CallSite where) {
    fail("the run loop of " + describeThread(loop.threadID()), where);
}

void mainThreadConfinementFailure(CallSite where) { fail("the main thread", where); }

} // namespace platform::detail
