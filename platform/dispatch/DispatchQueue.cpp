#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

// ---- the queues the calling thread is running blocks of ----

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "fatal dispatch error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Plain arrays, which nothing destroys: a thread that ends runs its
// thread-local destructors before the process's exit handlers, and those (or
// static destructors) may still use queues on that very thread — the main
// thread's exit handlers wait on serial queues — so a container here would
// be read after it was freed.
constexpr std::size_t kMaxNestedQueues = 64;
thread_local const DispatchQueue* tCurrentQueues[kMaxNestedQueues];
thread_local std::size_t tCurrentQueueCount = 0;

struct CurrentQueueScope {
    explicit CurrentQueueScope(const std::shared_ptr<DispatchQueue>& queue) {
        if (tCurrentQueueCount == kMaxNestedQueues)
            fatal("blocks nested more than " + std::to_string(kMaxNestedQueues) + " queues deep on one thread");
        tCurrentQueues[tCurrentQueueCount++] = queue.get();
    }
    ~CurrentQueueScope() { --tCurrentQueueCount; }
};

// Runs a block on behalf of a queue; an exception escaping it is a bug. The
// platform's exception object is uncaught: it goes to the terminate hook and
// from there to the uncaught-exception handler (see Exception.h).
void invoke(const std::shared_ptr<DispatchQueue>& queue, const DispatchQueue::Block& block) {
    CurrentQueueScope scope(queue);
    try {
        block();
    } catch (const Exception&) {
        std::terminate();
    } catch (const std::exception& e) {
        fatal("a block on queue '" + queue->label() + "' threw: " + e.what());
    } catch (...) {
        fatal("a block on queue '" + queue->label() + "' threw a non-standard exception");
    }
}

// ---- the worker pool behind serial drains and concurrent queues ----

class WorkerPool {
public:
    // How the pool grows when queued tasks outnumber idle workers.
    enum class Growth {
        // A worker is added at once: a task can never wait behind blocks that
        // wait for it.
        Eager,
        // Workers are added at once up to a few per core; beyond that only
        // when no worker has taken a task for a moment, so a burst of short
        // tasks is served by the workers there are, and blocked workers are
        // still relieved.
        Paced,
    };

    // Blocks of concurrent queues.
    static WorkerPool& shared() {
        static WorkerPool* pool = new WorkerPool(Growth::Paced);  // worker threads outlive static destruction
        return *pool;
    }
    // Drains of serial queues, apart from concurrent blocks: blocks that wait
    // in `sync` for a serial queue can then never starve that queue's drain.
    static WorkerPool& serialDrains() {
        static WorkerPool* pool = new WorkerPool(Growth::Eager);
        return *pool;
    }

    explicit WorkerPool(Growth growth)
        : growth_(growth), pacedStart_(std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency()))) {}

    void submit(std::function<void()> task) {
        bool spawn = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            // A woken thread counts as idle until it takes its task.
            if (tasks_.size() > static_cast<std::size_t>(idle_) && threads_ < kMaxThreads) {
                if (growth_ == Growth::Eager || threads_ < pacedStart_) {
                    ++threads_;
                    spawn = true;
                } else {
                    watchProgress();
                }
            }
        }
        if (!spawn || !startWorker()) condition_.notify_one();
    }

private:
    static constexpr int kMaxThreads = 256;
    static constexpr std::chrono::milliseconds kPace{2};

    // Starts a worker already counted in `threads_`. One the system does not
    // start (its limit of threads, or of memory) is not counted: the task
    // waits for a worker there is, as the pool's tasks always may. With no
    // worker at all nothing would ever run it, which is fatal.
    bool startWorker() {
        try {
            std::thread([this] { work(); }).detach();
            return true;
        } catch (const std::system_error& error) {
            std::lock_guard lock(mutex_);
            if (--threads_ == 0) fatal(std::string("no thread can be started for queued work: ") + error.what());
            return false;
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            condition_.wait(lock, [&] { return !tasks_.empty(); });
            --idle_;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            ++taken_;
            lock.unlock();
            task();
            lock.lock();
        }
    }

    // Called with the lock held: makes sure the watcher runs.
    void watchProgress() {
        if (watching_) {
            watcherWake_.notify_one();
            return;
        }
        try {
            std::thread([this] { watch(); }).detach();
            watching_ = true;
        } catch (const std::system_error&) {
            // The tasks wait for the workers there are; the next one tries again.
        }
    }

    // While tasks wait, adds a worker whenever a pace goes by in which no
    // worker took a task.
    void watch() {
        std::unique_lock lock(mutex_);
        auto waiting = [&] { return tasks_.size() > static_cast<std::size_t>(idle_); };
        while (true) {
            watcherWake_.wait(lock, waiting);
            const std::uint64_t seen = taken_;
            watcherWake_.wait_for(lock, kPace);
            if (waiting() && taken_ == seen && threads_ < kMaxThreads) {
                try {
                    std::thread([this] { work(); }).detach();
                    ++threads_;
                } catch (const std::system_error&) {
                    // Tried again after the next pace.
                }
            }
        }
    }

    const Growth growth_;
    const int pacedStart_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::condition_variable watcherWake_;
    std::deque<std::function<void()>> tasks_;
    int threads_ = 0;
    int idle_ = 0;
    std::uint64_t taken_ = 0;
    bool watching_ = false;
};

// ---- `after`: one thread that holds the pending deadlines ----

class AfterScheduler {
public:
    static AfterScheduler& shared() {
        static AfterScheduler* scheduler = new AfterScheduler();
        return *scheduler;
    }

    void schedule(const std::shared_ptr<Clock>& clock, double deadline, std::shared_ptr<DispatchQueue> queue,
                  DispatchQueue::Block block) {
        Entry entry{std::move(queue), std::move(block), clock->isManual(), {}};
        if (entry.onManualClock) entry.manualClock = clock;
        bool replaced = false;
        {
            std::lock_guard lock(mutex_);
            // Set on a manual clock that was replaced meanwhile: it is let go at once.
            replaced = entry.replacedBy(*Clock::current());
            if (!replaced) {
                pending_.emplace(deadline, std::move(entry));
                ++generation_;
            }
        }
        if (replaced) letGo(std::move(entry));
        condition_.notify_all();
    }

private:
    struct Entry {
        std::shared_ptr<DispatchQueue> queue;
        DispatchQueue::Block block;
        // A deadline on a manual clock belongs to that clock: the entry is
        // dropped once the clock is replaced (a test's manual clock at its
        // end), and never runs; its time means nothing on the next clock,
        // whose scale has another origin.
        bool onManualClock = false;
        std::weak_ptr<Clock> manualClock;
        bool replacedBy(const Clock& current) const { return onManualClock && manualClock.lock().get() != &current; }
    };

    // A dropped block is released on its queue, where it would have run: what
    // it holds may belong to that queue's thread.
    static void letGo(Entry entry) { entry.queue->async([block = std::move(entry.block)] {}); }

    // Takes out the entries whose manual clock has been replaced.
    std::vector<Entry> takeEntriesOfReplacedClocks(const Clock& current) {
        std::vector<Entry> dropped;
        for (auto entry = pending_.begin(); entry != pending_.end();) {
            if (entry->second.replacedBy(current)) {
                dropped.push_back(std::move(entry->second));
                entry = pending_.erase(entry);
            } else {
                ++entry;
            }
        }
        return dropped;
    }

    AfterScheduler() {
        Clock::addJumpListener([this] {
            {
                std::lock_guard lock(mutex_);
                ++generation_;
            }
            condition_.notify_all();
        });
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        std::weak_ptr<Clock> lastClock;
        while (true) {
            auto clock = Clock::current();
            if (lastClock.lock() != clock) {
                lastClock = clock;
                std::vector<Entry> dropped = takeEntriesOfReplacedClocks(*clock);
                if (!dropped.empty()) {
                    lock.unlock();
                    for (auto& entry : dropped) letGo(std::move(entry));
                    lock.lock();
                    continue;
                }
            }
            double now = clock->monotonic();
            std::vector<Entry> due;
            while (!pending_.empty() && pending_.begin()->first <= now) {
                due.push_back(std::move(pending_.begin()->second));
                pending_.erase(pending_.begin());
            }
            if (!due.empty()) {
                lock.unlock();
                for (auto& entry : due) entry.queue->async(std::move(entry.block));
                lock.lock();
                continue;
            }
            auto seen = generation_;
            auto changed = [&] { return generation_ != seen; };
            if (pending_.empty() || clock->isManual()) {
                // Woken by a new entry, or by the clock moving.
                condition_.wait(lock, changed);
            } else {
                double wait = pending_.begin()->first - now;
                condition_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 1.0)), changed);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::multimap<double, Entry> pending_;
    std::uint64_t generation_ = 0;  // bumped by every new entry and clock jump
};

} // namespace

// ---- serial queue state ----

struct DispatchQueue::Impl {
    struct SyncWaiter {
        std::mutex mutex;
        std::condition_variable condition;
        bool go = false;
    };
    struct Item {
        Block block;
        SyncWaiter* waiter = nullptr;  // set for a pending sync: the caller runs it
    };

    std::mutex mutex;
    std::deque<Item> items;
    bool owned = false;  // a drain is scheduled or running, or a sync caller holds the queue
    std::shared_ptr<DispatchQueue> target;
};

DispatchQueue::DispatchQueue(Kind kind, std::string label)
    : kind_(kind), label_(std::move(label)), impl_(std::make_unique<Impl>()) {}

DispatchQueue::~DispatchQueue() = default;

// The shared queues live as long as the process (never destroyed): worker
// threads may still reach them while the process's static objects go away.
std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const auto* queue =
        new std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Main, "com.kestrane.main-thread"));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
    static const auto* queues = new std::shared_ptr<DispatchQueue>[4]{
        std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, "com.kestrane.global.background")),
        std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, "com.kestrane.global.utility")),
        std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, "com.kestrane.global.default")),
        std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, "com.kestrane.global.user-initiated")),
    };
    return queues[static_cast<int>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Serial, std::move(label)));
}

std::shared_ptr<DispatchQueue> DispatchQueue::createConcurrent(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, std::move(label)));
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    // A queue running a block is kept alive by the call that runs it.
    if (tCurrentQueueCount > 0) return std::const_pointer_cast<DispatchQueue>(tCurrentQueues[tCurrentQueueCount - 1]->weak_from_this().lock());
    if (RunLoop::isMainThread()) return main();
    return nullptr;
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::Main) return RunLoop::isMainThread();
    return std::find(tCurrentQueues, tCurrentQueues + tCurrentQueueCount, this) != tCurrentQueues + tCurrentQueueCount;
}

void DispatchQueue::setTarget(std::shared_ptr<DispatchQueue> target) {
    if (kind_ != Kind::Serial || !target || target.get() == this) return;
    std::lock_guard lock(impl_->mutex);
    impl_->target = std::move(target);
}

void DispatchQueue::startDrain() {
    auto self = shared_from_this();
    // Runs the queue's blocks in order until it is empty or a sync caller is
    // next, to whom the queue is then handed.
    auto drain = [self] {
        auto& impl = *self->impl_;
        while (true) {
            Impl::Item item;
            {
                std::lock_guard lock(impl.mutex);
                if (impl.items.empty()) {
                    impl.owned = false;
                    return;
                }
                item = std::move(impl.items.front());
                impl.items.pop_front();
            }
            if (item.waiter) {
                // Notify under the lock: the waiter lives on the caller's
                // stack and may be gone as soon as the lock is released.
                std::lock_guard lock(item.waiter->mutex);
                item.waiter->go = true;
                item.waiter->condition.notify_one();
                return;
            }
            invoke(self, item.block);
        }
    };
    std::shared_ptr<DispatchQueue> target;
    {
        std::lock_guard lock(impl_->mutex);
        target = impl_->target;
    }
    if (target)
        target->async(std::move(drain));
    else
        WorkerPool::serialDrains().submit(std::move(drain));
}

void DispatchQueue::async(Block block) {
    if (!block) return;
    auto self = shared_from_this();
    switch (kind_) {
    case Kind::Main:
        RunLoop::main().enqueueDispatchBlock([self, block = std::move(block)] { invoke(self, block); });
        return;
    case Kind::Concurrent:
        WorkerPool::shared().submit([self, block = std::move(block)] { invoke(self, block); });
        return;
    case Kind::Serial: {
        bool start = false;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->items.push_back({std::move(block), nullptr});
            if (!impl_->owned) impl_->owned = start = true;
        }
        if (start) startDrain();
        return;
    }
    }
}

void DispatchQueue::sync(const Block& block) {
    if (!block) return;
    auto self = shared_from_this();
    if (isCurrent())
        fatal("sync onto queue '" + label_ + "' from a block already running on it would deadlock");
    switch (kind_) {
    case Kind::Main: {
        Impl::SyncWaiter done;
        RunLoop::main().enqueueDispatchBlock([&] {
            invoke(self, block);
            std::lock_guard lock(done.mutex);
            done.go = true;
            done.condition.notify_one();
        });
        std::unique_lock lock(done.mutex);
        done.condition.wait(lock, [&] { return done.go; });
        return;
    }
    case Kind::Concurrent: invoke(self, block); return;
    case Kind::Serial: break;
    }

    std::shared_ptr<DispatchQueue> target;
    {
        std::lock_guard lock(impl_->mutex);
        target = impl_->target;
    }
    if (target) {
        // This queue's drains only ever run on the target, so holding the
        // target serialises the block with everything queued before it.
        target->sync([&] { invoke(self, block); });
        return;
    }

    Impl::SyncWaiter waiter;
    bool ownedNow = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->owned && impl_->items.empty()) {
            impl_->owned = ownedNow = true;
        } else {
            impl_->items.push_back({nullptr, &waiter});
        }
    }
    if (!ownedNow) {
        std::unique_lock lock(waiter.mutex);
        waiter.condition.wait(lock, [&] { return waiter.go; });
    }
    invoke(self, block);
    // Give the queue back: later blocks continue on the pool.
    bool restart = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->items.empty())
            impl_->owned = false;
        else
            restart = true;
    }
    if (restart) startDrain();
}

void DispatchQueue::after(Seconds delay, Block block) {
    if (!block) return;
    const std::shared_ptr<Clock> clock = Clock::current();
    double deadline = clock->monotonic() + std::max(0.0, delay.count());
    AfterScheduler::shared().schedule(clock, deadline, shared_from_this(), std::move(block));
}

} // namespace platform
