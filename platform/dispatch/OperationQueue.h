#pragma once
// OperationQueue: queues of operations with a width (1 = serial, -1 = as many
// as the system allows), suspension, cancellation and waiting. The main
// operation queue runs its operations on the main dispatch queue.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DispatchQueue;

class Operation {
public:
    explicit Operation(std::function<void()> block) : block_(std::move(block)) {}
    // A cancelled operation that has not started never runs.
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }

private:
    friend class OperationQueue;
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<OperationQueue> main();
    static std::shared_ptr<OperationQueue> create(std::string name = {},
                                                  int maxConcurrent = kDefaultMaxConcurrentOperationCount);
    // The queue running the calling operation (the main queue on the main thread), or nullptr.
    static std::shared_ptr<OperationQueue> current();

    std::shared_ptr<Operation> addOperation(std::function<void()> block);
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;
    // Operations not yet started are removed and never run; running ones are
    // marked cancelled and finish as they will.
    void cancelAllOperations();
    // Blocks until every queued operation has finished (never call on the
    // main operation queue from the main thread).
    void waitUntilAllOperationsAreFinished();
    // Operations queued or running.
    std::size_t operationCount() const;
    const std::string& name() const { return name_; }
    bool isMain() const { return isMain_; }

private:
    OperationQueue(std::string name, int maxConcurrent, bool isMain);
    void pump();

    std::string name_;
    bool isMain_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Operation>> pending_;
    int running_ = 0;
    int maxConcurrent_;
    bool suspended_ = false;
};

} // namespace platform
