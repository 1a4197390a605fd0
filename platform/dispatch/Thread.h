#pragma once
// Thread: a named thread of its own that runs a body once, usually a body that
// runs the thread's run loop until something stops it. Other threads reach it
// with perform(), which queues a block on the thread's run loop (common modes)
// and may wait until the block has run.
//
// Threading: create, start and perform are callable from any thread. A
// thread that never started or has finished runs nothing: perform() answers
// false at once instead of waiting for a loop that will never turn. The
// thread is detached; it ends when its body returns.
#include "platform/runtime/Object.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class RunLoop;

class Thread : public Object {
public:
    static std::shared_ptr<Thread> create(std::function<void()> body);

    const std::string& name() const { return name_; }
    // Set before start(); the system thread carries its first 15 bytes.
    void setName(std::string name) { name_ = std::move(name); }

    // Starts the body on a new thread; returns once the thread's run loop
    // accepts performed blocks. A second start does nothing.
    void start();
    bool isExecuting() const;
    bool isFinished() const;

    // Runs `block` on the thread's run loop. With `waitUntilDone` the caller
    // waits until it has run (on the thread itself, it runs at once). Answers
    // whether the block ran or was queued; false when the thread is not
    // running, or when it finished before a waited-for block could run.
    bool perform(std::function<void()> block, bool waitUntilDone);

    // The Thread whose body runs on the calling thread (nullptr elsewhere).
    static std::shared_ptr<Thread> current();

private:
    explicit Thread(std::function<void()> body) : body_(std::move(body)) {}
    void finish();

    struct Waiter {
        bool done = false;
        bool abandoned = false;
    };

    std::function<void()> body_;
    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    enum class State { Created, Executing, Finished } state_ = State::Created;
    RunLoop* runLoop_ = nullptr;  // valid while Executing
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

} // namespace platform
