#include "sdk/foundation/DVALogger.h"

#include "platform/dispatch/DispatchQueue.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The lines queued and not yet written, and whether the process is ending.
// Once it ends, what was queued is written before the exit goes on and later
// lines are written on the caller's thread: no line is lost with the process,
// and no worker thread still writes (or is started to write) while the exit
// tears the process down. (The queue itself is not used then: the ending
// thread's own dispatch state may already be gone.)
struct Lines {
    std::mutex mutex;
    std::condition_variable written;
    std::size_t queued = 0;
    bool processEnding = false;
};

Lines& lines() {
    static auto* state = new Lines();  // never destroyed, as the queue
    return *state;
}

void processEnds() {
    Lines& state = lines();
    std::unique_lock lock(state.mutex);
    state.processEnding = true;
    state.written.wait(lock, [&] { return state.queued == 0; });
}

std::once_flag gQueueOnce;
std::atomic<platform::DispatchQueue*> gQueue{nullptr};

platform::DispatchQueue& loggingQueue() {
    std::call_once(gQueueOnce, [] {
        // Never destroyed: a thread that logs while the process exits still finds it.
        static auto* queue = new std::shared_ptr<platform::DispatchQueue>(
            platform::DispatchQueue::createSerial(kDVALoggingQueueLabel));
        gQueue.store(queue->get(), std::memory_order_release);
        std::atexit(processEnds);
    });
    return *gQueue.load(std::memory_order_acquire);
}

// The message as text for a terminal. Pages and servers write into the log
// (a page's "log" message, the SDK core page's errors), so a control
// character (an escape sequence, a carriage return, a NUL) is written as its
// code, never sent to the terminal; line breaks and tabs stay.
std::string printable(const std::string& message) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        unsigned code = byte;
        std::size_t length = 1;
        // The C1 controls, U+0080 to U+009F, come as two bytes.
        if (byte == 0xC2 && i + 1 < message.size()) {
            const auto next = static_cast<unsigned char>(message[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                code = next;
                length = 2;
            }
        }
        const bool control = (code < 0x20 && code != '\n' && code != '\t') || code == 0x7F || length == 2;
        if (!control) {
            text += message[i];
            continue;
        }
        text += length == 2 ? "\\u00" : "\\x";
        text += kHex[code >> 4];
        text += kHex[code & 15];
        i += length - 1;
    }
    return text;
}

// The system log of this platform: one line on standard error, written whole.
void writeToSystemLog(const std::string& message) {
    std::string line = printable(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void DVAWriteLogMessage(std::string message) {
    platform::DispatchQueue& queue = loggingQueue();
    Lines& state = lines();
    {
        std::unique_lock lock(state.mutex);
        if (state.processEnding) {
            // After every queued line; the lock keeps lines of several threads whole.
            state.written.wait(lock, [&] { return state.queued == 0; });
            writeToSystemLog(message);
            return;
        }
        ++state.queued;
    }
    queue.async([message = std::move(message)] {
        writeToSystemLog(message);
        Lines& state = lines();
        std::lock_guard lock(state.mutex);
        if (--state.queued == 0) state.written.notify_all();
    });
}

std::shared_ptr<DVALogger> DVALogger::sharedInstance() {
    // Never destroyed, as the other shared services.
    static auto* instance = new std::shared_ptr<DVALogger>(new DVALogger());
    return *instance;
}

void DVALogger::logPublicMessage(std::string_view message) {
    DVALogWithLevel(kDVALogLevelPublic, "<Dovade> %@", message);
}

void DVALogger::setLogLevelThreshold(DVALogLevel threshold) {
    gDVALogLevelThreshold.store(threshold, std::memory_order_relaxed);
}

void DVALogger::waitForLogging() {
    if (auto queue = gQueue.load(std::memory_order_acquire)) queue->sync([] {});
}

bool DVALogger::loggingQueueExists() { return gQueue.load(std::memory_order_acquire) != nullptr; }
