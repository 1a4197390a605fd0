#pragma once
// DispatchQueue with the platform's semantics: serial queues run their blocks
// one at a time in FIFO order; `async` never blocks; `sync` runs the block on
// the caller's thread once every earlier block has finished; `sync` onto the
// queue the caller is already running on is a fatal error (it would
// deadlock); `after` observes Clock::current(). The main queue is served by
// the main run loop in the common modes. A block that throws is a bug: the
// process aborts naming the queue.
#include "platform/dispatch/Seconds.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Block = std::function<void()>;
    enum class Kind { Main, Serial, Concurrent };
    enum class Priority { Background, Low, Default, High };

    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
    static std::shared_ptr<DispatchQueue> createSerial(std::string label);
    static std::shared_ptr<DispatchQueue> createConcurrent(std::string label);
    // The queue whose block the calling thread is running, or nullptr.
    static std::shared_ptr<DispatchQueue> current();

    ~DispatchQueue();

    void async(Block block);
    void sync(const Block& block);
    // Runs `block` on this queue once `delay` has passed on the clock. A
    // block set while a manual clock is installed is dropped, never run, when
    // that clock is replaced before its deadline.
    void after(Seconds delay, Block block);
    // A serial queue's blocks then run as part of `target`'s FIFO (serial targets only).
    void setTarget(std::shared_ptr<DispatchQueue> target);

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    // True when the calling thread is running a block of this queue (directly,
    // through sync, or for the main queue: on the main thread).
    bool isCurrent() const;

    struct Impl;

private:
    DispatchQueue(Kind kind, std::string label);
    void startDrain();
    Kind kind_;
    std::string label_;
    std::unique_ptr<Impl> impl_;
};

// Runs `block` exactly once for a flag, thread-safely (dispatch_once).
inline void dispatchOnce(std::once_flag& flag, const std::function<void()>& block) { std::call_once(flag, block); }

// Convenience: async onto the main queue.
inline void dispatchAsyncMain(std::function<void()> block) { DispatchQueue::main()->async(std::move(block)); }

} // namespace platform
