#include "sdk/foundation/DVALogger.h"

#include "platform/dispatch/DispatchQueue.h"

#include <cstdio>
#include <mutex>

namespace {

std::once_flag gQueueOnce;
std::atomic<platform::DispatchQueue*> gQueue{nullptr};

platform::DispatchQueue& loggingQueue() {
    std::call_once(gQueueOnce, [] {
        // Never destroyed: a thread that logs while the process exits still finds it.
        static auto* queue = new std::shared_ptr<platform::DispatchQueue>(
            platform::DispatchQueue::createSerial(kDVALoggingQueueLabel));
        gQueue.store(queue->get(), std::memory_order_release);
    });
    return *gQueue.load(std::memory_order_acquire);
}

// The system log of this platform: one line on standard error, written whole.
void writeToSystemLog(const std::string& message) {
    std::string line = message;
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void DVAWriteLogMessage(std::string message) {
    loggingQueue().async([message = std::move(message)] { writeToSystemLog(message); });
}

std::shared_ptr<DVALogger> DVALogger::sharedInstance() {
    // Never destroyed, as the other shared services.
    static auto* instance = new std::shared_ptr<DVALogger>(std::make_shared<DVALogger>());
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
